# The debug server's transport with clients on their own threads, its stop
# called from other threads at any moment, and commands that hand their work
# to a thread that owns the "machine".
quenlo_tsan_test(tcp_server
  SOURCES
    ${CMAKE_SOURCE_DIR}/src/diagnostics/debug_server/tcp_transport.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/socket/loopback_socket.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/timing.cpp
    ${CMAKE_SOURCE_DIR}/tests/tsan/tcp_server_tsan.cpp)
