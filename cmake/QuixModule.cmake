# quix_module_tests(<Label> <library> SOURCES ...)
# One test executable per module, labelled with the module folder's name so
# `ctest -L <Label>` runs one module.
function(quix_module_tests label library)
    if(NOT QUIX_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
    set(target ${library}Tests)
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${library} ${ARG_LIBRARIES} QuixTestSupport GTest::gmock_main)
    gtest_discover_tests(${target}
        PROPERTIES LABELS ${label}
        DISCOVERY_TIMEOUT 60)
endfunction()
