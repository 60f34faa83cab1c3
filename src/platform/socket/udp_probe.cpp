/*
 * Tests a UDP port by binding a socket to it on all local addresses, then closes that socket
 * before answering.
 */
#include "platform/socket/udp_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace corvantel::platform {

UdpProbe probe_udp_port(int port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return UdpProbe::no_socket;
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // No address reuse is requested, so a port held by another socket makes bind fail. Other bind
    // errors, such as missing permission for a low port, also count as taken.
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound ? UdpProbe::free : UdpProbe::taken;
}

}  // namespace corvantel::platform
