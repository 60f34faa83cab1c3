/*
 * Wraps IPv4 stream sockets on the loopback address for a server and its clients. A listener is
 * made first, accept polls it with a time limit, and the accepted or connected handle then goes
 * through wait, receive and send until it is shut down and closed. Handles are bare descriptors
 * that the caller must close. Functions that fail after making a socket close it themselves.
 */
#include "platform/socket/loopback_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvantel::platform {
namespace {

// One request line, one reply line: nothing is gained by holding a small
// segment back for more bytes, and a held one costs a delayed ACK.
void send_segments_at_once(int s) {
    const int one = 1;
    (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

ListenStatus loopback_listen(std::uint16_t port, int backlog, SocketHandle* out) {
    *out = kInvalidSocket;
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return ListenStatus::socket_failed;
    // This must be set before bind. It lets a restarted server take its port again while old
    // connections still linger in TIME_WAIT.
    const int one = 1;
    (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return ListenStatus::bind_failed;
    }
    if (::listen(s, backlog) != 0) {
        ::close(s);
        return ListenStatus::listen_failed;
    }
    *out = s;
    return ListenStatus::ok;
}

std::uint16_t socket_local_port(SocketHandle socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Port 0 is never a bound port, so it can stand for an unknown one.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return 0;
    return ntohs(addr.sin_port);
}

SocketHandle socket_accept(SocketHandle listener, int timeout_ms, bool* failed) {
    *failed = false;
    pollfd p{listener, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    // A signal ends the wait early and looks like a timeout: no handle, `failed` still false. The
    // caller can simply call again.
    if (ready == 0 || (ready < 0 && errno == EINTR)) return kInvalidSocket;
    if (ready < 0 || (p.revents & (POLLERR | POLLNVAL))) {
        *failed = true;
        return kInvalidSocket;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    const int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    // A peer that gave up between poll and accept is no failure of the listener.
    if (s < 0) {
        *failed = errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED && errno != EINTR;
        return kInvalidSocket;
    }
    // The option is set on each accepted socket, as the listener itself does not have it.
    send_segments_at_once(s);
    return s;
}

WaitStatus socket_wait_readable(SocketHandle socket, int timeout_ms) {
    pollfd p{socket, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return WaitStatus::timed_out;
    // Hang-up and POLLERR count as ready, because the next receive returns at once and reports the
    // close or the error. Only a bad descriptor fails here.
    if (ready < 0 || (p.revents & POLLNVAL)) return WaitStatus::failed;
    return WaitStatus::ready;
}

long socket_receive(SocketHandle socket, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, size, 0);
        if (n >= 0) return static_cast<long>(n);
        // Only an interrupted call loops; a receive timeout or an empty non-blocking socket also
        // ends as -1.
        if (errno != EINTR) return -1;
    }
}

bool socket_send_all(SocketHandle socket, const void* data, std::size_t size, int stall_ms) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_DONTWAIT keeps send from blocking even on a blocking socket, so that all waiting
        // happens in the poll below, where it is bounded. MSG_NOSIGNAL turns a broken pipe into an
        // error return.
        const ssize_t n = ::send(socket, p, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // Reached when the send buffer is full. The limit covers one stall and not the whole send:
        // with `stall_ms` 1000, three waits of 900 ms each followed by progress still succeed,
        // after 2.7 seconds.
        pollfd w{socket, POLLOUT, 0};
        int ready;
        do {
            // An interrupted poll starts again with the full time.
            ready = ::poll(&w, 1, stall_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0 || (w.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
    }
    return true;
}

bool socket_sends_at_once(SocketHandle socket) {
    int value = 0;
    socklen_t len = sizeof value;
    return ::getsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, &len) == 0 && value != 0;
}

SocketHandle loopback_connect(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return kInvalidSocket;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(s);
        return kInvalidSocket;
    }
    send_segments_at_once(s);
    return s;
}

void socket_shutdown(SocketHandle socket) {
    // The descriptor number stays taken until socket_close, so it cannot be given to another file
    // while a woken thread is still using it.
    if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
}

void socket_close(SocketHandle socket) {
    if (socket >= 0) ::close(socket);
}

int open_descriptor_count() {
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (const dirent* e = ::readdir(d)) {
        // Leaves out "." and ".."; the other entries are descriptor numbers.
        if (e->d_name[0] != '.') ++n;
    }
    ::closedir(d);
    // With only 0, 1 and 2 open the loop counts 4, and the result is 3.
    return n - 1;  // the directory's own descriptor
}

}  // namespace corvantel::platform
