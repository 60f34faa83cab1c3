# "SAV0" payloads and the cartridge clock block under AddressSanitizer:
# a million random and mutated payloads.
include(${CMAKE_CURRENT_LIST_DIR}/machine_sources.cmake)
file(GLOB fuzz_save_srcs CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/gba/save/*.cpp ${CMAKE_SOURCE_DIR}/src/gba/gpio/*.cpp)
quenlo_asan_fuzz(save
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/save_fuzz.cpp
    ${fuzz_save_srcs}
    ${QUENLO_FUZZ_ENV_SOURCES}
    ${CMAKE_SOURCE_DIR}/src/gba/cart/save_type.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/clock_time.cpp
  ITER 1000000)
