# The source emitter on hand-built and random function records, under ASan.
file(GLOB emitter_fuzz_sources CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/armv4t/emitter/*.cpp
     ${CMAKE_SOURCE_DIR}/src/armv4t/decoder*.cpp
     ${CMAKE_SOURCE_DIR}/src/armv4t/disasm.cpp)
quenlo_asan_fuzz(emitter
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/emitter_fuzz.cpp ${emitter_fuzz_sources}
  ITER 1000000)
