# The replay writer queue with its disk thread: records that wrap the ring,
# the fell-behind refusals, an oversized record and finish.
quenlo_tsan_test(replay_writer
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/fingerprint_hash.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/replay_writer.cpp
    ${CMAKE_SOURCE_DIR}/src/diagnostics/replay/replay_writer_thread.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/file_io.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/private_files.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/timing.cpp
    ${CMAKE_SOURCE_DIR}/tests/tsan/replay_writer_tsan.cpp)
