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
// Results are stored here because a volatile write has to happen, which keeps the compiler from
// dropping the loops that computed them.
volatile std::uint32_t g_sink = 0;

enum class Op { read32, read16, read8, write32, write16, write8 };
// Indexed by the value of Op in row(), so the names must keep the enum's order.
constexpr const char* kOpNames[] = {"read32", "read16", "read8", "write32", "write16", "write8"};

template <typename BusT, Op op>
__attribute__((noinline)) std::uint32_t loop(BusT& bus, std::uint32_t base, std::uint32_t mask, std::uint64_t n) {
    // Stays 0 for the write kinds; their work is the stores themselves.
    std::uint32_t sum = 0;
    // Bytes per access, so that successive accesses are adjacent and aligned to their own size.
    constexpr std::uint32_t step = op == Op::read32 || op == Op::write32   ? 4
                                   : op == Op::read16 || op == Op::write16 ? 2
                                                                           : 1;
    for (std::uint64_t i = 0; i < n; ++i) {
        // The mask must be a power of two minus one: it wraps the offset back to the start of the
        // region. With 4-byte steps and mask 0x7FFF, i = 8191 gives offset 0x7FFC and i = 8192
        // gives 0 again.
        const std::uint32_t a = base + ((static_cast<std::uint32_t>(i) * step) & mask);
        // Op is a template argument, so each instantiation holds just one of these accesses and
        // the loop has no test of the kind in it.
        if constexpr (op == Op::read32) sum += bus.read32(a);
        if constexpr (op == Op::read16) sum += bus.read16(a);
        if constexpr (op == Op::read8) sum += bus.read8(a);
        if constexpr (op == Op::write32) bus.write32(a, static_cast<std::uint32_t>(i));
        if constexpr (op == Op::write16) bus.write16(a, static_cast<std::uint32_t>(i));
        if constexpr (op == Op::write8) bus.write8(a, static_cast<std::uint32_t>(i));
    }
    return sum;
}

// Millions of accesses per second: 100,000,000 accesses in 0.5 s give 200. BusT is the static type
// the calls go through, which is the only difference between the two columns of a row.
template <typename BusT, Op op>
double rate(BusT& bus, std::uint32_t base, std::uint32_t mask, std::uint64_t n) {
    const auto t0 = Clock::now();
    g_sink = loop<BusT, op>(bus, base, mask, n);
    return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
}

template <Op op>
void row(const char* region, gba::GbaBus& bus, std::uint32_t base, std::uint32_t mask, std::uint64_t n) {
    // Reads the volatile pointer, which main must have set before the first row. Both measurements
    // then work on the same bus object, the interface first.
    armv4t::Bus& iface = *g_opaque_bus;
    const double a = rate<armv4t::Bus, op>(iface, base, mask, n);
    const double b = rate<gba::GbaBus, op>(bus, base, mask, n);
    std::printf("%-10s %-8s %16.1f %16.1f\n", region, kOpNames[static_cast<int>(op)], a, b);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 100000000ull;
    // 4 MiB, matching the cartridge mask 0x3FFFFF used below. The bus is given a raw pointer to
    // these bytes; declared before the bus, the vector is destroyed after it.
    std::vector<std::uint8_t> rom(0x400000, 0x5A);
    auto bus = std::make_unique<gba::GbaBus>();
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->mapper.reset(rom.data(), rom.size());
    g_opaque_bus = bus.get();

    std::printf("%-10s %-8s %16s %16s\n", "region", "access", "interface M/s", "concrete M/s");
    row<Op::read32>("EWRAM", *bus, 0x02000000, 0x3FFFF, n);
    row<Op::read16>("EWRAM", *bus, 0x02000000, 0x3FFFF, n);
    row<Op::write32>("EWRAM", *bus, 0x02000000, 0x3FFFF, n);
    row<Op::write8>("EWRAM", *bus, 0x02000000, 0x3FFFF, n);
    row<Op::read32>("IWRAM", *bus, 0x03000000, 0x7FFF, n);
    row<Op::read8>("IWRAM", *bus, 0x03000000, 0x7FFF, n);
    row<Op::write32>("IWRAM", *bus, 0x03000000, 0x7FFF, n);
    row<Op::write16>("IWRAM", *bus, 0x03000000, 0x7FFF, n);
    // A quarter of the accesses shortens the run without changing the unit, since rate() divides
    // by the count it was given.
    row<Op::read32>("cartridge", *bus, 0x08000000, 0x3FFFFF, n / 4);
    row<Op::read16>("cartridge", *bus, 0x08000000, 0x3FFFFF, n / 4);
    // Plain registers (blending): no device side effects behind them.
    row<Op::read16>("I/O", *bus, 0x04000050, 0x7, n / 4);
    // Mask 7 keeps the accesses within 0x04000050 to 0x04000057: four halfwords here, two words in
    // the next row.
    row<Op::write16>("I/O", *bus, 0x04000050, 0x7, n / 4);
    row<Op::write32>("I/O", *bus, 0x04000050, 0x7, n / 4);
    std::printf("target: at least 200 million EWRAM/IWRAM accesses per second\n");
    return 0;
}
