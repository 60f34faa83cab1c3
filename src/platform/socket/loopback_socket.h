#pragma once
// TCP sockets on the loopback interface for the debug server: a listener
// bound to 127.0.0.1 only, accept, receive, a bounded send loop, shutdown
// and close. Every descriptor is close-on-exec, so a child process started
// by the session never inherits the server's sockets.
#include <cstddef>
#include <cstdint>
#include <string>

namespace corvantel::platform {

using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

enum class ListenStatus { ok, socket_failed, bind_failed, listen_failed };

// An IPv4 stream socket on 127.0.0.1:port (port 0: one the system picks)
// with SO_REUSEADDR, listening with `backlog`. `socket` is kInvalidSocket
// unless ok.
ListenStatus loopback_listen(std::uint16_t port, int backlog, SocketHandle* socket);

// The port the socket is bound to (getsockname); 0 when unknown.
std::uint16_t socket_local_port(SocketHandle socket);

// Waits up to `timeout_ms` for a connection and accepts it. kInvalidSocket
// when none came in time or accept failed; `failed` tells the two apart.
// Accepted and connected sockets send small segments at once (TCP_NODELAY).
SocketHandle socket_accept(SocketHandle listener, int timeout_ms, bool* failed);

enum class WaitStatus { ready, timed_out, failed };

// Waits up to `timeout_ms` (0: only looks) for bytes to read, a closed peer,
// or on a listener for a connection waiting to be accepted.
WaitStatus socket_wait_readable(SocketHandle socket, int timeout_ms);

// Bytes received (at most `size`), 0 when the peer closed, -1 on an error.
// Interrupted calls are retried.
long socket_receive(SocketHandle socket, void* buffer, std::size_t size);

// Sends every byte, continuing after short writes. Never raises SIGPIPE. A
// peer that takes no byte for `stall_ms` milliseconds fails the send, so a
// client that stops reading cannot hold the sender.
bool socket_send_all(SocketHandle socket, const void* data, std::size_t size, int stall_ms);

// Whether small segments leave without waiting for more (TCP_NODELAY).
bool socket_sends_at_once(SocketHandle socket);

// A client connection to 127.0.0.1:port; kInvalidSocket when refused.
SocketHandle loopback_connect(std::uint16_t port);

// Ends both directions (wakes a receive or accept blocked on it); the
// handle stays open.
void socket_shutdown(SocketHandle socket);
void socket_close(SocketHandle socket);

// Open descriptors of this process (/proc/self/fd), -1 when unknown.
int open_descriptor_count();

}  // namespace corvantel::platform
