/*
 * Finds local UDP ports that can be bound and rewrites the port part of "host:port" texts. Both
 * range searches go through netplay_udp_port_free, which asks the platform probe, so a returned
 * port is one that was bindable at that moment and is not held for the caller. The text functions
 * touch no socket and share only the range check and the bounded write.
 */
#include "launcher/net/netplay_ports.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/socket/udp_probe.h"

namespace corvantel {
namespace {

constexpr int kDefaultPort = 7777;
constexpr int kDefaultSpan = 32;
constexpr int kLanFirstPort = 7778;
constexpr int kLanPortCount = 32;

bool valid_port(long port) { return port >= 1 && port <= 65535; }

// Formats into a scratch text first, so a text that does not fit leaves the
// caller's buffer as it was.
int write_if_fits(char* buffer, std::size_t size, const std::string& text) {
    if (text.empty() || text.size() >= size) return -1;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace

int netplay_winsock_init() { return 1; }

int netplay_udp_port_free(int port) {
    if (!valid_port(port)) return 0;
    netplay_winsock_init();
    return platform::probe_udp_port(port) == platform::UdpProbe::free ? 1 : 0;
}

int netplay_find_udp_port(int start, int span) {
    const int first = valid_port(start) ? start : kDefaultPort;
    const int count = span > 0 ? span : kDefaultSpan;
    // The range is cut at the top port: start 65530 with span 32 tries 65530..65535, six ports,
    // then gives -1.
    for (long port = first; port < static_cast<long>(first) + count && port <= 65535; ++port) {
        if (netplay_udp_port_free(static_cast<int>(port))) return static_cast<int>(port);
    }
    return -1;
}

int netplay_lan_bind_address(char* buffer, std::size_t size) {
    for (int port = kLanFirstPort; port < kLanFirstPort + kLanPortCount; ++port) {
        if (!netplay_udp_port_free(port)) continue;
        if (buffer == nullptr || size < 16) return -1;
        return write_if_fits(buffer, size, "0.0.0.0:" + std::to_string(port));
    }
    return -1;
}

int netplay_parse_port(const char* address) {
    if (address == nullptr || address[0] == '\0') return kDefaultPort;
    const char* colon = std::strrchr(address, ':');
    if (colon == nullptr || colon[1] == '\0') return kDefaultPort;
    // atol's rule: leading blanks and a sign, up to the first non-digit; an
    // overflow must not wrap into range.
    errno = 0;
    // "host:80x" gives 80, while "host:x" parses as 0 and so falls back to 7777.
    const long value = std::strtol(colon + 1, nullptr, 10);
    if (errno != 0) return kDefaultPort;
    return valid_port(value) ? static_cast<int>(value) : kDefaultPort;
}

int netplay_set_port(char* buffer, std::size_t size, int port) {
    if (buffer == nullptr || size < 4 || !valid_port(port)) return -1;
    // Bounded by `size`, so a buffer without a terminator is not read past its end.
    const std::size_t text_length = ::strnlen(buffer, size);
    std::string host(buffer, text_length);
    const std::size_t colon = host.rfind(':');
    if (colon != std::string::npos) host.resize(colon);
    if (host.size() > 63) host.resize(63);
    if (host.empty()) host = "0.0.0.0";
    return write_if_fits(buffer, size, host + ":" + std::to_string(port));
}

}  // namespace corvantel
