# The driver's folders are layers, each a static library linked one way only:
#   com -> driver -> engine -> device, host, registration
#   orn6_check_layers(TARGET ROOT "folder:allowed,allowed" ...)
# makes TARGET fail when a file of one folder includes a header of a folder it
# may not include (a layer above it, or one beside it): the driver's libraries
# depend on TARGET, which runs again whenever a source of the driver changes.

function(orn6_check_layers target root)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${root}/*.h ${root}/*.cpp)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.stamp)
    list(JOIN ARGN "|" rules)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DROOT=${root} "-DRULES=${rules}" -DSTAMP=${stamp}
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
        DEPENDS ${sources} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
        COMMENT "Checking that the driver's layers include downwards only" VERBATIM)
    add_custom_target(${target} DEPENDS ${stamp})
endfunction()
