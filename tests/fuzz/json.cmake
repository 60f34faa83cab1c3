# The JSON reader and writer under AddressSanitizer: a million random and
# mutated inputs.
quenlo_asan_fuzz(json
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/diagnostics/json/json_value.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/json/json_reader.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/json/json_writer.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/json_fuzz.cpp
  ITER 1000000)
