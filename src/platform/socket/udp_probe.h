#pragma once
// Whether a local UDP port is free: a datagram socket is bound to 0.0.0.0 at
// the port and closed at once. Nothing listens, nothing is sent, and the port
// is not kept after the answer.
namespace corvantel::platform {

enum class UdpProbe { free, taken, no_socket };

// `port` must be 1..65535 (the caller checks).
UdpProbe probe_udp_port(int port);

}  // namespace corvantel::platform
