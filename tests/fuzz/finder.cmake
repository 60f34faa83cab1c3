# The function finder on random images, seeds, code windows, alias, data and
# declared table ranges, under AddressSanitizer.
file(GLOB finder_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/armv4t/finder/*.cpp)
quenlo_asan_fuzz(finder
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/finder_fuzz.cpp
    ${finder_fuzz_sources}
    ${CMAKE_SOURCE_DIR}/src/armv4t/decoder_arm.cpp
    ${CMAKE_SOURCE_DIR}/src/armv4t/decoder_thumb.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/env/env_switch.cpp
  ITER 120000)
