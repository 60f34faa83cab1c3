# "AUD0" payload reader under AddressSanitizer: mutated, cut and random payloads.
file(GLOB_RECURSE fuzz_aud0_srcs CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/gba/bus/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/mapper/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/io/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/dma/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/timer/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/serial/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/apu/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/save/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/gpio/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/cart/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/digest/*.cpp ${CMAKE_SOURCE_DIR}/src/runtime/waits/*.cpp)
quenlo_asan_fuzz(aud0 SOURCES ${CMAKE_CURRENT_LIST_DIR}/aud0_fuzz.cpp ${fuzz_aud0_srcs} ITER 1000000
                 LIBS quenlo_platform)
