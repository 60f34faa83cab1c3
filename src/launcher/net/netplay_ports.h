#pragma once
// Local UDP port probes and the host-and-port texts of the netplay screens.
// A probe binds a datagram socket and closes it at once; it never listens
// or sends.
#include <cstddef>

namespace corvantel {

// Nothing to start on this system; kept for the netplay screens, which call
// it before probing. Always 1.
int netplay_winsock_init();

// 1 when a UDP socket binds to 0.0.0.0 at `port`; 0 outside 1..65535 or when
// no socket can be made.
int netplay_udp_port_free(int port);

// The first bindable port of start..start+span-1 (never past 65535), or -1. A
// start outside 1..65535 is 7777, a span of 0 or less is 32.
int netplay_find_udp_port(int start, int span);

// 0 after writing "0.0.0.0:%d" with the first bindable port of 7778..7809;
// -1 when none is free, the buffer is null or below 16 bytes, or it does not fit.
int netplay_lan_bind_address(char* buffer, std::size_t size);

// The port after the last ':' when it is 1..65535, else 7777.
int netplay_parse_port(const char* address);

// Rewrites "host:port" with `port` (host cut to 63, "0.0.0.0" when empty).
// 0 on success; -1 for a null buffer, a size below 4, a port outside 1..65535
// or a text that does not fit (the buffer is then left as it was).
int netplay_set_port(char* buffer, std::size_t size, int port);

}  // namespace corvantel
