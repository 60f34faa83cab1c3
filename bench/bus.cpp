// Bus accesses per second through gba::GbaBus, by region, on one core.
// Each figure is one access kind in a loop: through the armv4t::Bus
// interface (as the interpreter and DMA make them) and through the concrete
// class (whose RAM paths inline).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "gba/bus/gba_bus.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the compiler from seeing the dynamic type behind the interface.
armv4t::Bus* volatile g_opaque_bus = nullptr;
volatile std::uint32_t g_sink = 0;

enum class Op { Read32, Read16, Read8, Write32, Write16, Write8 };
constexpr const char* kOpNames[] = {"read32", "read16", "read8", "write32", "write16", "write8"};

template <typename BusT, Op op>
__attribute__((noinline)) std::uint32_t loop(BusT& bus, std::uint32_t base, std::uint32_t mask, std::uint64_t n) {
    std::uint32_t sum = 0;
    constexpr std::uint32_t step = op == Op::Read32 || op == Op::Write32 ? 4 : op == Op::Read16 || op == Op::Write16 ? 2 : 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t a = base + ((static_cast<std::uint32_t>(i) * step) & mask);
        if constexpr (op == Op::Read32) sum += bus.read32(a);
        if constexpr (op == Op::Read16) sum += bus.read16(a);
        if constexpr (op == Op::Read8) sum += bus.read8(a);
        if constexpr (op == Op::Write32) bus.write32(a, static_cast<std::uint32_t>(i));
        if constexpr (op == Op::Write16) bus.write16(a, static_cast<std::uint32_t>(i));
        if constexpr (op == Op::Write8) bus.write8(a, static_cast<std::uint32_t>(i));
    }
    return sum;
}

template <typename BusT, Op op>
double rate(BusT& bus, std::uint32_t base, std::uint32_t mask, std::uint64_t n) {
    const auto t0 = Clock::now();
    g_sink = loop<BusT, op>(bus, base, mask, n);
    return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
}

template <Op op>
void row(const char* region, gba::GbaBus& bus, std::uint32_t base, std::uint32_t mask, std::uint64_t n) {
    armv4t::Bus& iface = *g_opaque_bus;
    const double a = rate<armv4t::Bus, op>(iface, base, mask, n);
    const double b = rate<gba::GbaBus, op>(bus, base, mask, n);
    std::printf("%-10s %-8s %16.1f %16.1f\n", region, kOpNames[static_cast<int>(op)], a, b);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 100000000ull;
    std::vector<std::uint8_t> rom(0x400000, 0x5A);
    auto bus = std::make_unique<gba::GbaBus>();
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->mapper.reset(rom.data(), rom.size());
    g_opaque_bus = bus.get();

    std::printf("%-10s %-8s %16s %16s\n", "region", "access", "interface M/s", "concrete M/s");
    row<Op::Read32>("EWRAM", *bus, 0x02000000, 0x3FFFF, n);
    row<Op::Read16>("EWRAM", *bus, 0x02000000, 0x3FFFF, n);
    row<Op::Write32>("EWRAM", *bus, 0x02000000, 0x3FFFF, n);
    row<Op::Write8>("EWRAM", *bus, 0x02000000, 0x3FFFF, n);
    row<Op::Read32>("IWRAM", *bus, 0x03000000, 0x7FFF, n);
    row<Op::Read8>("IWRAM", *bus, 0x03000000, 0x7FFF, n);
    row<Op::Write32>("IWRAM", *bus, 0x03000000, 0x7FFF, n);
    row<Op::Write16>("IWRAM", *bus, 0x03000000, 0x7FFF, n);
    row<Op::Read32>("cartridge", *bus, 0x08000000, 0x3FFFFF, n / 4);
    row<Op::Read16>("cartridge", *bus, 0x08000000, 0x3FFFFF, n / 4);
    // Plain registers (blending): no device side effects behind them.
    row<Op::Read16>("I/O", *bus, 0x04000050, 0x7, n / 4);
    row<Op::Write16>("I/O", *bus, 0x04000050, 0x7, n / 4);
    row<Op::Write32>("I/O", *bus, 0x04000050, 0x7, n / 4);
    std::printf("target: at least 200 million EWRAM/IWRAM accesses per second\n");
    return 0;
}
