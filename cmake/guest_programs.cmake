# Programs under observation are the only 32-bit files of the build. They run inside the kit, never directly.

# add_guest_program(NAME SOURCES file... [FLAGS flag...] [LIBRARIES item...] [SHARED])
# Builds a 32-bit program (with SHARED: the library libNAME.so) into the current build folder. FLAGS go to the
# compiler and the linker, after the project's own, so that -O0 or -no-pie take effect.
function(add_guest_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SHARED" "" "SOURCES;FLAGS;LIBRARIES")
    if(arg_SHARED)
        add_library(${name} SHARED ${arg_SOURCES})
    else()
        add_executable(${name} ${arg_SOURCES})
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    endif()
    target_compile_options(${name} PRIVATE -m32 -g -pthread -UNDEBUG ${arg_FLAGS})
    target_link_options(${name} PRIVATE -m32 -pthread ${arg_FLAGS})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES})
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
