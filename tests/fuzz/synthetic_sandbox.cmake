# The synthetic side layers' sandbox under AddressSanitizer: random guest
# routines (endless loops, stray writes, returns into garbage) must end
# within the budget and leave memories, registers and the call-return stack
# as they were.
file(GLOB_RECURSE fuzz_sandbox_srcs CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/gba/*.cpp ${CMAKE_SOURCE_DIR}/src/runtime/*.cpp ${CMAKE_SOURCE_DIR}/src/games/*.cpp)
quenlo_asan_fuzz(synthetic_sandbox SOURCES ${CMAKE_CURRENT_LIST_DIR}/synthetic_sandbox_fuzz.cpp ${fuzz_sandbox_srcs}
                 ITER 60 LIBS quenlo_armv4t quenlo_platform)
target_include_directories(fuzz_synthetic_sandbox PRIVATE ${CMAKE_BINARY_DIR}/generated)
