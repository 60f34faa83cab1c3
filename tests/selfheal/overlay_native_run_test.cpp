// The CPU-bound cartridge's two Thumb functions healed for real: overlay
// source emitted from the ROM, compiled by tcc and by the gcc-compatible
// compiler against overlay_runtime_arm.h, loaded with the program's callback
// table and run through the dispatcher in place of the interpreter. The run
// must be the interpreter's: the same instruction ring, registers and memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "gba/dma/dma.h"
#include "platform/child_process.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/heal.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/trace/insn_ring.h"
#include "selfheal/cache/selfheal_cache.h"
#include "selfheal/compile/heal_compile.h"
#include "selfheal/overlay/overlay_callbacks.h"
#include "selfheal/toolchain/overlay_toolchain.h"
#include "support/scratch_dir.h"

namespace {

// bound_thumb and bound_step, as the build-time emitter tests name them.
constexpr std::uint32_t kFunctions[] = {0x0800011Cu, 0x08000138u};

struct RunResult {
    std::string ring;
    std::uint64_t interpreted = 0;
    std::uint64_t native_calls = 0;
    std::string error;
    // The clock and registers after each frame.
    std::vector<std::uint64_t> frame_clocks;
    std::vector<std::uint32_t> frame_registers;
};

// Changes the filled table before the overlays receive it.
using TableEdit = void (*)(GbaOverlayCallbacks& table);

bool compiler_present(int backend) {
    std::string program, why;
    return selfheal::resolve_overlay_compiler(backend, program, why);
}

// The interpreter bridge stops only where the dispatch table has code, so
// the two entries stand in the table and enter the healed functions through
// the registry.
void enter_bound_thumb() { healed_dispatch(kFunctions[0], 1); }
void enter_bound_step() { healed_dispatch(kFunctions[1], 1); }
const GuestDispatchEntry kEntries[] = {{kFunctions[0], 1, 0, 0, enter_bound_thumb},
                                       {kFunctions[1], 1, 0, 0, enter_bound_step}};

// Heals every cartridge pc that misses, at once, as a session with
// synchronous heals does; the bridge interprets what cannot be healed.
struct MissHeals {
    int backend = -1;
    std::string cache;
    const std::vector<std::uint8_t>* rom = nullptr;
    std::vector<std::uint64_t> refused;
};
MissHeals g_miss_heals;

int heal_at_miss(std::uint32_t pc, bool thumb) {
    const std::vector<std::uint8_t>& rom = *g_miss_heals.rom;
    const std::uint64_t key = heal_key(pc, thumb);
    if (selfheal_query_healed(pc, thumb, nullptr)) return 1;
    if (pc < 0x08000000u || pc - 0x08000000u >= rom.size()) return 0;
    for (const std::uint64_t k : g_miss_heals.refused)
        if (k == key) return 0;
    HealJob job;
    job.pc = pc & ~1u;
    job.thumb = thumb ? 1 : 0;
    job.code = rom.data();
    job.size = rom.size();
    job.base = 0x08000000u;
    HealProduct product;
    std::string error;
    if (!heal_compile(job, g_miss_heals.cache, &g_overlay_callbacks, true, g_miss_heals.backend, &product, &error)) {
        g_miss_heals.refused.push_back(key);
        return 0;
    }
    selfheal_publish(key, product);
    return 1;
}

// backend < 0: interpreted only. Healed code yields at VBlank rather than
// at the budget, so the healed run goes first and the interpreted one is
// stepped to the same number of records. `every_miss`: every missed
// cartridge pc is healed, and healed code dispatches to healed code.
RunResult run(int backend, const std::string& cache, int frames, std::uint32_t records, TableEdit edit = nullptr,
              bool every_miss = false, bool trace = true) {
    RunResult r;
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    const std::vector<std::uint8_t> rom = quenlo::fixtures::read_fixture("cart_cpu_bound.gba");
    if (!machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile), rom, &r.error)) return r;
    machine.attach();
    runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    if (backend >= 0) {
        overlay_callbacks_fill(&g_overlay_callbacks);
        if (edit) edit(g_overlay_callbacks);
        for (const std::uint32_t pc : kFunctions) {
            if (every_miss) break;
            HealJob job;
            job.pc = pc;
            job.thumb = 1;
            job.code = rom.data();
            job.size = rom.size();
            job.base = 0x08000000u;
            HealProduct product;
            if (!heal_compile(job, cache, &g_overlay_callbacks, true, backend, &product, &r.error)) return r;
            selfheal_publish(heal_key(pc, true), product);
        }
        g_selfheal_active = 1;
        if (every_miss) {
            g_miss_heals = MissHeals{backend, cache, &rom, {}};
            g_runtime_heal_request_slot = heal_at_miss;
        } else {
            runtime_set_dispatch_tables(kEntries, 2, nullptr, 0);
        }
    }
    runtime_insn_ring_clear();
    g_runtime_insn_trace = trace ? 1 : 0;
    const std::uint64_t interpreted_before = runtime_interpreted_insn_count();
    for (int f = 0; f < frames; ++f) {
        runtime_harness::run_frame_budget();
        r.frame_clocks.push_back(g_runtime_clock);
        r.frame_registers.insert(r.frame_registers.end(), std::begin(g_cpu.R), std::end(g_cpu.R));
        r.frame_registers.push_back(g_cpu.cpsr);
    }
    while (runtime_insn_ring_count() < records) runtime_harness::run_frame_budget(1);
    g_runtime_insn_trace = 0;
    r.interpreted = runtime_interpreted_insn_count() - interpreted_before;
    r.native_calls = g_healed_native_calls;
    quenlo_test::ScratchDir dir;
    runtime_insn_ring_write((dir / "ring.gfp").c_str());
    r.ring = quenlo_test::read_text(dir / "ring.gfp").value_or("");
    g_runtime_heal_request_slot = nullptr;
    selfheal_registry_reset();
    runtime_use_generated_dispatch_tables();
    g_overlay_callbacks = GbaOverlayCallbacks{};
    return r;
}

// The index of the first ring record where the two runs part.
std::size_t first_difference(const std::string& a, const std::string& b) {
    std::size_t at = 16;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return (at - 16) / sizeof(InsnRingRecord);
}

class OverlayNativeRunTest : public ::testing::TestWithParam<int> {};

TEST_P(OverlayNativeRunTest, HealedFunctionsRunAsTheInterpreter) {
    const int backend = GetParam();
    if (!compiler_present(backend)) GTEST_SKIP() << heal_backend_name(backend) << " is not installed";
    quenlo_test::ScratchDir dir;
    const RunResult healed = run(backend, dir / "cache", 3, 0);
    ASSERT_TRUE(healed.error.empty()) << healed.error;
    ASSERT_GT(healed.ring.size(), 16u);
    const auto records = static_cast<std::uint32_t>((healed.ring.size() - 16) / sizeof(InsnRingRecord));
    const RunResult interpreted = run(-1, "", 2, records);
    ASSERT_TRUE(interpreted.error.empty()) << interpreted.error;
    ASSERT_GT(interpreted.ring.size(), 80u * 1000u);
    // Much of the work ran natively; the overlay has no resume points, so
    // after each VBlank yield the loop is interpreted until its next call.
    EXPECT_GT(healed.native_calls, 1000u);
    EXPECT_LT(healed.interpreted, interpreted.interpreted);
    // Every instruction the healed run executed, registers, flags and cycle
    // count, is the interpreter's; stepping the interpreter to the same
    // count overshoots by at most one bridge run.
    ASSERT_GE(interpreted.ring.size(), healed.ring.size());
    EXPECT_LE(interpreted.ring.size() - healed.ring.size(), 64 * sizeof(InsnRingRecord));
    EXPECT_TRUE(interpreted.ring.compare(16, healed.ring.size() - 16, healed.ring, 16, std::string::npos) == 0)
        << "rings part at record " << first_difference(healed.ring, interpreted.ring);
}

// The fields past the fixed 51 let an overlay check and charge inline, as
// the program's own emitted code does, and dispatch straight to another
// healed function. Overlays built once must see every yield, event and
// interrupt at the instruction where the table's calls see them: the same
// ring, clock and registers at every frame as with those fields null. The
// inline run counts its full checks and its asks for a direct dispatch to
// show that it took the shortcuts at all, and that the transfer forms keep
// the answers they got.
std::uint64_t g_full_checks = 0;
std::uint64_t g_direct_dispatches = 0;
std::uint32_t counted_full_check() {
    ++g_full_checks;
    return runtime_emitted_should_yield_slow();
}
OverlayHostFn counted_direct_target(std::uint32_t target) {
    const OverlayHostFn fn = healed_direct_target(target);
    if (fn) ++g_direct_dispatches;
    return fn;
}

void count_shortcuts(GbaOverlayCallbacks& t) {
    t.runtime_emitted_should_yield_slow = counted_full_check;
    t.healed_direct_target = counted_direct_target;
}

void table_calls_only(GbaOverlayCallbacks& t) {
    t.emitted_quiet = nullptr;
    t.pending_cycles = nullptr;
    t.event_countdown = nullptr;
    t.runtime_emitted_should_yield_slow = nullptr;
    t.runtime_emitted_tick_slow = nullptr;
    t.runtime_tick_settle = nullptr;
    t.healed_direct_target = nullptr;
    t.bus = nullptr;
    t.read_watch_hook = nullptr;
    t.io_sync_count = nullptr;
    t.bus_view = nullptr;
    t.bus_view_refresh = nullptr;
    t.plugin_hooks_enabled = nullptr;
}

std::size_t irq_records(const std::string& ring) {
    std::size_t n = 0;
    for (std::size_t at = 16; at + sizeof(InsnRingRecord) <= ring.size(); at += sizeof(InsnRingRecord)) {
        InsnRingRecord rec;
        std::memcpy(&rec, ring.data() + at, sizeof rec);
        if ((rec.cpsr & CPSR_MODE_MASK) == CPU_MODE_IRQ) ++n;
    }
    return n;
}

TEST_P(OverlayNativeRunTest, InlineCheckAndChargeMatchTheTableCalls) {
    const int backend = GetParam();
    if (!compiler_present(backend)) GTEST_SKIP() << heal_backend_name(backend) << " is not installed";
    quenlo_test::ScratchDir dir;
    constexpr int kFrames = 4;
    const RunResult table = run(backend, dir / "cache", kFrames, 0, table_calls_only, true);
    ASSERT_TRUE(table.error.empty()) << table.error;
    const RunResult inline_run = run(backend, dir / "cache", kFrames, 0, count_shortcuts, true);
    ASSERT_TRUE(inline_run.error.empty()) << inline_run.error;
    // No quiet spell starts while the instruction trace is on, so the
    // shortcuts are counted on the same run without it.
    g_full_checks = g_direct_dispatches = 0;
    const RunResult quiet = run(backend, dir / "cache", kFrames, 0, count_shortcuts, true, false);
    ASSERT_TRUE(quiet.error.empty()) << quiet.error;
    const std::uint64_t full_checks = g_full_checks;

    ASSERT_GT(table.native_calls, 1000u);
    EXPECT_EQ(inline_run.native_calls, table.native_calls);
    EXPECT_EQ(inline_run.interpreted, table.interpreted);
    EXPECT_EQ(inline_run.frame_clocks, table.frame_clocks);
    EXPECT_EQ(inline_run.frame_registers, table.frame_registers);
    // The VBlank handler ran inside the compared window.
    EXPECT_GT(irq_records(table.ring), 0u);
    ASSERT_EQ(inline_run.ring.size(), table.ring.size());
    EXPECT_TRUE(inline_run.ring == table.ring)
        << "rings part at record " << first_difference(inline_run.ring, table.ring);
    EXPECT_EQ(quiet.native_calls, table.native_calls);
    EXPECT_EQ(quiet.frame_clocks, table.frame_clocks);
    EXPECT_EQ(quiet.frame_registers, table.frame_registers);
    // Most checks took the shortcut: a full one after each call's dispatch
    // and each event, not one per instruction.
    const std::uint64_t executed = (table.ring.size() - 16) / sizeof(InsnRingRecord);
    EXPECT_GT(full_checks, 0u);
    EXPECT_LT(full_checks, executed / 4);
    // The direct dispatches asked the program once per transfer form and
    // spell; the forms answered the rest themselves.
    EXPECT_GT(g_direct_dispatches, 0u);
    EXPECT_LT(g_direct_dispatches, quiet.native_calls / 4);
}

INSTANTIATE_TEST_SUITE_P(Backends, OverlayNativeRunTest, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == 1 ? "Tcc" : "GccCompatible");
                         });

// The table an overlay receives points at the program's own state, so a
// hook installed after the fill is still seen, and it names ABI 6.
TEST(OverlayCallbacksTest, FieldsReachTheProgramsState) {
    GbaOverlayCallbacks t{};
    overlay_callbacks_fill(&t);
    EXPECT_EQ(t.abi, 6u);
    EXPECT_EQ(static_cast<void*>(t.cpu), static_cast<void*>(&g_cpu));
    EXPECT_EQ(t.clock, &g_runtime_clock);
    EXPECT_EQ(static_cast<void*>(t.entry_hook), static_cast<void*>(&g_runtime_fn_entry_hook));
    EXPECT_EQ(static_cast<void*>(t.waits), static_cast<void*>(&g_runtime_waits));
    // Every pointer field is filled.
    const auto* words = reinterpret_cast<const unsigned char*>(&t);
    for (std::size_t off = offsetof(GbaOverlayCallbacks, cpu); off < sizeof t; off += sizeof(void*)) {
        void* p = nullptr;
        std::memcpy(&p, words + off, sizeof p);
        EXPECT_NE(p, nullptr) << "field at byte " << off;
    }
    // The fixed 51 fields lie where they always did; the state of the inline
    // check and charge follows them.
    EXPECT_EQ(offsetof(GbaOverlayCallbacks, emitted_quiet), offsetof(GbaOverlayCallbacks, cpu) + 50 * sizeof(void*));
    EXPECT_EQ(sizeof t, offsetof(GbaOverlayCallbacks, cpu) + 69 * sizeof(void*));
    EXPECT_EQ(t.dma_starting, &gba::g_dma_starting);
    EXPECT_EQ(t.resume_pc, &g_runtime_resume_pc);
    EXPECT_EQ(t.emitted_quiet, &g_runtime_emitted_quiet);
    EXPECT_EQ(t.pending_cycles, &g_runtime_pending_cycles);
    EXPECT_EQ(t.event_countdown, &g_runtime_event_countdown);
}

}  // namespace
