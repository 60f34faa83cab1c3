# The debug server under AddressSanitizer: 150,000 random and mutated
# request lines through the command table on a real console, then the
# server itself on loopback with hostile connections.
file(GLOB_RECURSE fuzz_tcp_srcs CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/diagnostics/debug_server/*.cpp ${CMAKE_SOURCE_DIR}/src/diagnostics/snapshot/*.cpp
     ${CMAKE_SOURCE_DIR}/src/diagnostics/file_replace/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/*.cpp ${CMAKE_SOURCE_DIR}/src/runtime/*.cpp)
quenlo_asan_fuzz(tcp_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/tcp_dispatch_fuzz.cpp ${fuzz_tcp_srcs} ITER 150000
                 LIBS quenlo_armv4t quenlo_platform)
target_include_directories(fuzz_tcp_dispatch PRIVATE ${CMAKE_BINARY_DIR}/generated)
