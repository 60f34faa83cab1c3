// The CPU-bound test cartridge translated by the generator at build time and
// linked as the program's tables: from reset it runs from translated code
// with the same instruction ring, registers and memory as forced
// interpretation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "generated/table_checks.h"
#include "host/session/frame_budget.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/guest_symbols.h"
#include "runtime/trace/insn_ring.h"
#include "support/ring_steps.h"
#include "support/scratch_dir.h"

extern const GuestFunctionName g_guest_function_names[];

namespace {

struct RunResult {
    std::string ring;
    GuestCpuState cpu{};
    std::vector<std::uint8_t> iwram;
    std::uint64_t interpreted = 0, clock = 0;
    std::vector<std::uint64_t> pictures;  // a digest of the published picture after each whole frame
};

std::uint64_t picture_digest(const std::vector<std::uint8_t>& pixels) {
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint8_t b : pixels) h = (h ^ b) * 1099511628211ull;
    return h;
}

// The CPU-bound cartridge loaded and attached, idle elision off.
void boot_cpu_bound(runtime_harness::Machine& machine) {
    std::string error;
    EXPECT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                             quenlo::fixtures::read_fixture("cart_cpu_bound.gba"), &error))
        << error;
    machine.attach();
    runtime_idle_set_switches(0, 0);
}

RunResult run(bool generated, int frames, std::uint32_t records) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    boot_cpu_bound(machine);
    if (generated) {
        runtime_use_generated_dispatch_tables();
    } else {
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    }
    RunResult r;
    runtime_insn_ring_clear();
    g_runtime_insn_trace = 1;
    const std::uint64_t before = runtime_interpreted_insn_count();
    for (int f = 0; f < frames; ++f) {
        runtime_harness::run_frame_budget();
        r.pictures.push_back(picture_digest(machine.ppu().presentation_buffer));
    }
    if (records != 0) {
        EXPECT_TRUE(quenlo_test::step_to_ring_count(machine, records)) << runtime_insn_ring_count();
    }
    g_runtime_insn_trace = 0;
    runtime_idle_set_switches(-1, -1);
    r.interpreted = runtime_interpreted_insn_count() - before;
    quenlo_test::ScratchDir dir;
    runtime_insn_ring_write((dir / "ring.gfp").c_str());
    r.ring = quenlo_test::read_text(dir / "ring.gfp").value_or("");
    r.cpu = g_cpu;
    r.clock = g_runtime_clock;
    for (std::uint32_t a = 0; a < 0x8000; ++a)
        r.iwram.push_back(static_cast<std::uint8_t>(bus_read_u8(0x03000000u + a)));
    runtime_use_generated_dispatch_tables();
    return r;
}

TEST(GeneratedBuild, TablesAgreeWithTheirNames) {
    ASSERT_GT(g_guest_dispatch_count, 0u);
    std::uint32_t primaries = 0;
    for (std::uint32_t i = 0; i < g_guest_dispatch_count; ++i) primaries += g_guest_dispatch_table[i].mid_entry ? 0 : 1;
    EXPECT_EQ(generated_table_faults(g_guest_function_names, primaries, g_guest_dispatch_table, g_guest_dispatch_count),
              std::vector<std::string>{});
    EXPECT_STREQ(g_guest_function_names[0].name, "gf_start_vector");
}

TEST(GeneratedBuild, RunsFromTranslatedCodeLikeTheInterpreter) {
    const RunResult generated = run(true, 3, 0);
    const auto records = static_cast<std::uint32_t>((generated.ring.size() - 16) / sizeof(InsnRingRecord));
    const RunResult interpreted = run(false, 2, records);
    ASSERT_GT(interpreted.ring.size(), 80u * 1000u);
    // The BIOS has no translation here; the cartridge code ran translated.
    EXPECT_LT(generated.interpreted * 10, interpreted.interpreted);
    EXPECT_TRUE(generated.ring == interpreted.ring);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(generated.cpu.R[i], interpreted.cpu.R[i]) << "R" << i;
    EXPECT_EQ(generated.cpu.cpsr, interpreted.cpu.cpsr);
    EXPECT_EQ(generated.clock, interpreted.clock);
    EXPECT_TRUE(generated.iwram == interpreted.iwram);
    // Every frame both ran shows the same picture.
    ASSERT_EQ(interpreted.pictures.size(), 2u);
    for (std::size_t f = 0; f < interpreted.pictures.size(); ++f)
        EXPECT_EQ(generated.pictures[f], interpreted.pictures[f]) << "frame " << f;
}

// Interrupt entries as a step boundary sees them: the CPU at the IRQ
// vector, in IRQ mode, with everything the entry saved.
struct Entry {
    std::uint64_t clock;
    GuestCpuState cpu;
    bool operator==(const Entry& o) const { return clock == o.clock && std::memcmp(&cpu, &o.cpu, sizeof cpu) == 0; }
};

void note_entry(std::vector<Entry>& entries) {
    if (g_cpu.R[15] == 0x18u && (g_cpu.cpsr & CPSR_MODE_MASK) == CPU_MODE_IRQ)
        entries.push_back({g_runtime_clock, g_cpu});
}

struct EntryObserver final : runtime_harness::StepObserver {
    std::vector<Entry> entries;
    void before_step() override { note_entry(entries); }
    void after_step() override {}
};

// The cartridge's translated code from reset for `frames` frames, stepped by
// the harness or by the session's frame loop; the interrupt entries each
// step began at.
std::vector<Entry> entries_at_steps(bool frame_loop, int frames) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    boot_cpu_bound(machine);
    runtime_use_generated_dispatch_tables();
    const std::uint64_t limit = g_runtime_clock + static_cast<std::uint64_t>(frames) * runtime_harness::kFrameCycles;
    std::vector<Entry> entries;
    if (frame_loop) {
        corvantel::FrameBudgetCounters counters;
        while (g_runtime_clock < limit) {
            note_entry(entries);
            corvantel::run_frame_budget(counters);
        }
    } else {
        EntryObserver observer;
        runtime_harness::run_frame_budget(limit - g_runtime_clock, &observer);
        entries = std::move(observer.entries);
    }
    runtime_idle_set_switches(-1, -1);
    return entries;
}

// An interrupt that falls due inside translated code is entered where the
// code has returned to the loop, in place: the step ends at the vector and
// the next steps run the handler. The harness steps native code as the
// session's frame loop does, so both enter every interrupt at the same
// instruction and clock with the same registers.
TEST(GeneratedBuild, HarnessEntersInterruptsInNativeCodeAsTheFrameLoop) {
    const std::vector<Entry> harness = entries_at_steps(false, 4);
    const std::vector<Entry> frame_loop = entries_at_steps(true, 4);
    std::size_t in_cartridge = 0;
    for (const Entry& e : frame_loop) in_cartridge += e.cpu.R[14] - 4 >= 0x08000000u ? 1 : 0;
    ASSERT_GE(in_cartridge, 3u) << "interrupts that stopped translated cartridge code, of " << frame_loop.size();
    ASSERT_EQ(harness.size(), frame_loop.size());
    for (std::size_t i = 0; i < harness.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "entry " << i << " at clock " << frame_loop[i].clock);
        EXPECT_EQ(harness[i].clock, frame_loop[i].clock);
        EXPECT_EQ(harness[i].cpu.R[14], frame_loop[i].cpu.R[14]) << "return address";
        EXPECT_TRUE(harness[i] == frame_loop[i]) << "registers, banks and saved status";
    }
}

}  // namespace
