// Memory commands: hexadecimal dumps of the console's memories and I/O
// registers, writes into RAM, palette, VRAM and OAM, and the state hash.
// They use the bus's arrays directly: no wait states, observer or mirrors.
#include <algorithm>
#include <cstdio>
#include <string>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "gba/bus/gba_bus.h"
#include "runtime/scheduler/scheduler.h"

namespace {

// Bounds tcp_read_io twice: it is the limit for the range check and the size of the stack buffer,
// so the two must stay equal.
constexpr std::uint32_t kIoSize = 0x400;

// Testing offset and len against size first keeps the sum from wrapping when a request carries a
// huge number. With size 0x400, offset 0x3FC and len 4 pass, len 5 fails, and offset 0x400 passes
// only with len 0.
bool in_range(std::uint64_t offset, std::uint64_t len, std::uint64_t size) {
    return offset <= size && len <= size && offset + len <= size;
}

// The caller must have checked the range, since len bytes are read from bytes unconditionally. The
// reserve covers two digits per byte plus the JSON around them, so a large dump does not grow the
// string step by step.
void region_reply(std::string& reply, std::uint32_t base, std::uint64_t len, const std::uint8_t* bytes) {
    char head[96];
    std::snprintf(head, sizeof head, "{\"ok\":true,\"base\":%u,\"len\":%llu,\"data\":", base,
                  static_cast<unsigned long long>(len));
    reply.reserve(len * 2 + 64);
    reply.assign(head);
    tcp_append_hex(reply, bytes, static_cast<std::size_t>(len));
    reply.push_back('}');
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Joins two halfword reads, the upper one from offset + 2: 0x1234 there and 0x5678 at offset give
// 0x12345678.
std::uint32_t tcp_read_io32(gba::GbaBus& bus, std::uint32_t offset) {
    return (bus.io.read16(offset + 2) & 0xFFFF) << 16 | (bus.io.read16(offset) & 0xFFFF);
}

void tcp_read_memory_region(const std::uint8_t* region, std::uint64_t size, std::string_view line, std::string& reply,
                            std::uint32_t base) {
    std::uint64_t addr = 0;
    std::uint64_t len = 0;
    if (!tcp_request_number(line, "\"addr\"", &addr) || !tcp_request_number(line, "\"len\"", &len))
        return tcp_error_reply(reply, "missing addr/len");
    // Accepts a full address or a plain offset: with base 0x02000000, both 0x02000010 and 0x10
    // give offset 0x10. The reply names the full address in either case.
    const std::uint64_t offset = addr < base ? addr : addr - base;
    if (!in_range(offset, len, size)) return tcp_error_reply(reply, "out of range");
    region_reply(reply, static_cast<std::uint32_t>(offset + base), len, region + offset);
}

void tcp_read_io(gba::GbaBus* bus, std::string_view line, std::string& reply) {
    std::uint64_t addr = 0;
    std::uint64_t len = 0;
    if (!tcp_request_number(line, "\"addr\"", &addr) || !tcp_request_number(line, "\"len\"", &len))
        return tcp_error_reply(reply, "missing addr/len");
    // The same two address forms as the memory dumps: 0x04000130 and 0x130 both mean offset 0x130.
    const std::uint64_t offset = addr > 0x3FFFFFF ? addr - 0x4000000 : addr;
    if (!in_range(offset, len, kIoSize)) return tcp_error_reply(reply, "out of range");
    // Only the first len bytes are filled and then dumped; the range check above keeps len within
    // the buffer.
    std::uint8_t bytes[kIoSize];
    for (std::uint64_t i = 0; i < len; ++i)
        bytes[i] = static_cast<std::uint8_t>(bus->io.read8(static_cast<std::uint32_t>(offset + i)));
    region_reply(reply, static_cast<std::uint32_t>(offset + 0x4000000), len, bytes);
}

void tcp_write_memory(gba::GbaBus& bus, std::string_view line, std::string& reply) {
    std::uint64_t addr = 0;
    std::string hex;
    if (!tcp_request_number(line, "\"addr\"", &addr) || !tcp_request_string(line, "\"hex\"", &hex) || hex.empty() ||
        hex.size() % 2 != 0)
        return tcp_error_reply(reply, "missing addr/hex");
    // Every pair must be two hexadecimal digits; a malformed one writes nothing.
    std::string bytes(hex.size() / 2, '\0');
    // Decodes into a separate buffer, so memory is touched only after the last pair has proved
    // good. "1f" gives hi 1 and lo 15, hence 0x1F.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int hi = hex_digit(hex[2 * i]);
        const int lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return tcp_error_reply(reply, "hex must be pairs of hexadecimal digits");
        bytes[i] = static_cast<char>(hi << 4 | lo);
    }
    const std::uint64_t len = bytes.size();
    // Writes need the full address, unlike the dumps: a plain offset such as 0x10 lies below every
    // base here and is refused.
    const struct {
        std::uint8_t* bytes;
        std::uint64_t size;
        std::uint64_t base;
    } regions[] = {
        {bus.ewram, sizeof bus.ewram, 0x02000000},     {bus.iwram, sizeof bus.iwram, 0x03000000},
        {bus.palette, sizeof bus.palette, 0x05000000}, {bus.vram, sizeof bus.vram, 0x06000000},
        {bus.oam, sizeof bus.oam, 0x07000000},
    };
    for (const auto& r : regions) {
        // Subtracts instead of adding addr and len, so an address near 2^64 cannot wrap into a
        // region. A write must fit one region whole: four bytes starting two before the end match
        // nothing and are refused, not cut short.
        if (addr < r.base || addr - r.base > r.size || len > r.size - (addr - r.base)) continue;
        std::copy(bytes.begin(), bytes.end(), r.bytes + (addr - r.base));
        char text[80];
        std::snprintf(text, sizeof text, "{\"ok\":true,\"addr\":%llu,\"len\":%zu}",
                      static_cast<unsigned long long>(addr), bytes.size());
        reply.assign(text);
        return;
    }
    tcp_error_reply(reply, "address range is not RAM/palette/VRAM/OAM");
}

// Passing an earlier result as x continues that hash, so hashing two blocks in turn equals hashing
// them joined. A size of 0 returns x unchanged.
std::uint64_t tcp_state_hash_bytes(const std::uint8_t* bytes, std::size_t size, std::uint64_t x) {
    for (std::size_t i = 0; i < size; ++i) x = (x ^ bytes[i]) * 0x100000001B3ull;
    return x;
}

void tcp_state_hash_reply(const gba::GbaBus& bus, std::string& reply) {
    const std::uint64_t iwram = tcp_state_hash_bytes(bus.iwram, sizeof bus.iwram);
    const std::uint64_t ewram = tcp_state_hash_bytes(bus.ewram, sizeof bus.ewram);
    const std::uint64_t vram = tcp_state_hash_bytes(bus.vram, sizeof bus.vram);
    const std::uint64_t pal = tcp_state_hash_bytes(bus.palette, sizeof bus.palette);
    const std::uint64_t oam = tcp_state_hash_bytes(bus.oam, sizeof bus.oam);
    // The clock goes into the combined hash, so equal memories at different cycle counts agree in
    // the five region hashes but differ in "hash".
    const std::uint64_t cycles = g_runtime_clock;
    std::uint8_t all[48];
    const std::uint64_t words[6] = {iwram, ewram, vram, pal, oam, cycles};
    // Lays each word out low byte first by shifting, so the combined hash does not depend on the
    // host's byte order. The order of the words is part of the result: changing it changes every
    // combined hash.
    for (int w = 0; w < 6; ++w)
        for (int b = 0; b < 8; ++b) all[w * 8 + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    char text[320];
    std::snprintf(text, sizeof text,
                  "{\"ok\":true,\"cycles\":%llu,\"iwram\":\"%016llx\",\"ewram\":\"%016llx\",\"vram\":\"%016llx\","
                  "\"pal\":\"%016llx\",\"oam\":\"%016llx\",\"hash\":\"%016llx\"}",
                  static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(iwram),
                  static_cast<unsigned long long>(ewram), static_cast<unsigned long long>(vram),
                  static_cast<unsigned long long>(pal), static_cast<unsigned long long>(oam),
                  static_cast<unsigned long long>(tcp_state_hash_bytes(all, sizeof all)));
    reply.assign(text);
}
