# The touch manager under AddressSanitizer: random pointer streams (wild
# coordinates, stray ids, more than ten fingers, wrapping clocks) through the
# gesture recogniser, and mutated debug-command lines.
quenlo_asan_fuzz(touch
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/host/touch/touch_input.cpp
    ${CMAKE_SOURCE_DIR}/src/host/touch/touch_gestures.cpp
    ${CMAKE_SOURCE_DIR}/src/host/touch/touch_debug.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/json/json_value.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/json/json_reader.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/json/json_writer.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/touch_fuzz.cpp
  ITER 100000)
