# The plug-in hook table with plug-ins registering and switching hooks on
# and off on their own threads while the guest thread runs entry checks.
quenlo_tsan_test(function_hooks
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/runtime/plugins/function_hooks.cpp
    ${CMAKE_SOURCE_DIR}/tests/tsan/function_hooks_tsan.cpp)
