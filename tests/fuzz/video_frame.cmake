# Plain compositor, row driver and "PPU0" reader under AddressSanitizer.
file(GLOB fuzz_video_frame_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/gba/ppu/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/ppu/hires/*.cpp)
quenlo_asan_fuzz(video_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_frame_fuzz.cpp ${fuzz_video_frame_srcs}
  ITER 3000)
