# Background passes, object texels, windows and the plug-in layer mapping under
# AddressSanitizer, with random hooks and span runs.
file(GLOB fuzz_video_passes_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/gba/ppu/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/ppu/hires/*.cpp)
quenlo_asan_fuzz(video_passes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_passes_fuzz.cpp ${fuzz_video_passes_srcs}
  ITER 2000)
