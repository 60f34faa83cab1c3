# The ARMv4T decoder and disassembler under AddressSanitizer: random words
# of both states and records with arbitrary field values.
quenlo_asan_fuzz(decoder
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/armv4t/decoder_arm.cpp
    ${CMAKE_SOURCE_DIR}/src/armv4t/decoder_thumb.cpp
    ${CMAKE_SOURCE_DIR}/src/armv4t/disasm.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/decoder_fuzz.cpp
  ITER 1000000)
