# "AUD0" payload reader under AddressSanitizer: mutated, cut and random payloads.
include(${CMAKE_CURRENT_LIST_DIR}/machine_sources.cmake)
quenlo_asan_fuzz(aud0 SOURCES ${CMAKE_CURRENT_LIST_DIR}/aud0_fuzz.cpp ${QUENLO_FUZZ_MACHINE_SOURCES} ITER 1000000
                 LIBS quenlo_platform)
