// SWI entry: SVC mode with I set and T clear, SPSR_svc, LR = return PC,
// PC = 8, the SWI-return ledger, the high-level hook and the SWI log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/options/runtime_options.h"
#include "runtime_machine_fixture.h"

namespace runtime_test {
namespace {

// The SWI log records only when asked for at the first SWI.
const bool g_swi_log_switch = [] {
    // Runs as a static initializer, so the switch is on before any test body executes; whichever
    // test issues the process's first SWI then finds it set. Moving this into a fixture would tie
    // the log test to the order in which tests run.
    RuntimeOptions o;
    o.swi_log = true;
    runtime_set_options(o);
    return true;
}();

// The all-ones value stands for a hook that has not been called, as no test here passes a SWI with
// that number.
std::uint32_t g_hook_number = 0xFFFFFFFF;
int g_hook_answer = 0;
// A nonzero answer claims the SWI, so no exception entry takes place; zero lets entry go on.
// SwiCostTest checks both outcomes.
int swi_hook(std::uint32_t number) {
    g_hook_number = number;
    return g_hook_answer;
}

class SwiEntryTest : public RuntimeMachineTest {
protected:
    void SetUp() override {
        RuntimeMachineTest::SetUp();
        // Gets the sound unit's first step, due at once, out of the way. The next event is then
        // about a thousand cycles off, so the few cycles a SWI costs do not reach it.
        runtime_tick(1);
        g_hook_number = 0xFFFFFFFF;
        g_hook_answer = 0;
        // Stands in for the BIOS code at address 8. It copies CPSR on arrival, so a test can check
        // the state the vector sees and not just the state left after runtime_swi returns. The
        // lambda holds the fixture's pointer and must not run once the fixture is gone.
        g_host_functions[0x08] = [this] {
            ++vector_runs;
            at_vector_cpsr = g_cpu.cpsr;
        };
    }
    // SVC mode as an exception would leave it, but with nothing on the ledger.
    static void enter_svc_without_ledger() {
        const std::uint32_t old = g_cpu.cpsr;
        runtime_bank_switch(old, 0x93);
        g_cpu.cpsr = 0x93;
        g_cpu.spsr[3] = old;
    }
    int vector_runs = 0;
    std::uint32_t at_vector_cpsr = 0;
};

TEST_F(SwiEntryTest, ThumbSwiEntersSvcAndDispatchesTheBiosVector) {
    g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_T_BIT | 0x20000000;
    g_cpu.R[15] = 0x08000102;
    g_cpu.R[13] = 0x03007F00;
    runtime_swi(6);
    EXPECT_EQ(vector_runs, 1);
    EXPECT_EQ(g_dispatched, std::vector<std::uint32_t>{8});
    EXPECT_EQ(at_vector_cpsr, 0x20000093u);
    EXPECT_EQ(g_cpu.spsr[3], 0x2000003Fu);
    EXPECT_EQ(g_cpu.R[14], 0x08000102u);
    EXPECT_EQ(g_cpu.R[15], 8u);
    EXPECT_EQ(g_cpu.R[13], 0x03007FE0u);  // SVC's stack from the direct-boot banks
    ASSERT_EQ(g_runtime_swi_ledger.count, 1u);
    // A ledger entry packs the SWI's own address in the high word and the continuation in the low
    // word. For Thumb the address is the return PC minus 2, here 0x08000100.
    EXPECT_EQ(g_runtime_swi_ledger.entries[0], 0x0800010008000102ull);
}

TEST_F(SwiEntryTest, FiqMaskIsKeptAndArmNumberComesFromBits16To23) {
    g_runtime_swi_hook = swi_hook;
    g_cpu.cpsr = CPU_MODE_USER | CPSR_F_BIT;
    g_cpu.R[15] = 0x03000104;
    runtime_swi(0x060000);
    EXPECT_EQ(g_hook_number, 6u);
    EXPECT_EQ(g_cpu.cpsr, 0xD3u);
    // In ARM state the SWI lies 4 bytes before the return PC, so 0x03000104 gives 0x03000100.
    EXPECT_EQ(g_runtime_swi_ledger.entries[0] >> 32, 0x03000100u);
}

// One SWI with its expected charge, where w is the sequential wait for fetching an instruction of
// the current width from the SWI's region.
struct SwiCostCase {
    const char* name;
    std::uint32_t cpsr;
    std::uint32_t return_pc;
    int hook_answer;
    std::uint64_t cycles;  // w + 1 when the hook claims it, w + 3 otherwise
};

class SwiCostTest : public SwiEntryTest, public ::testing::WithParamInterface<SwiCostCase> {};

// Default WAITCNT: cartridge WS0 sequential halfword 2 waits, word 5;
// IWRAM none; the SWI's own address picks the region.
TEST_P(SwiCostTest, ChargesTheSequentialWaitOfTheSwiRegion) {
    const SwiCostCase c = GetParam();
    g_runtime_swi_hook = swi_hook;
    g_hook_answer = c.hook_answer;
    g_cpu.cpsr = c.cpsr;
    g_cpu.R[15] = c.return_pc;
    // Measured as a difference, because SetUp has already advanced the clock by one cycle.
    const std::uint64_t before = g_runtime_clock;
    // Both arguments mean SWI number 1: Thumb passes it directly, ARM carries it in bits 16 to 23.
    // The result is 1 when the exception was entered and 0 when the hook claimed the call.
    const int entered = runtime_swi_enter(c.cpsr & CPSR_T_BIT ? 1 : 0x010000);
    EXPECT_EQ(g_runtime_clock - before, c.cycles);
    EXPECT_EQ(entered, c.hook_answer ? 0 : 1);
    EXPECT_EQ(g_runtime_swi_ledger.count, c.hook_answer ? 0u : 1u);
    // A claimed SWI must look to the guest like a plain instruction: same mode and flags,
    // execution going on at the return PC, and nothing on the ledger for a later SVC return to
    // consume.
    if (c.hook_answer) {
        EXPECT_EQ(g_cpu.cpsr, c.cpsr);
        EXPECT_EQ(g_cpu.R[15], c.return_pc);
    }
}

// Thumb ROM has w = 2, giving 3 claimed and 5 entered; ARM ROM has w = 5, giving 6 and 8. IWRAM
// has w = 0, so entry costs 3. The EWRAM row expects 6 when claimed, which is w = 5 for an ARM
// word.
INSTANTIATE_TEST_SUITE_P(Cases, SwiCostTest,
                         ::testing::Values(SwiCostCase{"ThumbRomClaimed", 0x3F, 0x08000102, 1, 3},
                                           SwiCostCase{"ThumbRomEntered", 0x3F, 0x08000102, 0, 5},
                                           SwiCostCase{"ArmRomClaimed", 0x1F, 0x08000104, 1, 6},
                                           SwiCostCase{"ArmRomEntered", 0x1F, 0x08000104, 0, 8},
                                           SwiCostCase{"ThumbIwramEntered", 0x3F, 0x03000102, 0, 3},
                                           SwiCostCase{"ArmEwramClaimed", 0x1F, 0x02000104, 1, 6}),
                         [](const ::testing::TestParamInfo<SwiCostCase>& i) { return std::string(i.param.name); });

// The return PCs are 8 apart, so each entry can be told from the others. After 65 pushes the entry
// for i = 0 (0x03000004) is gone, i = 1 (0x0300000C) has moved to index 0, and i = 64 holds index
// 63.
TEST_F(SwiEntryTest, SixtyFifthNestedSwiDropsTheOldestLedgerEntry) {
    g_runtime_core_links.native_dispatch = nullptr;
    for (std::uint32_t i = 0; i < 65; ++i) {
        // Each SWI leaves the CPU in SVC mode, so the caller's mode has to be put back before the
        // next one.
        g_cpu.cpsr = CPU_MODE_SYSTEM;
        g_cpu.R[15] = 0x03000004 + 8 * i;
        runtime_swi(0);
    }
    ASSERT_EQ(g_runtime_swi_ledger.count, 64u);
    EXPECT_EQ(static_cast<std::uint32_t>(g_runtime_swi_ledger.entries[0]), 0x0300000Cu);
    EXPECT_EQ(static_cast<std::uint32_t>(g_runtime_swi_ledger.entries[63]), 0x03000004u + 8 * 64);
}

// The field wanted is the address the SVC return asks for, result is where PC must end up, and
// message tells whether the override line is printed.
struct SvcReturnCase {
    const char* name;
    bool ledger_entry;
    std::uint32_t wanted;
    std::uint32_t result;
    bool message;
};

class SvcReturnTest : public SwiEntryTest, public ::testing::WithParamInterface<SvcReturnCase> {};

TEST_P(SvcReturnTest, LedgerCorrectsADisagreeingReturn) {
    const SvcReturnCase c = GetParam();
    g_runtime_core_links.native_dispatch = nullptr;
    g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_T_BIT;
    g_cpu.R[15] = 0x08000102;
    if (c.ledger_entry) runtime_swi(5);
    else enter_svc_without_ledger();
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the return alone, so output from the entry above cannot count for
    // or against the case.
    runtime_exception_return(c.wanted);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.R[15], c.result);
    EXPECT_EQ(g_cpu.cpsr, CPU_MODE_SYSTEM | CPSR_T_BIT);
    // The return uses up its entry even when the two addresses disagree; a stale one would be
    // matched against the next SVC return.
    EXPECT_EQ(g_runtime_swi_ledger.count, 0u);
    if (c.message) {
        EXPECT_NE(err.find("runtime_arm: SWI-return ledger override: SVC return wants pc=0x08000200 but the SWI at "
                           "0x08000100 recorded continuation 0x08000102"),
                  std::string::npos)
            << err;
    } else {
        EXPECT_EQ(err, "");
    }
}

// A target that differs from the record in bit 0 alone counts as agreement and keeps that bit, so
// 0x08000103 passes through. 0x08000200 is replaced by the recorded 0x08000102, but with an empty
// ledger there is nothing to correct it with.
INSTANTIATE_TEST_SUITE_P(Cases, SvcReturnTest,
                         ::testing::Values(SvcReturnCase{"ToTheRecordedPc", true, 0x08000102, 0x08000102, false},
                                           SvcReturnCase{"ToTheRecordedPcPlusOne", true, 0x08000103, 0x08000103, false},
                                           SvcReturnCase{"Elsewhere", true, 0x08000200, 0x08000102, true},
                                           SvcReturnCase{"EmptyLedger", false, 0x08000200, 0x08000200, false}),
                         [](const ::testing::TestParamInfo<SvcReturnCase>& i) { return std::string(i.param.name); });

// Restore checks the depth before it changes anything: after the refused 65 entries the earlier
// two are still there. Exactly 64 is accepted.
TEST_F(SwiEntryTest, LedgerSavesOldestFirstAndRefusesMoreThan64) {
    runtime_swi_ledger_restore({0x0800010008000102ull, 0x0300000003000004ull});
    std::vector<std::uint64_t> saved;
    runtime_swi_ledger_save(saved);
    EXPECT_EQ(saved, (std::vector<std::uint64_t>{0x0800010008000102ull, 0x0300000003000004ull}));
    try {
        runtime_swi_ledger_restore(std::vector<std::uint64_t>(65, 1));
        FAIL() << "65 entries accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid SWI continuation depth");
    }
    // Save replaces the vector's contents; appending to the two entries already in it would give
    // four.
    runtime_swi_ledger_save(saved);
    EXPECT_EQ(saved.size(), 2u);
    runtime_swi_ledger_restore(std::vector<std::uint64_t>(64, 7));
    EXPECT_EQ(g_runtime_swi_ledger.count, 64u);
}

// Yields an empty string when the file cannot be opened, which is enough for a failure message.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST_F(SwiEntryTest, SwiLogRecordsRegistersAndWaitFlagsAndReadsBackWithPythonCsv) {
    ASSERT_TRUE(g_swi_log_switch);
    ASSERT_TRUE(runtime_swi_log_enabled());
    g_runtime_core_links.native_dispatch = nullptr;
    // The word at this address is what the record must show as iwflags, so it has to be written
    // before the SWI.
    bus_write_u32(0x03007FF8, 0x00000005);
    g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_T_BIT;
    g_cpu.R[0] = 0x11;
    g_cpu.R[1] = 0x22;
    g_cpu.R[2] = 0x33;
    g_cpu.R[14] = 0x08000301;
    g_cpu.R[15] = 0x08000202;
    runtime_swi(0x05);
    SwiLogRecord r{};
    ASSERT_EQ(runtime_swi_log_copy(&r, 1), 1u);
    EXPECT_EQ(r.imm, 5u);
    EXPECT_EQ(r.return_pc, 0x08000202u);
    EXPECT_EQ(r.r0, 0x11u);
    EXPECT_EQ(r.lr, 0x08000301u);
    EXPECT_EQ(r.iwflags, 5u);

    const std::string path = ::testing::TempDir() + "swi_log_test.csv";
    const std::uint32_t n = runtime_swi_log_write_csv(path.c_str());
    EXPECT_EQ(n, runtime_swi_log_count());
    const std::string py = ::testing::TempDir() + "swi_log_check.py";
    {
        // The inner scope closes the script, and so flushes it, before Python opens it.
        std::ofstream f(py);
        // The header is one row and seq counts from 0, so three records make four rows and a last
        // seq of 2. Only the last row's values are compared, so records of earlier SWIs do no
        // harm; its cycles column is left unchecked.
        f << "import csv,sys\n"
             "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
             "assert rows[0]==['seq','cycles','imm','ret','r0','r1','r2','lr','iwflags'],rows[0]\n"
             "last=rows[-1]\n"
             "assert int(last[0])==len(rows)-2\n"
             "assert "
             "last[2:]==['5','0x08000202','0x00000011','0x00000022','0x00000033','0x08000301','0x00000005'],last\n";
    }
    // Python's output goes to a file next to the script, so a failed assert can be shown in the
    // test's message.
    const std::string cmd = "python3 '" + py + "' '" + path + "' > '" + py + ".out' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(py + ".out");
}

}  // namespace
}  // namespace runtime_test
