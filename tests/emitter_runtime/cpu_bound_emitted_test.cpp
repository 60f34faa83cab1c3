// The CPU-bound cartridge's Thumb functions and the idle-wait cartridge's
// ARM frame loop, emitted and compiled into the program, run in place of
// the interpreter through the real dispatcher, call-return stack and clock:
// the same instruction ring, registers, memory, I/O state and picture at
// every VBlank as the interpreted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "gba/ppu/ppu.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "support/ring_steps.h"
#include "support/scratch_dir.h"

extern const GuestDispatchEntry g_emitted_cpu_bound_table[];
extern const std::uint32_t g_emitted_cpu_bound_table_count;
// The same functions with their native regions compiled in (the mode is
// off, so each region is skipped at run time).
extern const GuestDispatchEntry g_emitted_cpu_bound_forms_table[];
extern const std::uint32_t g_emitted_cpu_bound_forms_table_count;
// The idle-wait cartridge's loop: it writes the backdrop colour at line 100
// of every frame, so each picture shows where in the frame the write landed.
extern const GuestDispatchEntry g_emitted_idle_wait_table[];
extern const std::uint32_t g_emitted_idle_wait_table_count;

namespace {

struct RunResult {
    std::string ring;
    GuestCpuState cpu{};
    std::uint64_t io_hash = 0;
    std::vector<std::uint8_t> iwram;
    std::vector<std::uint8_t> ewram;
    std::uint64_t interpreted = 0;
    std::uint64_t clock = 0;
    std::vector<std::vector<std::uint8_t>> frames;  // the picture at each VBlank
};

// Emitted code yields at VBlank, not at the frame budget, so the emitted
// run goes first and the interpreted one is then stepped to the same number
// of executed instructions.
struct Table {
    const char* name;
    const char* cartridge;
    const GuestDispatchEntry* entries;
    std::uint32_t count;
    std::size_t distinct_pictures;  // at least this many different frames
};

// Untraced, emitted code runs through its quiet spells, which start only
// with the ring off; the traced run is the one compared record by record.
RunResult run(const Table& table, bool emitted, int frames, std::uint32_t records, bool traced = true) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    RunResult r;
    EXPECT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                             quenlo::fixtures::read_fixture(table.cartridge), &error))
        << error;
    machine.attach();
    // Elided idle iterations leave no ring records; the ring compares every one.
    runtime_idle_set_switches(0, 0);
    gba::GbaPpu* const ppu = &machine.ppu();
    runtime_set_vblank_hook([&r, ppu] {
        const std::uint8_t* px = ppu->presentation_pixels();
        r.frames.emplace_back(px, px + std::size_t{ppu->row_width()} * ppu->frame_height() * 3);
    });
    if (emitted) {
        runtime_set_dispatch_tables(table.entries, table.count, nullptr, 0);
    } else {
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    }
    runtime_insn_ring_clear();
    g_runtime_insn_trace = traced ? 1u : 0u;
    const std::uint64_t interpreted_before = runtime_interpreted_insn_count();
    for (int f = 0; f < frames; ++f) runtime_harness::run_frame_budget();
    if (records != 0) {
        EXPECT_TRUE(quenlo_test::step_to_ring_count(machine, records)) << runtime_insn_ring_count();
    }
    g_runtime_insn_trace = 0;
    runtime_set_vblank_hook({});
    runtime_idle_set_switches(-1, -1);
    r.interpreted = runtime_interpreted_insn_count() - interpreted_before;
    quenlo_test::ScratchDir dir;
    runtime_insn_ring_write((dir / "ring.gfp").c_str());
    r.ring = quenlo_test::read_text(dir / "ring.gfp").value_or("");
    r.cpu = g_cpu;
    r.clock = g_runtime_clock;
    r.io_hash = machine.bus().io.state_hash();
    for (std::uint32_t a = 0; a < 0x8000; ++a)
        r.iwram.push_back(static_cast<std::uint8_t>(bus_read_u8(0x03000000u + a)));
    for (std::uint32_t a = 0; a < 0x400; ++a)
        r.ewram.push_back(static_cast<std::uint8_t>(bus_read_u8(0x02000000u + a)));
    runtime_use_generated_dispatch_tables();
    return r;
}

std::string record_text(const std::string& ring, std::size_t index) {
    InsnRingRecord rec{};
    std::memcpy(&rec, ring.data() + 16 + index * sizeof rec, sizeof rec);
    char buf[160];
    std::snprintf(buf, sizeof buf, "cycles %llu pc %08X cpsr %08X r0 %08X r1 %08X r2 %08X r14 %08X",
                  static_cast<unsigned long long>(rec.cycles), rec.pc, rec.cpsr, rec.r[0], rec.r[1], rec.r[2],
                  rec.r[14]);
    return buf;
}

// The first record at which the two rings part, both sides.
std::string first_difference(const std::string& want, const std::string& got) {
    const std::size_t n = std::min(want.size(), got.size());
    if (n < 16) return "no ring";
    std::size_t at = 16;  // past the header, whose record count may differ
    while (at < n && want[at] == got[at]) ++at;
    if (at == n) {
        const std::size_t last = (n - 16) / sizeof(InsnRingRecord) - 1;
        return "one ring is a prefix of the other; last common record " + record_text(want, last) +
               "; next of the longer " + record_text(want.size() > got.size() ? want : got, last + 1);
    }
    const std::size_t index = (at - 16) / sizeof(InsnRingRecord);
    std::string text = "record " + std::to_string(index) + ":\n  interpreted " + record_text(want, index) +
                       "\n  emitted     " + record_text(got, index);
    if (index > 0) text += "\n  before      " + record_text(want, index - 1);
    return text;
}

// Where two picture sequences first part: frame, byte offset and values.
std::string first_frame_difference(const std::vector<std::vector<std::uint8_t>>& want,
                                   const std::vector<std::vector<std::uint8_t>>& got) {
    for (std::size_t f = 0; f < std::min(want.size(), got.size()); ++f) {
        if (want[f] == got[f]) continue;
        if (want[f].size() != got[f].size()) return "frame " + std::to_string(f) + ": sizes differ";
        std::size_t at = 0;
        while (want[f][at] == got[f][at]) ++at;
        const std::size_t pixel = at / 3;
        return "frame " + std::to_string(f) + " pixel (" + std::to_string(pixel % 240) + ", " +
               std::to_string(pixel / 240) + "): interpreted " + std::to_string(want[f][at]) + ", emitted " +
               std::to_string(got[f][at]);
    }
    return "frame counts " + std::to_string(want.size()) + " interpreted, " + std::to_string(got.size()) + " emitted";
}

void PrintTo(const Table& t, std::ostream* os) { *os << t.name; }

class CpuBoundEmittedTest : public ::testing::TestWithParam<Table> {};

TEST_P(CpuBoundEmittedTest, SameRunAsTheInterpreter) {
    const Table table = GetParam();
    ASSERT_GT(table.count, 0u);
    const RunResult emitted = run(table, true, 3, 0);
    const auto records = static_cast<std::uint32_t>((emitted.ring.size() - 16) / sizeof(InsnRingRecord));
    const RunResult interpreted = run(table, false, 2, records);
    ASSERT_GT(interpreted.ring.size(), 80u * 1000u);
    // Most of the work ran in the emitted functions, not the interpreter.
    EXPECT_LT(emitted.interpreted * 10, interpreted.interpreted);
    EXPECT_EQ(emitted.ring.size(), interpreted.ring.size());
    EXPECT_TRUE(emitted.ring == interpreted.ring) << first_difference(interpreted.ring, emitted.ring);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(emitted.cpu.R[i], interpreted.cpu.R[i]) << "R" << i;
    EXPECT_EQ(emitted.cpu.cpsr, interpreted.cpu.cpsr);
    EXPECT_EQ(emitted.clock, interpreted.clock);
    EXPECT_EQ(emitted.io_hash, interpreted.io_hash);
    EXPECT_TRUE(emitted.iwram == interpreted.iwram);
    EXPECT_TRUE(emitted.ewram == interpreted.ewram);
    // Both runs end just past the same VBlank, so they saw the same frames.
    ASSERT_GE(interpreted.frames.size(), 3u);
    EXPECT_TRUE(emitted.frames == interpreted.frames) << first_frame_difference(interpreted.frames, emitted.frames);
    std::vector<std::vector<std::uint8_t>> distinct = interpreted.frames;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GE(distinct.size(), table.distinct_pictures);

    // Untraced, the same emitted functions end at the same VBlank in the
    // same state and showed the same pictures.
    const RunResult quiet = run(table, true, 3, 0, false);
    EXPECT_EQ(std::memcmp(&quiet.cpu, &emitted.cpu, sizeof quiet.cpu), 0) << "pc " << std::hex << quiet.cpu.R[15];
    EXPECT_EQ(quiet.clock, emitted.clock);
    EXPECT_EQ(quiet.io_hash, emitted.io_hash);
    EXPECT_TRUE(quiet.iwram == emitted.iwram);
    EXPECT_TRUE(quiet.ewram == emitted.ewram);
    EXPECT_TRUE(quiet.frames == emitted.frames) << first_frame_difference(emitted.frames, quiet.frames);
}

INSTANTIATE_TEST_SUITE_P(Forms, CpuBoundEmittedTest,
                         ::testing::Values(Table{"Plain", "cart_cpu_bound.gba", g_emitted_cpu_bound_table,
                                                 g_emitted_cpu_bound_table_count, 1},
                                           Table{"WithNativeRegions", "cart_cpu_bound.gba",
                                                 g_emitted_cpu_bound_forms_table, g_emitted_cpu_bound_forms_table_count,
                                                 1},
                                           Table{"IdleWaitFrameLoop", "cart_idle_wait.gba", g_emitted_idle_wait_table,
                                                 g_emitted_idle_wait_table_count, 3}),
                         [](const ::testing::TestParamInfo<Table>& i) { return std::string(i.param.name); });

}  // namespace
