# GBAS container loader under AddressSanitizer: mutated real containers.
file(GLOB_RECURSE fuzz_gbas_srcs CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/diagnostics/snapshot/*.cpp ${CMAKE_SOURCE_DIR}/src/diagnostics/file_replace/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/*.cpp ${CMAKE_SOURCE_DIR}/src/runtime/*.cpp)
quenlo_asan_fuzz(gbas SOURCES ${CMAKE_CURRENT_LIST_DIR}/gbas_fuzz.cpp ${fuzz_gbas_srcs} ITER 1000000
                 LIBS quenlo_armv4t quenlo_platform)
target_include_directories(fuzz_gbas PRIVATE ${CMAKE_BINARY_DIR}/generated)
