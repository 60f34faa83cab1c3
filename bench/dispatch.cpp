// Dispatches per second through runtime_dispatch: a guest loop that jumps
// between host functions of a table the size of the game's (147,503
// entries), once over a few hot pcs (the cache answers) and once over pcs
// spread across the table (cache misses, binary search). An argument sets
// the number of spread jumps (default 20,000,000).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kEntries = 147503;
std::vector<std::uint32_t> g_targets;
std::size_t g_next = 0;
std::uint64_t g_left = 0;
std::uint64_t g_spread_jumps = 20000000;

void hop() {
    if (--g_left == 0) return;
    const std::uint32_t pc = g_targets[g_next];
    g_next = g_next + 1 == g_targets.size() ? 0 : g_next + 1;
    g_cpu.R[15] = pc;
    return runtime_dispatch(pc);
}

double rate(std::uint64_t jumps) {
    g_left = jumps;
    g_next = 0;
    const auto t0 = Clock::now();
    runtime_dispatch(g_targets[0]);
    return static_cast<double>(jumps) / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_spread_jumps = std::strtoull(argv[1], nullptr, 10);
    std::vector<GuestDispatchEntry> table;
    table.reserve(kEntries);
    for (std::uint32_t i = 0; i < kEntries; ++i)
        table.push_back({0x08000000 + 2 * i, 1, static_cast<std::uint8_t>(i % 9 != 0), 0, hop});
    runtime_set_dispatch_tables(table.data(), kEntries, nullptr, 0);
    g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_T_BIT;

    g_targets = {0x08000000, 0x08000100, 0x08001000, 0x08010000};
    const double hot = rate(50'000'000);
    g_targets.clear();
    for (std::uint32_t i = 0; i < 65536; ++i) g_targets.push_back(0x08000000 + 2 * ((i * 2654435761u) % kEntries));
    const double spread = rate(g_spread_jumps);
    std::printf("dispatch hot_pcs=%.1f M/s spread_pcs=%.1f M/s (table %u entries)\n", hot / 1e6, spread / 1e6,
                kEntries);
    return 0;
}
