# "BUS0" payload reader under AddressSanitizer: random and mutated payloads.
include(${CMAKE_CURRENT_LIST_DIR}/machine_sources.cmake)
quenlo_asan_fuzz(bus SOURCES ${CMAKE_CURRENT_LIST_DIR}/bus_fuzz.cpp ${QUENLO_FUZZ_MACHINE_SOURCES} ITER 1000000
                 LIBS quenlo_platform)
