# doriz.h against the library (see public_functions.py): the check is compiled into
# test_interface, so a declaration that drifts from the library's fails the build.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
file(GLOB_RECURSE interface_library_headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/library/*.h)
list(REMOVE_ITEM interface_library_headers library/doriz.h)
# The vector kernels' headers are compiled by their level files alone.
list(FILTER interface_library_headers EXCLUDE REGEX "^library/softrender/vector_")
set(interface_dir ${CMAKE_CURRENT_BINARY_DIR}/interface_check)
set(interface_sources ${interface_dir}/declared.cpp ${interface_dir}/public.cpp
                      ${interface_dir}/redeclared.cpp)
add_custom_command(OUTPUT ${interface_sources}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/public_functions.py
            ${PROJECT_SOURCE_DIR}/library/doriz.h ${interface_dir} ${interface_library_headers}
    DEPENDS ${PROJECT_SOURCE_DIR}/library/doriz.h ${CMAKE_CURRENT_LIST_DIR}/public_functions.py
    COMMENT "Reading the functions of doriz.h" VERBATIM)
# Each unit must see only its own includes.
set_source_files_properties(${interface_sources} PROPERTIES
    SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
target_sources(test_interface PRIVATE ${interface_sources})

# A program that includes <doriz.h> with only DORIZ_PUBLIC_HEADERS present, as installed.
string(REPLACE ";" "|" interface_headers "${DORIZ_PUBLIC_HEADERS}")
string(REPLACE ";" "|" interface_flags "${DORIZ_CHARSET}")
add_test(NAME Build.PublicHeadersAlone
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/public_headers_check
            -DHEADERS=${interface_headers} -DCXX=${CMAKE_CXX_COMPILER} -DFLAGS=${interface_flags}
            -P ${CMAKE_CURRENT_LIST_DIR}/public_headers_check.cmake)
set_tests_properties(Build.PublicHeadersAlone PROPERTIES TIMEOUT ${test_timeout_120})
