# The healed-function registry with a worker thread posting results while
# the guest thread drains, dispatches and changes the publish mode.
quenlo_tsan_test(heal_registry
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/runtime/heal/healed_registry.cpp
    ${CMAKE_SOURCE_DIR}/src/runtime/heal/heal_service.cpp
    ${CMAKE_SOURCE_DIR}/src/runtime/dispatch/dispatch_generation.cpp
    ${CMAKE_SOURCE_DIR}/tests/tsan/heal_registry_tsan.cpp)
