# The replay player under AddressSanitizer: a million damaged recordings
# (headers, records, checkpoint sizes and bytes, hash lines, cuts), in eight
# runs of 125,000 with their own seeds so that each stays short.
quenlo_asan_fuzz(replay
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/fingerprint_hash.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/replay_capture.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/replay_player.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/replay_prune.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/replay_session.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/replay_writer.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/replay_writer_thread.cpp
    ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_fuzz.cpp
  ITER 125000
  LIBS quenlo_platform)
foreach(seed RANGE 1 7)
  add_test(NAME fuzz.replay_${seed} COMMAND fuzz_replay 125000 ${seed})
  set_tests_properties(fuzz.replay_${seed} PROPERTIES
      ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1"
      TIMEOUT 900)
endforeach()
