// IRQ entry as the ARM7TDMI takes it: IRQ mode with I set and T clear, F
// kept, SPSR_irq = the interrupted CPSR, LR = return + 4, PC = 0x18; the
// handler runs to its SUBS PC, LR, #4 inside runtime_irq.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/options/runtime_options.h"
#include "runtime_machine_fixture.h"

namespace runtime_test {
namespace {

struct SeenAtVector {
    std::uint32_t cpsr = 0, spsr = 0, lr = 0, sp = 0, pc = 0;
    std::uint32_t r8 = 0;
};

class IrqEntryTest : public RuntimeMachineTest {
protected:
    void SetUp() override {
        RuntimeMachineTest::SetUp();
        g_cpu.r13_bank[2] = 0x03007FA0;
        install_returning_irq_handler([this] {
            seen.cpsr = g_cpu.cpsr;
            seen.spsr = g_cpu.spsr[2];
            seen.lr = g_cpu.R[14];
            seen.sp = g_cpu.R[13];
            seen.pc = g_cpu.R[15];
            seen.r8 = g_cpu.R[8];
            g_cpu.R[0] = g_cpu.R[1] = g_cpu.R[2] = g_cpu.R[3] = g_cpu.R[12] = 0xDEAD;
        });
        set_io16(0x200, 0x0001);
        bus->io.raise_irq(1);
    }
    SeenAtVector seen;
};

TEST_F(IrqEntryTest, EntryFromSystemModeBanksAndReturns) {
    g_cpu.cpsr = 0x6000001F | CPSR_F_BIT;  // System, Z C set, FIQ masked
    g_cpu.R[13] = 0x03007F00;
    for (int i = 0; i < 4; ++i) g_cpu.R[i] = 0x100u + i;
    g_cpu.R[12] = 0x112;
    runtime_irq(0x08000200);
    EXPECT_EQ(irq_handler_runs, 1);
    EXPECT_EQ(seen.cpsr, 0x600000D2u);
    EXPECT_EQ(seen.spsr, 0x6000005Fu);
    EXPECT_EQ(seen.lr, 0x08000204u);
    EXPECT_EQ(seen.sp, 0x03007FA0u);
    EXPECT_EQ(seen.pc, 0x18u);
    EXPECT_EQ(g_dispatched.front(), 0x18u);
    // Back in the interrupted code with everything it had.
    EXPECT_EQ(g_cpu.R[15], 0x08000200u);
    EXPECT_EQ(g_cpu.cpsr, 0x6000005Fu);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.R[0], 0x100u);
    EXPECT_EQ(g_cpu.R[3], 0x103u);
    EXPECT_EQ(g_cpu.R[12], 0x112u);
    EXPECT_EQ(g_runtime_irq_depth, 0u);
}

TEST_F(IrqEntryTest, ThumbCodeIsInterruptedIntoArmState) {
    g_cpu.cpsr = CPU_MODE_USER | CPSR_T_BIT;
    runtime_irq(0x08000102);
    EXPECT_EQ(seen.cpsr, 0x92u);
    EXPECT_EQ(seen.spsr, 0x30u);
    EXPECT_EQ(seen.lr, 0x08000106u);
    EXPECT_EQ(g_cpu.cpsr, 0x30u);
    EXPECT_EQ(g_cpu.R[15], 0x08000102u);
}

TEST_F(IrqEntryTest, NestedEntryFromIrqModeKeepsR13AndOverwritesLrAndSpsr) {
    g_cpu.cpsr = CPU_MODE_IRQ;  // a handler that re-enabled interrupts
    g_cpu.R[13] = 0x03007F80;
    g_cpu.R[14] = 0x1234;
    runtime_irq(0x03000040);
    EXPECT_EQ(seen.sp, 0x03007F80u);
    EXPECT_EQ(seen.lr, 0x03000044u);
    EXPECT_EQ(seen.spsr, 0x12u);
    EXPECT_EQ(g_cpu.R[15], 0x03000040u);
}

TEST_F(IrqEntryTest, EntryFromFiqModeBanksFiqR8ToR12) {
    g_cpu.cpsr = CPU_MODE_FIQ;
    g_cpu.R[8] = 0xF1F1;           // FIQ's own R8
    g_cpu.r8_r12_usr[0] = 0x5858;  // User's R8 while FIQ is current
    runtime_irq(0x03000080);
    EXPECT_EQ(seen.r8, 0x5858u);
    EXPECT_EQ(g_cpu.R[8], 0xF1F1u);
    EXPECT_EQ(g_cpu.cpsr & 0x1Fu, CPU_MODE_FIQ);
}

TEST_F(IrqEntryTest, ChargeDeliversWithTheSourceInTheLog) {
    set_io16(0x208, 1);
    g_cpu.R[15] = 0x03000010;
    const std::uint64_t entries = g_runtime_irq_entries;
    runtime_tick(3);
    EXPECT_EQ(g_runtime_irq_entries, entries);  // the IME write is still in the synchroniser
    runtime_tick(1);
    EXPECT_EQ(g_runtime_irq_entries, entries + 1);
    IrqLogRecord r{};
    ASSERT_EQ(runtime_irq_log_copy(&r, 1), 1u);
    EXPECT_EQ(r.source, 1u);
    EXPECT_EQ(r.return_pc, 0x03000010u);
    EXPECT_EQ(r.cpsr, 0x1Fu);
    EXPECT_EQ(r.cycles, g_runtime_clock - 3);  // logged before the entry's 2S + 1N
    EXPECT_EQ(g_cpu.R[15], 0x03000010u);
}

TEST_F(IrqEntryTest, HandlerThatNeverReturnsIsAbandonedAfterFourMillionSteps) {
    std::uint64_t steps = 0;
    g_host_functions[0x18] = [&] { ++steps; };
    g_cpu.cpsr = CPU_MODE_SYSTEM;
    ::testing::internal::CaptureStderr();
    runtime_irq(0x03000100);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(steps, 4000000u);
    EXPECT_NE(err.find("runtime_irq: handler at depth 1 did not iret after 4000000 dispatches (R15=0x00000018, "
                       "cpsr=0x00000092)"),
              std::string::npos)
        << err;
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    EXPECT_EQ(g_cpu.cpsr, 0x92u);  // left in whatever mode the handler was
}

TEST_F(IrqEntryTest, HandlerRunsInterpretedWhenForced) {
    g_runtime_core_links.force_interp = [] { runtime_exception_return(g_cpu.R[14] - 4); };
    g_force_interp = 1;
    g_cpu.cpsr = CPU_MODE_SYSTEM;
    runtime_irq(0x03000100);
    EXPECT_EQ(irq_handler_runs, 0);
    EXPECT_TRUE(g_dispatched.empty());
    EXPECT_EQ(g_cpu.R[15], 0x03000100u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
}

TEST_F(IrqEntryTest, InterpretedReturnMarksTheHandlerDone) {
    // The interpreter's SUBS PC, LR, #4 followed by the mode check.
    g_runtime_core_links.force_interp = [] {
        const std::uint32_t target = g_cpu.R[14] - 4;
        g_cpu.cpsr = g_cpu.spsr[2];
        runtime_bank_switch(CPU_MODE_IRQ, g_cpu.cpsr);
        g_cpu.R[15] = target;
        runtime_check_svc_return(CPU_MODE_IRQ);
    };
    g_force_interp = 1;
    g_cpu.cpsr = CPU_MODE_SYSTEM;
    runtime_irq(0x03000200);
    EXPECT_EQ(g_cpu.R[15], 0x03000200u);
    EXPECT_EQ(g_runtime_irq_return_depth, 0u);  // put back after the entry
}

// A handler that unmasks IRQs is interrupted again; each entry returns to its own caller.
TEST_F(IrqEntryTest, NestedInterruptReturnsIntoTheOuterHandler) {
    set_io16(0x200, 0x0009);
    set_io16(0x208, 1);
    bus->io.store16(0x202, 0);
    std::vector<std::uint32_t> depths;
    g_host_functions[0x18] = [&] {
        depths.push_back(g_runtime_irq_depth);
        if (g_runtime_irq_depth == 1) {
            // As a nesting handler must: keep LR_irq and SPSR_irq before unmasking.
            const std::uint32_t saved_lr = g_cpu.R[14];
            const std::uint32_t saved_spsr = g_cpu.spsr[2];
            bus_write_u16(0x04000202, 1);  // acknowledge VBlank
            g_cpu.cpsr &= ~CPSR_I_BIT;     // the handler re-enables interrupts
            bus->io.raise_irq(8);
            g_cpu.R[15] = 0x00000200;  // somewhere in the outer handler
            runtime_tick(1);           // taken here, nested
            EXPECT_EQ(g_cpu.R[15], 0x00000200u);
            EXPECT_EQ(g_cpu.cpsr & 0x1Fu, CPU_MODE_IRQ);
            EXPECT_EQ(g_cpu.R[14], 0x00000204u) << "the nested entry overwrote LR_irq";
            g_cpu.cpsr |= CPSR_I_BIT;
            g_cpu.R[14] = saved_lr;
            g_cpu.spsr[2] = saved_spsr;
        } else {
            EXPECT_EQ(g_cpu.R[14], 0x00000204u);
            EXPECT_EQ(g_cpu.spsr[2] & 0x1Fu, CPU_MODE_IRQ);
            bus_write_u16(0x04000202, 8);
        }
        runtime_exception_return(g_cpu.R[14] - 4);
    };
    g_cpu.cpsr = CPU_MODE_SYSTEM;
    bus->io.raise_irq(1);
    g_cpu.R[15] = 0x03000108;
    runtime_tick(4);  // past the synchroniser's 4 cycles from the IME write
    EXPECT_EQ(depths, (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(g_cpu.R[15], 0x03000108u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    EXPECT_EQ(g_runtime_irq_depth, 0u);
}

TEST_F(IrqEntryTest, NestingLimitEndsTheProcessWithItsMessage) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // fresh process: the limit is read once
    EXPECT_DEATH(
        {
            RuntimeOptions o;
            o.abort_on_irq_depth = 1;
            runtime_set_options(o);
            runtime_irq(0x03000010);
        },
        "runtime_irq: nesting depth 1 reached \\(entries=[0-9]+\\) ret=0x03000010 cpsr=0x0000001F");
    GTEST_FLAG_SET(death_test_style, style);
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Python's csv module reads the file back; rows must be the last three entries.
TEST_F(IrqEntryTest, IrqLogCsvReadsBackWithPythonCsv) {
    g_cpu.cpsr = CPU_MODE_SYSTEM;
    const std::uint32_t rets[3] = {0x03000010, 0x08000400, 0x03000020};
    for (std::uint32_t ret : rets) {
        bus->io.raise_irq(1);
        runtime_irq(ret);
    }
    const std::string path = ::testing::TempDir() + "irq_log_test.csv";
    const std::uint32_t n = runtime_irq_log_write_csv(path.c_str());
    EXPECT_EQ(n, runtime_irq_log_count());
    const std::string py = ::testing::TempDir() + "irq_log_check.py";
    {
        std::ofstream f(py);
        f << "import csv,sys\n"
             "rows=list(csv.reader(open(sys.argv[1],newline='')))\n"
             "assert rows[0]==['seq','cycles','src','ret','cpsr','from_halt'],rows[0]\n"
             "body=rows[1:]\n"
             "assert [int(r[0]) for r in body]==list(range(len(body)))\n"
             "tail=body[-3:]\n"
             "assert [r[3] for r in tail]==['0x03000010','0x08000400','0x03000020'],tail\n"
             "assert all(r[2]=='0x0001' and r[4]=='0x0000001f' and r[5]=='0' for r in tail),tail\n"
             "print('ok',len(body))\n";
    }
    const std::string cmd = "python3 '" + py + "' '" + path + "' > '" + py + ".out' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(py + ".out");
    EXPECT_FALSE(slurp(path + ".tmp").size() > 0) << "temporary file left behind";
}

TEST_F(IrqEntryTest, CsvWritersCreateNothingForNullPathOrUnwritablePlace) {
    runtime_irq(0x03000010);
    EXPECT_EQ(runtime_irq_log_write_csv(nullptr), 0u);
    EXPECT_EQ(runtime_irq_log_write_csv("/nonexistent-dir/irq.csv"), 0u);
}

TEST_F(IrqEntryTest, LogCopyGivesTheNewestOldestFirst) {
    for (std::uint32_t i = 0; i < 5; ++i) runtime_irq(0x03000000 + 4 * i);
    IrqLogRecord r[2]{};
    ASSERT_EQ(runtime_irq_log_copy(r, 2), 2u);
    EXPECT_EQ(r[0].return_pc, 0x0300000Cu);
    EXPECT_EQ(r[1].return_pc, 0x03000010u);
    EXPECT_EQ(runtime_irq_log_copy(nullptr, 2), 0u);
    EXPECT_EQ(runtime_irq_log_copy(r, 0), 0u);
}

// Taken from inside the interpreter, the entry leaves the CPU at the vector
// and returns; the handler's return, whenever the interpreter reaches it,
// leaves the entry as the loop would have.
TEST_F(IrqEntryTest, EntryTakenInPlaceIsLeftByItsHandlersReturn) {
    g_cpu.cpsr = 0x1F;
    for (int i = 0; i < 4; ++i) g_cpu.R[i] = 0x100u + i;
    g_cpu.R[12] = 0x112;
    g_runtime_irq_return_depth = 7;
    {
        const RuntimeIrqInPlaceScope in_place;
        runtime_irq(0x08000200);
    }
    EXPECT_EQ(irq_handler_runs, 0);
    EXPECT_TRUE(g_dispatched.empty());
    EXPECT_EQ(g_cpu.R[15], 0x18u);
    EXPECT_EQ(g_cpu.cpsr, 0x92u);
    EXPECT_EQ(g_cpu.R[14], 0x08000204u);
    EXPECT_EQ(g_runtime_irq_depth, 1u);
    EXPECT_EQ(runtime_irq_in_place_count(), 1u);
    // The handler clobbers R0-R3 and R12, then returns with SUBS PC, LR, #4.
    g_cpu.R[0] = g_cpu.R[1] = g_cpu.R[2] = g_cpu.R[3] = g_cpu.R[12] = 0xDEAD;
    g_cpu.R[15] = g_cpu.R[14] - 4;
    runtime_bank_switch(g_cpu.cpsr, g_cpu.spsr[2]);
    g_cpu.cpsr = g_cpu.spsr[2];
    runtime_check_svc_return(CPU_MODE_IRQ);
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    EXPECT_EQ(runtime_irq_in_place_count(), 0u);
    EXPECT_EQ(g_runtime_irq_return_depth, 7u);
    EXPECT_EQ(g_cpu.R[0], 0x100u);
    EXPECT_EQ(g_cpu.R[3], 0x103u);
    EXPECT_EQ(g_cpu.R[12], 0x112u);
    EXPECT_EQ(g_cpu.R[15], 0x08000200u);
}

// Native code run by the frame loop does not enter an interrupt that its
// charge found due: the CPU stays at the next instruction, the check before
// it answers "return", and the loop then takes the entry in place there, as
// the charge would have, at the same cycle.
TEST_F(IrqEntryTest, NativeCodeUnderTheLoopLeavesTheEntryToTheLoop) {
    set_io16(0x208, 1);
    g_cpu.R[15] = 0x03000010;
    const std::uint64_t entries = g_runtime_irq_entries;
    std::uint32_t answer = 0;
    {
        const RuntimeIrqDeferScope defer(true);
        runtime_tick(4);  // past the synchroniser: due now
        EXPECT_EQ(g_runtime_irq_entries, entries);
        EXPECT_EQ(g_cpu.R[15], 0x03000010u);
        EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
        answer = runtime_should_yield();
    }
    EXPECT_NE(answer & 0xFFu, 0u);
    const std::uint64_t clock = g_runtime_clock;
    ASSERT_TRUE(runtime_irq_take_deferred());
    EXPECT_FALSE(runtime_irq_take_deferred());  // taken once
    EXPECT_EQ(irq_handler_runs, 0);             // the loop runs the handler next
    EXPECT_EQ(g_runtime_irq_entries, entries + 1);
    EXPECT_EQ(g_cpu.R[15], 0x18u);
    EXPECT_EQ(g_cpu.cpsr, 0x92u);
    EXPECT_EQ(g_cpu.R[14], 0x03000014u);
    EXPECT_EQ(g_runtime_irq_depth, 1u);
    EXPECT_EQ(runtime_irq_in_place_count(), 1u);
    IrqLogRecord r{};
    ASSERT_EQ(runtime_irq_log_copy(&r, 1), 1u);
    EXPECT_EQ(r.return_pc, 0x03000010u);
    EXPECT_EQ(r.cycles, clock);
    EXPECT_EQ(g_runtime_clock, clock + 3);  // 2S + 1N in IWRAM, as an entry in the charge pays
    EXPECT_EQ(runtime_should_yield() & 0xFFu, 0u);
}

// An interrupt that a native return unmasks while it is still flagged is
// entered again before the code returned to runs, as interpretation takes
// it in the return's own charge; one masked again by then is dropped.
TEST_F(IrqEntryTest, NativeReturnIntoAStillFlaggedInterruptEntersItAgainAtTheLoop) {
    set_io16(0x208, 1);
    g_host_functions[0x18] = [] { runtime_exception_return(g_cpu.R[14] - 4); };  // never acknowledges
    g_cpu.R[15] = 0x03000010;
    {
        const RuntimeIrqDeferScope defer(true);
        charge(4);
    }
    ASSERT_TRUE(runtime_irq_take_deferred());
    ASSERT_EQ(g_cpu.R[15], 0x18u);
    const std::uint64_t entries = g_runtime_irq_entries;
    {
        const RuntimeIrqDeferScope defer(true);
        call_current_host_function();
        EXPECT_EQ(g_cpu.R[15], 0x03000010u);
        EXPECT_EQ(g_runtime_irq_depth, 0u);
    }
    ASSERT_TRUE(runtime_irq_take_deferred());
    EXPECT_EQ(g_runtime_irq_entries, entries + 1);
    EXPECT_EQ(g_cpu.R[15], 0x18u);
    EXPECT_EQ(g_cpu.R[14], 0x03000014u);
    EXPECT_EQ(g_runtime_irq_depth, 1u);

    // Masked by what ran since the entry was noted: nothing is entered.
    {
        const RuntimeIrqDeferScope defer(true);
        call_current_host_function();
    }
    g_cpu.cpsr |= CPSR_I_BIT;
    EXPECT_FALSE(runtime_irq_take_deferred());
    EXPECT_EQ(g_cpu.R[15], 0x03000010u);
    EXPECT_EQ(g_runtime_irq_depth, 0u);
}

// A handler that unmasks interrupts in IRQ mode is interrupted again at
// once, without end. Under the loop each entry costs no host stack: the
// handler's native code returns to the loop, which enters the next one.
TEST_F(IrqEntryTest, EndlessNestingUnderTheLoopKeepsTheHostStackFlat) {
    set_io16(0x208, 1);
    std::vector<std::uintptr_t> frames;
    g_host_functions[0x18] = [&] {
        volatile char here = 0;
        frames.push_back(reinterpret_cast<std::uintptr_t>(&here));
        g_cpu.cpsr &= ~CPSR_I_BIT;  // MSR: the same interrupt is due at once
        g_cpu.R[15] = 0x00000130;
        runtime_tick(1);
        if (runtime_should_yield() & 0xFFu) return;
        ADD_FAILURE() << "native code ran on past a due interrupt";
    };
    g_cpu.R[15] = 0x03000010;
    {
        const RuntimeIrqDeferScope defer(true);
        charge(4);
    }
    ASSERT_TRUE(runtime_irq_take_deferred());
    constexpr std::uint32_t kEntries = 3000;
    for (std::uint32_t i = 1; i < kEntries; ++i) {
        {
            const RuntimeIrqDeferScope defer(true);
            call_current_host_function();
        }
        ASSERT_TRUE(runtime_irq_take_deferred()) << i;
        ASSERT_EQ(g_cpu.R[14], 0x00000134u);
    }
    EXPECT_EQ(g_runtime_irq_depth, kEntries);
    EXPECT_EQ(runtime_irq_in_place_count(), kEntries);
    ASSERT_EQ(frames.size(), kEntries - 1);
    EXPECT_EQ(frames.front(), frames.back());
}

TEST_F(IrqEntryTest, UndefinedInstructionExceptionFromThumbAndArm) {
    struct Case {
        std::uint32_t cpsr, address, lr;
    };
    for (const Case c : {Case{0x6000003F, 0x08000100, 0x08000102}, Case{0x8000005F, 0x08000200, 0x08000204}}) {
        g_cpu.cpsr = c.cpsr;
        g_cpu.R[13] = 0x03007F00;
        g_cpu.r13_bank[5] = 0x03007F80;
        const std::uint64_t clock = g_runtime_clock;
        runtime_undefined(c.address);
        EXPECT_EQ(g_cpu.R[15], 0x04u);
        EXPECT_EQ(g_cpu.cpsr, (c.cpsr & 0xF0000040u) | 0x9Bu);  // flags and F kept, I set, T clear
        EXPECT_EQ(g_cpu.spsr[5], c.cpsr);
        EXPECT_EQ(g_cpu.R[14], c.lr);
        EXPECT_EQ(g_cpu.R[13], 0x03007F80u);
        EXPECT_GE(g_runtime_clock - clock, 3u);
        runtime_bank_switch(g_cpu.cpsr, c.cpsr);
    }
}

}  // namespace
}  // namespace runtime_test
