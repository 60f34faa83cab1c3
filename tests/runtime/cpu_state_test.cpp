// The guest CPU record: layout, bank switching, user-bank access, MRS/MSR,
// exception return and its refill, resets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "gba/bus/wait_states.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/cpu/cpu_state_snapshot.h"

namespace {

// Each test starts from a record whose every word is distinct, so that any
// misplaced move shows.
class CpuStateTest : public ::testing::Test {
protected:
    // Word i of the record becomes 0x1000 + i, so R[13] is 0x100D and r13_bank[0], word 17, is
    // 0x1011. The bindings are emptied, and a test that needs a callback installs its own. The
    // CPSR also gets a pattern value, so tests that depend on the mode set it first.
    void SetUp() override {
        saved_waits_ = g_runtime_waits;
        saved_bindings_ = g_runtime_cpu_bindings;
        g_runtime_cpu_bindings = {};
        auto* w = reinterpret_cast<std::uint32_t*>(&g_cpu);
        for (std::size_t i = 0; i < sizeof(GuestCpuState) / 4; ++i) w[i] = 0x1000 + static_cast<std::uint32_t>(i);
    }
    // Waits and bindings are put back so that no callback installed by a test outlives it. g_cpu
    // needs no saving, because SetUp overwrites every word of it.
    void TearDown() override {
        g_runtime_waits = saved_waits_;
        g_runtime_cpu_bindings = saved_bindings_;
    }
    // Changes the mode bits alone and swaps no banked registers, unlike runtime_msr_cpsr.
    void set_mode(std::uint32_t mode) { g_cpu.cpsr = (g_cpu.cpsr & ~0x1Fu) | mode; }
    std::uint32_t mode() const { return g_cpu.cpsr & 0x1F; }

    RuntimeWaits saved_waits_{};
    RuntimeCpuBindings saved_bindings_{};
};

// The offsets follow from 32-bit words without padding: 16 registers end at 64, the CPSR at 68,
// three banks of six words at 92, 116 and 140, two blocks of five at 160 and 180. Moving or
// inserting a field breaks this.
TEST_F(CpuStateTest, RecordLayoutIsTheStorageFormat) {
    EXPECT_EQ(sizeof(GuestCpuState), 180u);
    EXPECT_EQ(offsetof(GuestCpuState, R), 0u);
    EXPECT_EQ(offsetof(GuestCpuState, cpsr), 64u);
    EXPECT_EQ(offsetof(GuestCpuState, r13_bank), 68u);
    EXPECT_EQ(offsetof(GuestCpuState, r14_bank), 92u);
    EXPECT_EQ(offsetof(GuestCpuState, spsr), 116u);
    EXPECT_EQ(offsetof(GuestCpuState, r8_r12_usr), 140u);
    EXPECT_EQ(offsetof(GuestCpuState, r8_r12_fiq), 160u);
}

// Marks the first and the last word of the record and looks for them at both ends of the block,
// low byte first. Byte 64 must be the low byte of the CPSR, the same offset as in the record.
TEST_F(CpuStateTest, SnapshotBlockIsFortyFiveLittleEndianWords) {
    g_cpu.R[0] = 0x04030201;
    g_cpu.r8_r12_fiq[4] = 0xDDCCBBAA;
    SnapshotBytes bytes;
    write_cpu_block(bytes, g_cpu);
    ASSERT_EQ(bytes.size(), 180u);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.end() - 4, bytes.end()),
              (std::vector<std::uint8_t>{0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(bytes[64], static_cast<std::uint8_t>(g_cpu.cpsr));

    GuestCpuState back{};
    SnapshotReader reader = SnapshotReader::over(bytes.data(), bytes.size());
    EXPECT_TRUE(read_cpu_block(reader, back));
    EXPECT_EQ(std::memcmp(&back, &g_cpu, sizeof back), 0);

    GuestCpuState untouched{};
    untouched.R[3] = 77;
    // One byte short of a full block. R[3] lies in bytes 12-15, which are present, so its survival
    // shows that a failed read leaves the target alone instead of filling it part way.
    SnapshotReader short_reader = SnapshotReader::over(bytes.data(), 179);
    EXPECT_FALSE(read_cpu_block(short_reader, untouched));
    EXPECT_FALSE(short_reader.ok);
    EXPECT_EQ(untouched.R[3], 77u);
}

// Only FIQ, IRQ, Supervisor, Abort and Undefined have banks of their own, 1 to 5. User, System,
// the reserved modes and values below 0x10 all map to bank 0.
TEST_F(CpuStateTest, BankIndexTable) {
    const std::pair<std::uint32_t, std::uint32_t> table[] = {
        {0x10, 0}, {0x11, 1}, {0x12, 2}, {0x13, 3}, {0x14, 0}, {0x15, 0}, {0x16, 0}, {0x17, 4},
        {0x18, 0}, {0x19, 0}, {0x1A, 0}, {0x1B, 5}, {0x1C, 0}, {0x1F, 0}, {0x00, 0}, {0x0F, 0},
    };
    for (auto [mode, bank] : table) EXPECT_EQ(runtime_bank_of_mode(mode), bank) << std::hex << mode;
}

TEST_F(CpuStateTest, UserMsrChangesOnlyTheFlagByte) {
    set_mode(0x10);
    g_cpu.cpsr = 0x00000010;
    const GuestCpuState before = g_cpu;
    // The mask 0xF asks for all four bytes, but User mode may change only the top one: 0x00000010
    // becomes 0xFF000010 and the mode bits stay.
    runtime_msr_cpsr(0xFFFFFFFF, 0xF);
    EXPECT_EQ(g_cpu.cpsr, 0xFF000010u);
    EXPECT_EQ(std::memcmp(g_cpu.R, before.R, sizeof before.R), 0);
    EXPECT_EQ(std::memcmp(g_cpu.r13_bank, before.r13_bank, sizeof before.r13_bank), 0);
}

TEST_F(CpuStateTest, SystemToUserMovesNoRegister) {
    g_cpu.cpsr = 0x1F;
    const GuestCpuState before = g_cpu;
    runtime_msr_cpsr(0x10, 0x1);
    EXPECT_EQ(g_cpu.cpsr, 0x10u);
    // With the CPSR put back, one comparison of the whole record shows that nothing else changed.
    // User and System share bank 0, so no register has to move.
    g_cpu.cpsr = before.cpsr;
    EXPECT_EQ(std::memcmp(&g_cpu, &before, sizeof before), 0);
}

// Entering FIQ stores R13 and R14 in bank 2, the one being left, and loads them from bank 1.
// R8-R12 are swapped as well, which happens only for FIQ. The way back must restore all seven
// registers, hence the 7 * 4 bytes.
TEST_F(CpuStateTest, IrqToFiqAndBackRestoresR8ToR14) {
    g_cpu.cpsr = 0x92;
    const GuestCpuState before = g_cpu;
    runtime_msr_cpsr(0xD1, 0x1);
    EXPECT_EQ(mode(), 0x11u);
    EXPECT_EQ(g_cpu.r13_bank[2], before.R[13]);
    EXPECT_EQ(g_cpu.r14_bank[2], before.R[14]);
    EXPECT_EQ(g_cpu.R[13], before.r13_bank[1]);
    EXPECT_EQ(g_cpu.R[14], before.r14_bank[1]);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_cpu.r8_r12_usr[i], before.R[8 + i]);
        EXPECT_EQ(g_cpu.R[8 + i], before.r8_r12_fiq[i]);
    }
    runtime_msr_cpsr(0xD2, 0x1);
    EXPECT_EQ(std::memcmp(&g_cpu.R[8], &before.R[8], 7 * 4), 0);
}

// The reserved mode 0x14 loads R13 and R14 from bank 0, after the Supervisor values have been
// saved in bank 3.
TEST_F(CpuStateTest, ReservedModeUsesUserBank) {
    g_cpu.cpsr = 0x13;
    const GuestCpuState before = g_cpu;
    runtime_msr_cpsr(0x14, 0x1);
    EXPECT_EQ(g_cpu.R[13], before.r13_bank[0]);
    EXPECT_EQ(g_cpu.R[14], before.r14_bank[0]);
    EXPECT_EQ(g_cpu.r13_bank[3], before.R[13]);
}

TEST_F(CpuStateTest, SpsrAccessPerMode) {
    // These modes have no SPSR of their own: a write is dropped, and a read gives slot 0 of the
    // array.
    for (std::uint32_t m : {0x10u, 0x1Fu, 0x14u}) {
        g_cpu.cpsr = m;
        const std::uint32_t spsr0 = g_cpu.spsr[0];
        runtime_msr_spsr(0xFFFFFFFF, 0xF);
        EXPECT_EQ(g_cpu.spsr[0], spsr0);
        EXPECT_EQ(runtime_mrs_spsr(), spsr0);
    }
    g_cpu.cpsr = 0x12;
    g_cpu.spsr[2] = 0x000000AA;
    // Mask 9 selects the top and the bottom byte. Writing 0x12345678 over 0x000000AA gives
    // 0x12000078, the two middle bytes staying zero.
    runtime_msr_spsr(0x12345678, 0x9);  // f and c
    EXPECT_EQ(g_cpu.spsr[2], 0x12000078u);
    EXPECT_EQ(runtime_mrs_spsr(), 0x12000078u);
    EXPECT_EQ(runtime_mrs_cpsr(), 0x12u);
}

TEST_F(CpuStateTest, UserRegisterAccess) {
    // In FIQ mode the user's R8-R14 all sit in storage, R8-R12 in r8_r12_usr and R13 and R14 in
    // bank 0. R15 has no bank, so it is read live.
    g_cpu.cpsr = 0x11;
    EXPECT_EQ(runtime_read_user_reg(13), g_cpu.r13_bank[0]);
    EXPECT_EQ(runtime_read_user_reg(9), g_cpu.r8_r12_usr[1]);
    EXPECT_EQ(runtime_read_user_reg(15), g_cpu.R[15]);
    EXPECT_EQ(runtime_read_user_reg(0x10 + 13), g_cpu.r13_bank[0]);  // only the low four bits count
    runtime_write_user_reg(14, 0xABCD);
    EXPECT_EQ(g_cpu.r14_bank[0], 0xABCDu);
    runtime_write_user_reg(12, 0x1212);
    EXPECT_EQ(g_cpu.r8_r12_usr[4], 0x1212u);

    // IRQ mode banks only R13 and R14, so R9 is the live register here.
    g_cpu.cpsr = 0x12;
    EXPECT_EQ(runtime_read_user_reg(9), g_cpu.R[9]);
    EXPECT_EQ(runtime_read_user_reg(14), g_cpu.r14_bank[0]);
    // System mode runs on the user registers, so reads and writes go straight to R.
    g_cpu.cpsr = 0x1F;
    EXPECT_EQ(runtime_read_user_reg(13), g_cpu.R[13]);
    runtime_write_user_reg(13, 0x77);
    EXPECT_EQ(g_cpu.R[13], 0x77u);
}

TEST_F(CpuStateTest, ExceptionReturnInUserOrSystemOnlySetsPc) {
    for (std::uint32_t m : {0x10u, 0x1Fu}) {
        g_cpu.cpsr = 0xF0000000 | m;
        const GuestCpuState before = g_cpu;
        runtime_exception_return(0x08001234);
        EXPECT_EQ(g_cpu.R[15], 0x08001234u);
        // Undoing the one expected change lets the comparison cover the rest, including the flags
        // in the CPSR. Neither mode has an SPSR to restore from.
        g_cpu.R[15] = before.R[15];
        EXPECT_EQ(std::memcmp(&g_cpu, &before, sizeof before), 0);
    }
}

// Filled in by the captureless callbacks below, which can reach only globals. Zero means that no
// callback ran, as the tests here never return from a mode numbered 0.
std::uint32_t g_seen_mode = 0;
std::uint32_t g_seen_pc = 0;

// The callback receives the mode being left, 0x12, which the CPSR no longer shows by then. It runs
// after R15 is set, so it already sees the new pc.
TEST_F(CpuStateTest, ExceptionReturnFromIrqRestoresAndReportsOldMode) {
    g_cpu.cpsr = 0x92;
    g_cpu.spsr[2] = 0x6000003F;  // System, Thumb, Z, C
    const GuestCpuState before = g_cpu;
    g_seen_mode = 0;
    g_runtime_cpu_bindings.exception_returned = [](std::uint32_t old_mode) {
        g_seen_mode = old_mode;
        g_seen_pc = g_cpu.R[15];
    };
    runtime_exception_return(0x08000100);
    EXPECT_EQ(g_cpu.cpsr, 0x6000003Fu);
    EXPECT_EQ(g_cpu.R[15], 0x08000100u);
    EXPECT_EQ(g_cpu.R[13], before.r13_bank[0]);
    EXPECT_EQ(g_cpu.r13_bank[2], before.R[13]);
    EXPECT_EQ(g_cpu.r14_bank[2], before.R[14]);
    EXPECT_EQ(g_seen_mode, 0x12u);
    EXPECT_EQ(g_seen_pc, 0x08000100u);
}

TEST_F(CpuStateTest, BookkeepingRunsOnlyForReturnsFromPrivilegedModes) {
    g_seen_mode = 0;
    g_runtime_cpu_bindings.exception_returned = [](std::uint32_t old_mode) { g_seen_mode = old_mode; };
    g_cpu.cpsr = 0x93;
    g_cpu.spsr[3] = 0x10;
    // This return loads 0x10 from the SPSR, which is why the next one starts in User mode and must
    // not call back.
    runtime_exception_return(0x08000200);
    EXPECT_EQ(g_seen_mode, 0x13u);
    g_seen_mode = 0;
    runtime_exception_return(0x08000300);  // now in User mode: only R15
    EXPECT_EQ(g_seen_mode, 0u);
    EXPECT_EQ(g_cpu.R[15], 0x08000300u);
    g_cpu.cpsr = 0x13;
    g_cpu.spsr[3] = 0x10;
    runtime_restore_cpsr_from_spsr();  // no branch, no bookkeeping
    EXPECT_EQ(g_seen_mode, 0u);
}

// Restores the CPSR and switches banks as an exception return does, but leaves R15 alone. In
// System mode there is no SPSR, so the call changes nothing.
TEST_F(CpuStateTest, RestoreCpsrFromSpsrLeavesPc) {
    g_cpu.cpsr = 0x13;
    g_cpu.spsr[3] = 0x10;
    const std::uint32_t pc = g_cpu.R[15];
    const std::uint32_t svc_sp = g_cpu.R[13];
    runtime_restore_cpsr_from_spsr();
    EXPECT_EQ(g_cpu.cpsr, 0x10u);
    EXPECT_EQ(g_cpu.R[15], pc);
    EXPECT_EQ(g_cpu.r13_bank[3], svc_sp);
    g_cpu.cpsr = 0x1F;
    const GuestCpuState before = g_cpu;
    runtime_restore_cpsr_from_spsr();
    EXPECT_EQ(std::memcmp(&g_cpu, &before, sizeof before), 0);
}

// When the restored T bit is clear, both low bits of the pc are dropped: 0x08000102 becomes
// 0x08000100, not only the odd addresses.
TEST_F(CpuStateTest, ExceptionReturnIntoArmStateWordAlignsPc) {
    const struct {
        std::uint32_t spsr, pc, expected;
    } cases[] = {
        {0x1F, 0x08000103, 0x08000100},
        {0x10, 0x08000102, 0x08000100},
        {0xD2, 0x08000101, 0x08000100},
        {0x1F, 0x08000104, 0x08000104},
    };
    for (const auto& c : cases) {
        // Set anew for each case, since the previous return has already switched to another mode.
        g_cpu.cpsr = 0x1B;
        g_cpu.spsr[5] = c.spsr;
        runtime_exception_return(c.pc);
        EXPECT_EQ(g_cpu.cpsr, c.spsr);
        EXPECT_EQ(g_cpu.R[15], c.expected) << std::hex << c.spsr << " " << c.pc;
    }
}

// The live R13 must be saved before the bank is loaded again, even though both use bank 3. Without
// the save, R13 would change from 0x100D to the old slot value 0x1014.
TEST_F(CpuStateTest, ExceptionReturnToSameBankSavesAndReloads) {
    g_cpu.cpsr = 0x13;
    g_cpu.spsr[3] = 0x13;
    const GuestCpuState before = g_cpu;
    runtime_exception_return(0x100);
    EXPECT_EQ(g_cpu.R[13], before.R[13]);
    EXPECT_EQ(g_cpu.r13_bank[3], before.R[13]);
}

// The refill costs one nonsequential and one sequential fetch: 4 + 2 = 6 in Thumb state, 7 + 5 =
// 12 in ARM state. The width comes from the T bit of the SPSR, or of the CPSR itself in a mode
// without one. Addresses from 0x10000000 up cost nothing.
TEST_F(CpuStateTest, RefillUsesTheRestoredState) {
    g_runtime_waits.n16[8] = 4;
    g_runtime_waits.s16[8] = 2;
    g_runtime_waits.n32[8] = 7;
    g_runtime_waits.s32[8] = 5;
    g_cpu.cpsr = 0x13;     // ARM now
    g_cpu.spsr[3] = 0x30;  // Thumb User
    EXPECT_EQ(runtime_exception_return_refill(0x08000000), 6u);
    g_cpu.spsr[3] = 0x10;
    EXPECT_EQ(runtime_exception_return_refill(0x08000000), 12u);
    g_cpu.cpsr = 0x3F;  // System, Thumb: the cpsr itself
    EXPECT_EQ(runtime_exception_return_refill(0x08000000), 6u);
    EXPECT_EQ(runtime_exception_return_refill(0x10000000), 0u);
    EXPECT_EQ(runtime_exception_return_refill(0xFFFFFFFF), 0u);
}

// Address and value of each bus write, in order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> g_writes;

// Power-on enters Supervisor mode with IRQ and FIQ masked, 0x80 | 0x40 | 0x13 = 0xD3, so R13
// equals bank 3. Direct boot enters System mode, takes the bank 0 stack pointer and clears R5 and
// R14, but keeps the SPSRs. Its single bus write stores 0 at 0x03007FFC, which the callback
// records.
TEST_F(CpuStateTest, PowerOnAndDirectBoot) {
    runtime_reset_cpu_power_on();
    EXPECT_EQ(g_cpu.cpsr, 0xD3u);
    EXPECT_EQ(g_cpu.R[13], 0x03007FE0u);
    EXPECT_EQ(g_cpu.R[15], 0u);
    EXPECT_EQ(g_cpu.r13_bank[0], 0x03007F00u);
    EXPECT_EQ(g_cpu.r13_bank[2], 0x03007FA0u);
    EXPECT_EQ(g_cpu.r13_bank[3], 0x03007FE0u);
    EXPECT_EQ(g_cpu.spsr[0], 0u);

    g_writes.clear();
    g_runtime_cpu_bindings.write_u32 = [](std::uint32_t a, std::uint32_t v) { g_writes.emplace_back(a, v); };
    g_cpu.R[5] = 55;
    g_cpu.spsr[3] = 0x99;
    runtime_reset_cpu_direct_boot(0x08000000);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    EXPECT_EQ(g_cpu.R[5], 0u);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.R[14], 0u);
    EXPECT_EQ(g_cpu.R[15], 0x08000000u);
    EXPECT_EQ(g_cpu.spsr[3], 0x99u);  // untouched
    EXPECT_EQ(g_writes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x03007FFC, 0}}));
}

}  // namespace
