# Helpers shared by the targets.

# Compile options of every project source.
function(doriz_target_options target)
    target_compile_options(${target} PRIVATE ${DORIZ_WARNINGS} ${DORIZ_CHARSET})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Links the whole platform layer and library: stand-ins register themselves in static
# tables, so every object must be present even when nothing names it.
function(doriz_link_all target)
    target_link_libraries(${target} PRIVATE
        "$<LINK_LIBRARY:WHOLE_ARCHIVE,doriz>"
        "$<LINK_LIBRARY:WHOLE_ARCHIVE,platform>")
    target_link_libraries(${target} PRIVATE doriz_deps)
endfunction()
