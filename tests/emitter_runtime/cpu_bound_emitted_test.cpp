// The CPU-bound cartridge's Thumb functions, emitted and compiled into the
// program, run in place of the interpreter through the real dispatcher,
// call-return stack and clock: the same instruction ring, registers, memory
// and I/O state as the interpreted run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/trace/insn_ring.h"
#include "support/scratch_dir.h"

extern const GuestDispatchEntry g_emitted_cpu_bound_table[];
extern const std::uint32_t g_emitted_cpu_bound_table_count;
// The same functions with their native regions compiled in (the mode is
// off, so each region is skipped at run time).
extern const GuestDispatchEntry g_emitted_cpu_bound_forms_table[];
extern const std::uint32_t g_emitted_cpu_bound_forms_table_count;

namespace {

struct RunResult {
    std::string ring;
    GuestCpuState cpu{};
    std::uint64_t io_hash = 0;
    std::vector<std::uint8_t> iwram;
    std::vector<std::uint8_t> ewram;
    std::uint64_t interpreted = 0;
};

// Emitted code yields at VBlank, not at the frame budget, so the emitted
// run goes first and the interpreted one is then stepped to the same number
// of executed instructions.
struct Table {
    const GuestDispatchEntry* entries;
    std::uint32_t count;
};

RunResult run(const Table* emitted, int frames, std::uint32_t records) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    RunResult r;
    EXPECT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                             quenlo::fixtures::read_fixture("cart_cpu_bound.gba"), &error))
        << error;
    machine.attach();
    if (emitted) {
        runtime_set_dispatch_tables(emitted->entries, emitted->count, nullptr, 0);
    } else {
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    }
    runtime_insn_ring_clear();
    g_runtime_insn_trace = 1;
    const std::uint64_t interpreted_before = runtime_interpreted_insn_count();
    for (int f = 0; f < frames; ++f) runtime_harness::run_frame_budget();
    while (runtime_insn_ring_count() < records) runtime_harness::run_frame_budget(1);
    g_runtime_insn_trace = 0;
    r.interpreted = runtime_interpreted_insn_count() - interpreted_before;
    quenlo_test::ScratchDir dir;
    runtime_insn_ring_write((dir / "ring.gfp").c_str());
    r.ring = quenlo_test::read_text(dir / "ring.gfp").value_or("");
    r.cpu = g_cpu;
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

class CpuBoundEmittedTest : public ::testing::TestWithParam<Table> {};

TEST_P(CpuBoundEmittedTest, SameRunAsTheInterpreter) {
    const Table table = GetParam();
    ASSERT_GT(table.count, 0u);
    const RunResult emitted = run(&table, 3, 0);
    const auto records = static_cast<std::uint32_t>((emitted.ring.size() - 16) / sizeof(InsnRingRecord));
    const RunResult interpreted = run(nullptr, 2, records);
    ASSERT_GT(interpreted.ring.size(), 80u * 1000u);
    // Most of the work ran in the emitted functions, not the interpreter.
    EXPECT_LT(emitted.interpreted * 10, interpreted.interpreted);
    EXPECT_EQ(emitted.ring.size(), interpreted.ring.size());
    EXPECT_TRUE(emitted.ring == interpreted.ring) << first_difference(interpreted.ring, emitted.ring);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(emitted.cpu.R[i], interpreted.cpu.R[i]) << "R" << i;
    EXPECT_EQ(emitted.cpu.cpsr, interpreted.cpu.cpsr);
    EXPECT_EQ(emitted.io_hash, interpreted.io_hash);
    EXPECT_TRUE(emitted.iwram == interpreted.iwram);
    EXPECT_TRUE(emitted.ewram == interpreted.ewram);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CpuBoundEmittedTest,
    ::testing::Values(Table{g_emitted_cpu_bound_table, g_emitted_cpu_bound_table_count},
                      Table{g_emitted_cpu_bound_forms_table, g_emitted_cpu_bound_forms_table_count}),
    [](const ::testing::TestParamInfo<Table>& i) { return std::string(i.index == 0 ? "Plain" : "WithNativeRegions"); });

}  // namespace
