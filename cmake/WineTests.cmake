# Test programs are Windows executables run under Wine, in a prefix that belongs
# to this build tree (never the user's ~/.wine).
set(ORN6_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${PROJECT_SOURCE_DIR}/tools/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# Creates the prefix (wineboot) before any test that runs a Windows program.
add_test(NAME wine_prefix COMMAND ${CMAKE_BINARY_DIR}/wine-run --prepare)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)

# Registers one test executable as one CTest test: a Wine process per test
# program, not per test case.
#   SHARED_STATE  the program uses the prefix's registry or machine-wide named
#                 objects; such tests never run at the same time as each other.
#   GUI           the program opens windows; it gets an Xvfb display of its own.
#                 It runs alone: Wine's desktop process keeps the display of the
#                 first program of a Wine session, so a program of another test
#                 running at the same time could leave it without one.
#   ENV           variables for the program's run (NAME=VALUE ...).
function(orn6_add_wine_test name target)
    cmake_parse_arguments(ARG "SHARED_STATE;GUI" "TIMEOUT" "ARGS;ENV" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_test(NAME ${name} COMMAND ${target} ${ARG_ARGS})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT ${ARG_TIMEOUT})
    if(ARG_SHARED_STATE)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK wine_prefix_shared_state)
    endif()
    set(environment ${ARG_ENV})
    if(ARG_GUI)
        list(APPEND environment ORN6_XVFB=1)
        set_tests_properties(${name} PROPERTIES RUN_SERIAL TRUE)
    endif()
    if(environment)
        set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    endif()
endfunction()
