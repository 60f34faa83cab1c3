// The instruction ring, its "GFP1" file and CSV, read back by Python, and
// the guest symbol tables.
#include <stdexcept>

#include "dispatch_test_support.h"
#include "platform/file_crash_child.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"

namespace {

// The ring and the CPU state are process globals, so they are cleared on both sides of each test.
// Tests fill the ring through step, then read it back through a file checked by Python or through
// the query functions.
class InsnRingTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_test::reset_core_state();
        runtime_insn_ring_clear();
    }
    void TearDown() override {
        runtime_insn_ring_clear();
        core_test::reset_core_state();
    }
    // One instruction: registers R[k] = base + k, cpsr and clock distinct.
    static void step(std::uint32_t base, std::uint64_t clock) {
        // The recorder takes its data from the globals, so they must all be set before
        // runtime_insn_fp is called. The PC is R[15], hence base + 15: a step with base 0x10 is
        // recorded at 0x1F.
        for (std::uint32_t k = 0; k < 16; ++k) g_cpu.R[k] = base + k;
        // The base also shows up in the low bits of CPSR, so a record that mixes two steps would
        // be noticed.
        g_cpu.cpsr = 0x60000000u | base;
        g_runtime_clock = clock;
        runtime_insn_fp();
    }
    core_test::TempDir dir;
};

// Zero is the answer for nothing to write as well as for a path that cannot be used, and an empty
// ring does not even create the file.
TEST_F(InsnRingTest, NothingIsWrittenForAnEmptyRingOrNullPath) {
    EXPECT_EQ(runtime_insn_ring_write(dir.file("empty.gfp").c_str()), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir.file("empty.gfp")));
    // From here the ring holds one instruction, so the zeros below come from the path and not from
    // an empty ring.
    step(0x100, 1);
    EXPECT_EQ(runtime_insn_ring_write(nullptr), 0u);
    EXPECT_EQ(runtime_insn_ring_write_csv(nullptr, 0), 0u);
    EXPECT_EQ(runtime_insn_ring_write(dir.file("no/such/dir.gfp").c_str()), 0u);
}

TEST_F(InsnRingTest, Gfp1FileHasTheDocumentedLayout) {
    step(0x1000, 10);
    // This clock needs more than 32 bits, so a truncated cycles field would fail the check.
    step(0x2000, 0x123456789ull);
    step(0x3000, 30);
    const std::string path = dir.file("ring.gfp");
    ASSERT_EQ(runtime_insn_ring_write(path.c_str()), 3u);
    // The header is 4 + 4 + 8 = 16 bytes. A record is 8 for the clock, 4 for PC, 4 for CPSR and 64
    // for sixteen registers, so 80; three of them make 240. The PC is stored twice, in its own
    // field and as the last register.
    EXPECT_EQ(std::filesystem::file_size(path), 16u + 240u);
    const auto r = core_test::run_python(dir, R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
magic, size, count = struct.unpack_from('<4sIQ', data, 0)
assert magic == b'GFP1', magic
assert size == 80 and count == 3, (size, count)
assert len(data) == 16 + 80 * count
expect = [(0x1000, 10), (0x2000, 0x123456789), (0x3000, 30)]
for i, (base, clock) in enumerate(expect):
    rec = struct.unpack_from('<QII16I', data, 16 + 80 * i)
    assert rec[0] == clock, rec
    assert rec[1] == base + 15, rec
    assert rec[2] == 0x60000000 | base, rec
    assert list(rec[3:]) == [base + k for k in range(16)], rec
print('ok')
)",
                                         "'" + path + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");
}

// Of five steps with a limit of 2, the rows are bases 0x400 and 0x500 at clocks 1003 and 1004. The
// idx column starts at 0 for the first row written, not at the step's place in the ring.
TEST_F(InsnRingTest, CsvHoldsTheNewestRowsOldestFirst) {
    for (std::uint32_t i = 0; i < 5; ++i) step(0x100 * (i + 1), 1000 + i);
    const std::string path = dir.file("ring.csv");
    ASSERT_EQ(runtime_insn_ring_write_csv(path.c_str(), 2), 2u);
    const auto r = core_test::run_python(dir, R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline='')))
assert rows[0] == 'idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15'.split(','), rows[0]
assert len(rows) == 3, rows
for i, base in enumerate((0x400, 0x500)):
    row = rows[1 + i]
    assert row[0] == str(i) and row[1] == str(1003 + i), row
    assert row[2] == '0x%08X' % (base + 15) and row[3] == '0x%08X' % (0x60000000 | base), row
    assert row[4:] == ['0x%08X' % (base + k) for k in range(16)], row
print('ok')
)",
                                         "'" + path + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    // A limit of 0 means every row here, unlike in runtime_insn_ring_cycles_at, where it means
    // none.
    EXPECT_EQ(runtime_insn_ring_write_csv(path.c_str(), 0), 5u);
}

// The PC 0x1F is hit at clocks 1, 3 and 4. A limit of 2 yields 1 and 3, the oldest hits, whereas
// the CSV limit keeps the newest rows.
TEST_F(InsnRingTest, CyclesAtListsTheHitsOldestFirst) {
    step(0x10, 1);
    step(0x20, 2);
    step(0x10, 3);
    step(0x10, 4);
    std::uint64_t out[4] = {};
    EXPECT_EQ(runtime_insn_ring_cycles_at(0x1F, 2, out), 2u);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[1], 3u);
    EXPECT_EQ(runtime_insn_ring_cycles_at(0x1F, 4, out), 3u);
    EXPECT_EQ(runtime_insn_ring_cycles_at(0x1F, 0, out), 0u);
    EXPECT_EQ(runtime_insn_ring_cycles_at(0x1F, 4, nullptr), 0u);
    runtime_insn_ring_clear();
    EXPECT_EQ(runtime_insn_ring_count(), 0u);
    EXPECT_EQ(runtime_insn_ring_cycles_at(0x1F, 4, out), 0u);
}

TEST_F(InsnRingTest, FullRingDropsTheOldestInstruction) {
    // 640 MiB: run in a child so the memory goes with it.
    const auto outcome = corvantel::platform::run_in_child([] {
        // The bound is inclusive, so one step more than the capacity is recorded and exactly one
        // must fall out. Stepping the PC by 2 gives each instruction its own address to search
        // for.
        for (std::uint32_t i = 0; i <= kInsnRingCapacity; ++i) {
            g_cpu.R[15] = 0x08000000 + 2 * i;
            g_runtime_clock = i;
            runtime_insn_fp();
        }
        // Failures are thrown so that they show in the child's outcome, which the parent checks
        // below. The step at clock 0 must be gone, and the one at clock 1 must be the oldest left.
        std::uint64_t c = 0;
        if (runtime_insn_ring_count() != kInsnRingCapacity) throw std::runtime_error("count");
        if (runtime_insn_ring_cycles_at(0x08000000, 1, &c) != 0) throw std::runtime_error("first kept");
        if (runtime_insn_ring_cycles_at(0x08000002, 1, &c) != 1 || c != 1) throw std::runtime_error("second lost");
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, 0);
}

// Options reach the trace flags only through runtime_trace_init, so each change is followed by a
// call to it. The instruction ring has its own flag and must not switch on the event ring.
TEST_F(InsnRingTest, InitTakesTheInstructionTraceOption) {
    const RuntimeOptions saved = runtime_options();
    RuntimeOptions o;
    o.insn_trace = true;
    runtime_set_options(o);
    runtime_trace_init();
    EXPECT_EQ(g_runtime_insn_trace, 1u);
    EXPECT_EQ(g_runtime_trace_enabled, 0u);
    runtime_set_options({});
    runtime_trace_init();
    EXPECT_EQ(g_runtime_insn_trace, 0u);
    // The options are process-wide, so the copy taken at the top goes back for the tests that
    // follow.
    runtime_set_options(saved);
}

// Name tables are registered globally, so the reset on each side keeps one test's names out of the
// next.
class GuestSymbolTest : public ::testing::Test {
protected:
    void SetUp() override { core_test::reset_core_state(); }
    void TearDown() override { core_test::reset_core_state(); }
};

// The lookup takes the last entry at or below the PC: 0x080000E0 lies 0x20 past the entry at
// 0x080000C0. The tables are static, so they are still alive when TearDown resets the state.
TEST_F(GuestSymbolTest, NearestFunctionAtOrBelowThePc) {
    static const GuestFunctionName game[] = {
        {0x03000000, "gf_afunc_03000000"}, {0x08000000, "gf_start_vector"}, {0x080000C0, "gf_afunc_080000C0"}};
    static const GuestFunctionName bios[] = {{0x00000000, "bios_reset"}, {0x00000008, nullptr}};
    runtime_set_guest_names(game, 3);
    // Starts at 99 to show that a failed lookup writes 0 to the offset and does not leave the old
    // value.
    std::uint32_t off = 99;
    EXPECT_EQ(runtime_guest_symbol(0x02FFFFFF, &off), nullptr);
    EXPECT_EQ(off, 0u);
    EXPECT_STREQ(runtime_guest_symbol(0x080000E0, &off), "gf_afunc_080000C0");
    EXPECT_EQ(off, 0x20u);
    EXPECT_STREQ(runtime_guest_symbol(0x08000004, nullptr), "gf_start_vector");
    EXPECT_EQ(runtime_guest_symbol(0x10, &off), nullptr);

    // With BIOS names registered, low addresses find them first, and addresses further up, such as
    // 0x03000010 below, still reach the game table.
    runtime_set_bios_names(bios, 2);
    EXPECT_STREQ(runtime_guest_symbol(0x4, &off), "bios_reset");
    EXPECT_EQ(off, 4u);
    // A BIOS entry without a name falls back to the game names (none below).
    EXPECT_EQ(runtime_guest_symbol(0x10, &off), nullptr);
    EXPECT_STREQ(runtime_guest_symbol(0x3000010, &off), "gf_afunc_03000000");
}

// A symbol of size 0 is taken to cover 0x20 bytes, so 0x1F past it matches and 0x20 does not. A
// sized one ends exactly at its size: gPair covers 0x02000100 to 0x02000107.
TEST_F(GuestSymbolTest, DataSymbolCoversItsSize) {
    static const GuestDataSymbol data[] = {{0x02000000, 0, "gUnsized"}, {0x02000100, 8, "gPair"}};
    runtime_set_data_symbols(data, 2);
    std::uint32_t off = 0;
    EXPECT_STREQ(runtime_data_symbol(0x0200001F, &off), "gUnsized");
    EXPECT_EQ(off, 0x1Fu);
    EXPECT_EQ(runtime_data_symbol(0x02000020, &off), nullptr);
    EXPECT_STREQ(runtime_data_symbol(0x02000107, &off), "gPair");
    EXPECT_EQ(runtime_data_symbol(0x02000108, &off), nullptr);
    EXPECT_EQ(runtime_data_symbol(0x01FFFFFF, &off), nullptr);
}

}  // namespace
