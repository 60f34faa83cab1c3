# The high-resolution frame packer of the OpenGL renderer and the CPU picture
# under AddressSanitizer: random draw frames at and past every bound.
file(GLOB fuzz_hd_gpu_pack_ppu CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/gba/ppu/*.cpp
     ${CMAKE_SOURCE_DIR}/src/gba/ppu/hires/*.cpp)
quenlo_asan_fuzz(hd_gpu_pack
  SOURCES
    ${CMAKE_SOURCE_DIR}/tests/fuzz/hd_gpu_pack_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/src/host/gpu/hd_gpu_pack.cpp
    ${CMAKE_SOURCE_DIR}/src/host/colour/lcd_color_lut.cpp
    ${fuzz_hd_gpu_pack_ppu}
  ITER 2000)
