# The reference interpreter on random words and random records, under ASan.
file(GLOB armb_interp_sources CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/armv4t/interpreter/*.cpp
     ${CMAKE_SOURCE_DIR}/src/armv4t/decoder*.cpp)
quenlo_asan_fuzz(armb_interpreter
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/armb_interpreter.cpp ${armb_interp_sources}
  ITER 2000000)
