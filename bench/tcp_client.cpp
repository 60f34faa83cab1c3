// Round trips of request lines to a running debug server, timed from C++ so
// that the figure is the server's and the loopback's, not a script's.
// usage: bench_tcp_client PORT COUNT LINE... ; prints one figure per line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/socket/loopback_socket.h"

namespace platform = corvantel::platform;

namespace {

// Reads up to and including the next '\n'; false when the server closed.
bool read_reply(platform::SocketHandle s, std::string& buffer, std::string& reply) {
    for (;;) {
        const std::size_t lf = buffer.find('\n');
        if (lf != std::string::npos) {
            reply.assign(buffer, 0, lf);
            buffer.erase(0, lf + 1);
            return true;
        }
        char chunk[65536];
        const long got = platform::socket_receive(s, chunk, sizeof chunk);
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: bench_tcp_client PORT COUNT LINE...\n", stderr);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const long count = std::atol(argv[2]);
    const platform::SocketHandle s = platform::loopback_connect(port);
    if (s == platform::kInvalidSocket) {
        std::fprintf(stderr, "bench_tcp_client: no server on 127.0.0.1:%d\n", int{port});
        return 1;
    }
    std::string buffer;
    std::string reply;
    int status = 0;
    for (int i = 3; i < argc && status == 0; ++i) {
        const std::string line = std::string(argv[i]) + "\n";
        std::size_t reply_bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        for (long n = 0; n < count; ++n) {
            if (!platform::socket_send_all(s, line.data(), line.size(), 5000) || !read_reply(s, buffer, reply)) {
                std::fprintf(stderr, "bench_tcp_client: connection lost on %s\n", argv[i]);
                status = 1;
                break;
            }
            reply_bytes = reply.size();
            // A wrong reply would time something other than the command.
            if (reply.rfind("{\"ok\":true", 0) != 0) {
                std::fprintf(stderr, "bench_tcp_client: %s answered %.200s\n", argv[i], reply.c_str());
                status = 1;
                break;
            }
        }
        if (status != 0) break;
        const double us =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / count;
        std::printf("%s %.1f us %zu\n", argv[i], us, reply_bytes);
    }
    platform::socket_close(s);
    return status;
}
