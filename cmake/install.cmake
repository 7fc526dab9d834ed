# The library installed for programs of their own (the Development component): one static
# archive of the library and the platform layer, the public headers, a CMake package, doriz.pc
# and the archive packer. Nothing installed names this source tree or build folder: the
# package and doriz.pc find the prefix from where they lie.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Static, so there is no ABI to keep across versions of an interface of plain functions over
# global state; one archive, as a program links the stand-ins whole, as the game does.
add_library(doriz_archive STATIC $<TARGET_OBJECTS:doriz> $<TARGET_OBJECTS:platform>)
set_target_properties(doriz_archive PROPERTIES
    OUTPUT_NAME doriz LINKER_LANGUAGE CXX
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/installed_library)

# __FILE__ (the memory records' names) counts from the project's root, so the archive names no
# folder of the machine that built it.
foreach(target doriz platform)
    target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endforeach()

# What DoRiz::doriz gives a program: the archive whole, its dependencies, the include folder,
# C++20 and, with g++, literals compiled to the library's CP932.
add_library(doriz_program INTERFACE)
set_target_properties(doriz_program PROPERTIES EXPORT_NAME doriz)
# The export does not rename a target inside $<LINK_LIBRARY>: the installed name is spelled out.
target_link_libraries(doriz_program INTERFACE
    "$<BUILD_INTERFACE:$<LINK_LIBRARY:WHOLE_ARCHIVE,doriz_archive>>"
    "$<INSTALL_INTERFACE:$<LINK_LIBRARY:WHOLE_ARCHIVE,DoRiz::doriz_archive>>"
    ${DORIZ_DEPENDENCY_TARGETS})
target_include_directories(doriz_program INTERFACE
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/doriz>)
target_compile_options(doriz_program INTERFACE
    "$<$<COMPILE_LANG_AND_ID:CXX,GNU>:${DORIZ_GNU_CHARSET}>")
target_compile_features(doriz_program INTERFACE cxx_std_20)
if(DORIZ_SANITIZE_LINK)
    target_link_options(doriz_program INTERFACE ${DORIZ_SANITIZE_LINK})
endif()

install(TARGETS doriz_archive doriz_program EXPORT DoRizTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
# The package makes DoRiz::dxa_pack itself: exported, it would carry the source tree's include
# folder that the project's targets share.
install(TARGETS dxa_pack RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Development)

# doriz.h at the top of include/doriz, the headers it reaches at their project paths below it,
# where its includes find them.
get_directory_property(public_headers DIRECTORY ${PROJECT_SOURCE_DIR}/library
                       DEFINITION DORIZ_PUBLIC_HEADERS)
if(NOT public_headers)
    message(FATAL_ERROR "library/CMakeLists.txt sets no DORIZ_PUBLIC_HEADERS")
endif()
foreach(header IN LISTS public_headers)
    get_filename_component(folder ${header} DIRECTORY)
    if(header STREQUAL "library/doriz.h")
        set(folder "")
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/${header}
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/doriz/${folder} COMPONENT Development)
endforeach()

set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/DoRiz)
install(EXPORT DoRizTargets NAMESPACE DoRiz:: DESTINATION ${package_folder}
    COMPONENT Development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/DoRizConfig.cmake.in
    ${PROJECT_BINARY_DIR}/DoRizConfig.cmake INSTALL_DESTINATION ${package_folder}
    PATH_VARS CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DoRizConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DoRizConfig.cmake ${PROJECT_BINARY_DIR}/DoRizConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/DoRizDependencies.cmake
    DESTINATION ${package_folder} COMPONENT Development)

# doriz.pc: its prefix is found from the file's own folder, so a moved prefix still builds.
set(pc_folder ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${pc_folder}")
    set(DORIZ_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
    file(RELATIVE_PATH relative /prefix/${pc_folder} /prefix)
    string(REGEX REPLACE "/$" "" relative "${relative}")
    set(DORIZ_PC_PREFIX "\${pcfiledir}/${relative}")
endif()
foreach(kind INCLUDEDIR LIBDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
        set(DORIZ_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
        set(DORIZ_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
endforeach()
set(DORIZ_PC_REQUIRES)
foreach(entry IN LISTS DORIZ_PKG_CONFIG_DEPENDENCIES)
    string(REGEX REPLACE "^[^=]*=" "" modules "${entry}")
    string(REPLACE "," " " modules "${modules}")
    string(APPEND DORIZ_PC_REQUIRES " ${modules}")
endforeach()
string(STRIP "${DORIZ_PC_REQUIRES}" DORIZ_PC_REQUIRES)
string(JOIN " " DORIZ_PC_CHARSET ${DORIZ_GNU_CHARSET})
set(DORIZ_PC_EXTRA_LIBS)
foreach(option IN LISTS DORIZ_SANITIZE_LINK)
    string(APPEND DORIZ_PC_EXTRA_LIBS " ${option}")
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/doriz.pc.in ${PROJECT_BINARY_DIR}/doriz.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/doriz.pc DESTINATION ${pc_folder} COMPONENT Development)
