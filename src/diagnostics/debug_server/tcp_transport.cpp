// The server loop: listen on 127.0.0.1, accept one client at a time, cut
// the input into lines, answer each with one line, and stop on "quit" or
// from another thread. Also the request readers and reply writers.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "platform/socket/loopback_socket.h"
#include "platform/timing.h"

namespace platform = corvantel::platform;

namespace {

constexpr std::size_t kReceiveChunk = 4096;
constexpr int kListenBacklog = 16;
// Checked against the unfinished rest after the whole lines of a chunk are answered, so a line
// whose newline arrives in the chunk that passes the limit is still served.
constexpr std::size_t kMaxLine = 0x40000;
// These fixed replies carry their own newline and are sent with sizeof - 1, which leaves out the
// terminating zero.
constexpr char kLineTooLong[] = "{\"ok\":false,\"error\":\"line too long\"}\n";
constexpr char kHttpRefused[] = "{\"ok\":false,\"error\":\"not a debug request\"}\n";
constexpr char kIdleTurnOver[] = "{\"ok\":false,\"error\":\"idle too long while another client waits\"}\n";
// A client that sends no whole request for this long gives way to a waiting one.
constexpr std::int64_t kIdleTurnNs = 10'000'000'000;
// A reader that takes no byte for this long loses its connection.
constexpr int kSendStallMs = 5000;
// The accept wait re-checks the stop flag this often.
constexpr int kAcceptPollMs = 100;
// The pause between failing accepts doubles from 10 ms (10, 20, 40 up to 320) and then stays at
// 500 ms.
constexpr std::int64_t kAcceptBackoffMinNs = 10'000'000;
constexpr std::int64_t kAcceptBackoffMaxNs = 500'000'000;

// The exchange hands the descriptor to exactly one caller; whoever comes later finds -1 and closes
// nothing. A plain load and close could close a number the system has already given to another
// socket.
void close_exchanged(std::atomic<int>& field) {
    const int s = field.exchange(-1);
    if (s != -1) platform::socket_close(s);
}

// closed sends the server back to accept the next client; quit ends the server loop.
enum class Served { closed, quit };

bool stopping(const TcpDebugServer& server, const TcpDebugContext& ctx) {
    return server.stop_requested.load() || (ctx.stop_check && ctx.stop_check());
}

// Waits for the client's next bytes; false when the connection is to end
// first (a stop, or an idle turn while someone else waits).
bool wait_for_request(TcpDebugServer& server, int client, const TcpDebugContext& ctx, std::int64_t turn_start_ns) {
    for (;;) {
        if (stopping(server, ctx)) return false;
        const platform::WaitStatus wait = platform::socket_wait_readable(client, kAcceptPollMs);
        if (wait == platform::WaitStatus::ready) return true;
        if (wait == platform::WaitStatus::failed) return false;
        // Loaded anew on each pass because a stop takes the listener away and leaves -1 here.
        const int listening = server.listen_socket.load();
        // A listener that is readable at once has a connection waiting. Without one the idle
        // client keeps its place, however long it stays silent.
        if (platform::monotonic_now_ns() - turn_start_ns >= kIdleTurnNs && listening != -1 &&
            platform::socket_wait_readable(listening, 0) == platform::WaitStatus::ready) {
            platform::socket_send_all(client, kIdleTurnOver, sizeof kIdleTurnOver - 1, kSendStallMs);
            return false;
        }
    }
}

// pending carries an unfinished line from one receive to the next, and several requests in one
// chunk are answered in order. After "ping\r\npi" the line "ping" is answered and "pi" stays for
// the next chunk.
Served serve_connection(TcpDebugServer& server, int client, const TcpDebugContext& ctx) {
    std::string pending;
    std::string reply;
    char chunk[kReceiveChunk];
    // Idle time counts from the last whole request, so a trickle of bytes keeps no turn.
    std::int64_t turn_start_ns = platform::monotonic_now_ns();
    for (;;) {
        if (!wait_for_request(server, client, ctx, turn_start_ns)) return Served::closed;
        const long got = platform::socket_receive(client, chunk, sizeof chunk);
        // Zero or less ends the connection, and an unfinished line still in pending is dropped
        // unanswered. The stop is checked again so that no request starts after one that came
        // during the wait.
        if (got <= 0 || stopping(server, ctx)) return Served::closed;
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        for (;;) {
            const std::size_t lf = pending.find('\n', start);
            if (lf == std::string::npos) break;
            std::size_t end = lf;
            // The end > start test keeps an empty line from looking at the byte before it, which
            // belongs to the previous line.
            if (end > start && pending[end - 1] == '\r') --end;
            // A view into pending, not a copy: pending must not change until the loop over its
            // lines is done, which is why the erase comes after it.
            const std::string_view line(pending.data() + start, end - start);
            // Tested before either handler sees the line, so a refused line runs no command.
            if (tcp_line_looks_like_http(line)) {
                platform::socket_send_all(client, kHttpRefused, sizeof kHttpRefused - 1, kSendStallMs);
                return Served::closed;
            }
            reply.clear();
            bool quit = false;
            // pre_handler goes first and can take over any command; the table is asked only when
            // it is empty or returns false. A line it answers never ends the server, since quit is
            // set only by the table.
            if (!ctx.pre_handler || !ctx.pre_handler(std::string(line), reply))
                quit = tcp_dispatch_command(ctx, line, reply);
            reply.push_back('\n');
            if (!platform::socket_send_all(client, reply.data(), reply.size(), kSendStallMs)) return Served::closed;
            start = lf + 1;
            // Restarted after the reply is sent, so the time a long command takes does not count
            // as the client's idle time.
            turn_start_ns = platform::monotonic_now_ns();
            // Looked at after the send, so the client that asked to quit still gets its reply.
            if (quit) return Served::quit;
            if (stopping(server, ctx)) return Served::closed;
        }
        pending.erase(0, start);
        if (pending.size() > kMaxLine) {
            platform::socket_send_all(client, kLineTooLong, sizeof kLineTooLong - 1, kSendStallMs);
            return Served::closed;
        }
        // Bytes that start like an HTTP request line are refused before the line ends.
        if (!pending.empty() && tcp_line_looks_like_http(pending)) {
            platform::socket_send_all(client, kHttpRefused, sizeof kHttpRefused - 1, kSendStallMs);
            return Served::closed;
        }
    }
}

}  // namespace

bool tcp_debug_server(TcpDebugServer& server, std::uint16_t port, const TcpDebugContext& ctx) {
    platform::SocketHandle listener = platform::kInvalidSocket;
    // A backlog of one made a second client wait out SYN retries (a second and more) while a
    // connection ended; clients still get served one at a time.
    switch (platform::loopback_listen(port, kListenBacklog, &listener)) {
        case platform::ListenStatus::ok: break;
        case platform::ListenStatus::socket_failed:
            std::fputs("tcp_debug_server: socket() failed\n", stderr);
            return false;
        case platform::ListenStatus::bind_failed:
            std::fprintf(stderr, "tcp_debug_server: bind 127.0.0.1:%d failed\n", int{port});
            return false;
        case platform::ListenStatus::listen_failed:
            std::fputs("tcp_debug_server: listen failed\n", stderr);
            return false;
    }
    // The port really bound, so that port 0 tells the client where to go.
    std::printf("native: tcp_debug_server listening on 127.0.0.1:%d\n", int{platform::socket_local_port(listener)});
    std::fflush(stdout);
    // Publish first, then check the flag. A stop that came before this line found -1 and closed
    // nothing, so the check below must do it; one that comes later finds the listener itself.
    server.listen_socket.exchange(listener);
    if (server.stop_requested.load()) {
        close_exchanged(server.listen_socket);
        return true;
    }
    std::int64_t backoff_ns = kAcceptBackoffMinNs;
    while (!stopping(server, ctx)) {
        const int listening = server.listen_socket.load();
        if (listening == -1) break;
        bool failed = false;
        const int client = platform::socket_accept(listening, kAcceptPollMs, &failed);
        if (client == platform::kInvalidSocket) {
            // An accept that merely timed out leaves failed false and is retried at once. A stop
            // shuts the listener down, which can also make accept fail, so no pause is taken then.
            if (failed && !server.stop_requested.load()) {
                // A listener that keeps failing (no descriptors left) is retried without spinning.
                platform::sleep_for_ns(backoff_ns);
                backoff_ns = std::min(backoff_ns * 2, kAcceptBackoffMaxNs);
            }
            continue;
        }
        backoff_ns = kAcceptBackoffMinNs;
        // Published so that stop_tcp_debug_server can shut the connection down while this thread
        // waits on it.
        server.client_socket.exchange(client);
        // A stop between accept and the exchange found no client to shut down.
        const Served served = stopping(server, ctx) ? Served::closed : serve_connection(server, client, ctx);
        close_exchanged(server.client_socket);
        if (served == Served::quit) break;
    }
    // Does nothing when a stop has already taken the listener.
    close_exchanged(server.listen_socket);
    return true;
}

// The flag is set before the sockets are touched, so a server thread woken by a shutdown already
// sees it. The client is only shut down here, because the server thread still uses the descriptor
// and closes it itself; the listener is taken by exchange and closed here.
void stop_tcp_debug_server(TcpDebugServer& server) {
    server.stop_requested.exchange(true);
    const int client = server.client_socket.load();
    if (client != -1) platform::socket_shutdown(client);
    const int listening = server.listen_socket.exchange(-1);
    if (listening != -1) {
        platform::socket_shutdown(listening);
        platform::socket_close(listening);
    }
}

// Compares only the start of the line, with case. A JSON request begins with a brace and matches
// none of these. A partial "GE" does not match yet, but "GET " does as soon as its space has
// arrived.
bool tcp_line_looks_like_http(std::string_view line) {
    static constexpr std::string_view kPrefixes[] = {
        "GET ",  "POST ",   "PUT ",     "HEAD ",    "OPTIONS ", "DELETE ",     "PATCH ", "TRACE ",   "CONNECT ",
        "Host:", "Origin:", "Content-", "Upgrade:", "Sec-",     "User-Agent:", "Accept", "Referer:", "Connection:",
    };
    for (const std::string_view p : kPrefixes) {
        if (line.size() >= p.size() ? line.compare(0, p.size(), p) == 0 : false) return true;
    }
    return false;
}

// Reads the digits after the first colon that follows the first occurrence of key. Quotes are
// skipped, so 16, "16" and "0x10" all give 16. Reading stops at the first other character: "12z"
// gives 12, while "-5" and a bare "0x" have no digits and count as absent. out is written only for
// found.
TcpNumber tcp_request_number_status(std::string_view line, std::string_view key, std::uint64_t* out) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return TcpNumber::absent;
    std::size_t i = line.find(':', at);
    if (i == std::string_view::npos) return TcpNumber::absent;
    ++i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '"')) ++i;
    unsigned base = 10;
    if (i + 1 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    std::uint64_t value = 0;
    bool any = false;
    bool too_large = false;
    for (; i < line.size(); ++i) {
        const char c = line[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else break;
        // Tests before multiplying whether value * base + d would pass 2^64 - 1. With value
        // 1844674407370955161 in base 10, a digit 5 just fits and a digit 6 does not. The flag
        // stays set, so the wrapped value is never handed out.
        if (value > (~std::uint64_t{0} - d) / base) too_large = true;
        value = value * base + d;
        any = true;
    }
    if (!any) return TcpNumber::absent;
    if (too_large) return TcpNumber::too_large;
    if (out) *out = value;
    return TcpNumber::found;
}

bool tcp_request_number(std::string_view line, std::string_view key, std::uint64_t* out) {
    return tcp_request_number_status(line, key, out) == TcpNumber::found;
}

// Unlike the number reader it insists on an opening quote, so a bare number is refused. The text
// is appended to *out, so callers pass an empty string; without a closing quote *out stays as it
// was.
bool tcp_request_string(std::string_view line, std::string_view key, std::string* out) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return false;
    std::size_t i = line.find(':', at);
    if (i == std::string_view::npos) return false;
    ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || line[i] != '"') return false;
    std::string value;
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            *out += value;
            return true;
        }
        // A backslash is dropped and the next character kept as it stands, so an escaped quote
        // does not end the string.
        if (c == '\\') {
            if (++i >= line.size()) return false;
            c = line[i];
        }
        value.push_back(c);
    }
    return false;
}

void tcp_append_hex(std::string& reply, const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kDigits[] = "0123456789abcdef";
    reply.reserve(reply.size() + count * 2 + 2);
    reply.push_back('"');
    const std::size_t at = reply.size();
    // Sized once and then filled through a pointer, which avoids a push_back for each digit of a
    // large dump. The bytes 0x0A and 0xFF give "0aff"; a count of 0 gives an empty pair of quotes.
    reply.resize(at + count * 2);
    char* p = reply.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
        *p++ = kDigits[bytes[i] >> 4];
        *p++ = kDigits[bytes[i] & 15];
    }
    reply.push_back('"');
}

// Replaces whatever reply already held, so it can be called after a partly built answer. Quotes
// and backslashes in text are escaped to keep the JSON string whole.
void tcp_error_reply(std::string& reply, std::string_view text) {
    reply.assign("{\"ok\":false,\"error\":\"");
    for (const char c : text) {
        if (c == '"' || c == '\\') reply.push_back('\\');
        reply.push_back(c);
    }
    reply.append("\"}");
}
