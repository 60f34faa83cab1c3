# The touch manager reached from three threads at once: the window thread's
# pointer events and ticks, the frame thread's hand-over and key samples, and
# the debug server's commands and listings.
quenlo_tsan_test(touch_input
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/host/touch/touch_input.cpp
    ${CMAKE_SOURCE_DIR}/src/host/touch/touch_gestures.cpp
    ${CMAKE_SOURCE_DIR}/src/host/touch/touch_debug.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/json/json_value.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/json/json_reader.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/json/json_writer.cpp
    ${CMAKE_SOURCE_DIR}/tests/tsan/touch_input_tsan.cpp)
