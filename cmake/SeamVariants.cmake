# Builds one deliverable twice from the same objects, under the same file name:
#   NAME      links the kernel seam (orn6devio_kernel) and lands in bin/ (shipped);
#   NAME_emu  links the emulator seam (orn6devio_emu) and lands in emu/.
# The seam is chosen at link time only. Sources added later to the OBJECT
# library reach both variants. Sets NAME_TARGETS to the two target names.
#   orn6_add_seam_variants(NAME SHARED|WIN32 OBJECTS [extra sources such as a .def file])
function(orn6_add_seam_variants name type objects)
    set(targets)
    foreach(variant kernel emu)
        if(variant STREQUAL "kernel")
            set(target ${name})
            set(directory ${ORN6_BIN_DIR})
        else()
            set(target ${name}_emu)
            set(directory ${ORN6_EMU_DIR})
        endif()
        if(type STREQUAL "SHARED")
            add_library(${target} SHARED ${ARGN})
            set_target_properties(${target} PROPERTIES PREFIX "")
        else()
            add_executable(${target} WIN32 ${ARGN})
        endif()
        set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${directory}
                                                   ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${variant})
        target_link_libraries(${target} PRIVATE ${objects} orn6devio_${variant} orn6_warnings)
        list(APPEND targets ${target})
    endforeach()
    set(${name}_TARGETS ${targets} PARENT_SCOPE)
endfunction()
