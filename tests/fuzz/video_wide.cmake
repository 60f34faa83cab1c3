# Extended and plug-in compositors with random plug-in records, and the
# high-resolution frame with random sizes and DrawFrames, under AddressSanitizer.
file(GLOB fuzz_video_wide_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/gba/ppu/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/ppu/hires/*.cpp)
quenlo_asan_fuzz(video_wide
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_wide_fuzz.cpp ${fuzz_video_wide_srcs}
  ITER 250)
