# "IO_0" payload reader under AddressSanitizer: random and mutated payloads,
# each restored block then stepped (timers, serial, DMA).
include(${CMAKE_CURRENT_LIST_DIR}/machine_sources.cmake)
quenlo_asan_fuzz(io SOURCES ${CMAKE_CURRENT_LIST_DIR}/io_fuzz.cpp ${QUENLO_FUZZ_MACHINE_SOURCES} ITER 1000000
                 LIBS quenlo_platform)
