// Single loads and stores (rotation, halfwords and signed forms at odd
// addresses, writeback), block transfers and swaps.
#include <gtest/gtest.h>

#include "interpreter/case_runner.h"

namespace interp_test {
namespace {

using armv4t::kExecBranched;
using armv4t::kExecExceptionReturn;

// Runs short assembled routines by label and checks the registers, memory and bus log they leave
// behind. Each test sets the base register and any operands first, because the routine reads them
// when it runs, and compares results afterwards. Single transfers and swaps work on words whose
// bytes differ, so a wrong rotation or address shows up in the value. Block transfers work on
// numbered words, so a value tells which address it came from. Tables of cases cover the
// addressing forms, while separate tests cover the PC, the base register in the list, user-bank
// transfers and exception returns.
class MemoryTest : public CaseTest {
protected:
    void SetUp() override {
        CaseTest::SetUp();
        // FlatBus stores words little-endian, so this lands as the bytes 11 22 33 44, and any
        // rotation of the word gives a different value.
        m.bus.poke32(kData + 0, 0x44332211);
        m.bus.poke32(kData + 4, 0x88776655);
        // Both the halfword 0x8081 and its upper byte 0x80 have their top bit set, so a signed
        // load that failed to extend would show zeros in the upper bits.
        m.bus.poke32(kData + 8, 0x00008081);
    }
};

struct LoadCase {
    const char* label;
    std::uint32_t r0, r1;
    const char* flags;
    std::uint32_t r2;  // loaded value
    // Equals r0 for forms without writeback. Otherwise it is the updated base, such as kData - 4
    // for ld_post_down.
    std::uint32_t r0_after;
};

// GoogleTest finds this by argument-dependent lookup and names a failing row with it instead of
// dumping raw bytes. The base is printed too because two rows share the label ld_reg_rrx.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.label << " r0=0x" << std::hex << c.r0; }

class LoadTest : public MemoryTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, LoadsValueAndWritesBack) {
    const LoadCase& c = GetParam();
    m.cpu.r[0] = c.r0;
    m.cpu.r[1] = c.r1;
    // RRX shifts the carry into bit 31 of the offset, so flags must be in place before the run.
    // With r1 = 8 the offset is 4 when C is clear and 0x80000004 when it is set; added to kData +
    // 0x80000000, the latter wraps around to kData + 4.
    m.set_flags(c.flags);
    run(c.label);
    EXPECT_EQ(m.cpu.r[2], c.r2);
    EXPECT_EQ(m.cpu.r[0], c.r0_after);
}

// Memory: kData = 11 22 33 44 55 66 77 88 81 80 00 00.
const LoadCase kLoadCases[] = {
    {"ld_word", kData, 0, "", 0x44332211, kData},
    {"ld_word_plus1", kData, 0, "", 0x11443322, kData},  // rotated right by 8
    {"ld_word_plus2", kData, 0, "", 0x22114433, kData},
    {"ld_word_plus3", kData, 0, "", 0x33221144, kData},
    {"ld_byte", kData, 0, "", 0x22, kData},
    {"ld_half", kData, 0, "", 0x2211, kData},
    {"ld_half_odd", kData, 0, "", 0x11000022, kData},  // halfword at address-1 rotated by 8
    {"ld_sh", kData + 8, 0, "", 0xFFFF8081, kData + 8},
    {"ld_sh_odd", kData + 8, 0, "", 0xFFFFFF80, kData + 8},  // the byte, sign-extended
    {"ld_sb", kData + 8, 0, "", 0xFFFFFF80, kData + 8},
    {"ld_pre_wb", kData, 0, "", 0x88776655, kData + 4},
    {"ld_post", kData, 0, "", 0x44332211, kData + 4},
    {"ld_post_down", kData, 0, "", 0x44332211, kData - 4},
    {"ld_reg_lsl", kData, 1, "", 0x88776655, kData},
    {"ld_reg_down", kData + 8, 4, "", 0x88776655, kData + 8},
    {"ld_reg_lsr32", kData, 0xFFFFFFFF, "", 0x44332211, kData},          // LSR #32: offset 0
    {"ld_reg_asr32", kData + 4, 0x80000000, "", 0x33221144, kData + 4},  // ASR #32: offset -1
    {"ld_reg_rrx", kData, 8, "", 0x88776655, kData},
    {"ld_reg_rrx", kData + 0x80000000, 8, "C", 0x88776655, kData + 0x80000000},  // offset 0x80000004
    {"ld_half_reg_wb", kData + 8, 8, "", 0x2211, kData},
};
// The rotated rows follow from the aligned data: ld_half_odd takes 0x2211 as a 32-bit value and
// rotates it right by 8, giving 0x11000022. ld_reg_asr32 reaches kData + 3, so 0x44332211 rotates
// right by 24 to 0x33221144.
INSTANTIATE_TEST_SUITE_P(Forms, LoadTest, ::testing::ValuesIn(kLoadCases));

// Post-indexing also updates r0, so the loaded value must be written last or it would be replaced
// by the new address.
TEST_F(MemoryTest, LoadIntoItsOwnBaseKeepsTheLoadedValue) {
    m.cpu.r[0] = kData;
    run("ld_post_self");
    EXPECT_EQ(m.cpu.r[0], 0x44332211u);
}

TEST_F(MemoryTest, StoreOfItsOwnBaseStoresInitialValueThenWritesBack) {
    m.cpu.r[0] = kData;
    run("st_post_self");
    // The stored word is the base as it was before the update, so memory holds kData although r0
    // ends four higher.
    EXPECT_EQ(m.bus.peek32(kData), kData);
    EXPECT_EQ(m.cpu.r[0], kData + 4);
}

TEST_F(MemoryTest, NarrowAndMisalignedStoresWriteWhereTheBusExpects) {
    m.cpu.r[0] = kData;
    m.cpu.r[1] = 0xABCDEF12;
    run("st_byte");
    // Just the low byte of r1 is stored. At kData + 3 it replaces the top byte, turning 0x44332211
    // into 0x12332211.
    EXPECT_EQ(m.bus.peek32(kData), 0x12332211u);
    EXPECT_EQ(m.bus.log, (std::vector<BusAccess>{{'w', 1, kData + 3, 0x12}}));
    run("st_half_odd");
    // FlatBus logs the address exactly as it receives it and does no aligning, so kData here shows
    // that the interpreter cleared the low address bits itself. The value is likewise already
    // narrowed to 16 bits.
    EXPECT_EQ(m.bus.log, (std::vector<BusAccess>{{'w', 2, kData, 0xEF12}}));
    run("st_word_misaligned");
    EXPECT_EQ(m.bus.log, (std::vector<BusAccess>{{'w', 4, kData, 0xABCDEF12}}));
}

TEST_F(MemoryTest, LoadIntoPcClearsLowBitsAndKeepsState) {
    m.cpu.r[0] = kData;
    m.bus.poke32(kData, sym("halt") | 3);
    // A single step exposes the status of the load itself; a full run would carry on into the code
    // at halt.
    const Step s = step("ld_pc");
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
    // On ARMv4T a load into the PC does not switch to Thumb, even though bit 0 of the loaded word
    // is set.
    EXPECT_EQ(m.cpu.thumb, 0);
}

TEST_F(MemoryTest, SwapReadsThenWritesAndRotatesMisalignedWord) {
    m.cpu.r[0] = kData;
    m.cpu.r[1] = 0x12345678;
    run("swp_word");
    EXPECT_EQ(m.cpu.r[2], 0x44332211u);
    // The log is compared in order, so the read has to come before the write.
    EXPECT_EQ(m.bus.log, (std::vector<BusAccess>{{'r', 4, kData, 0x44332211}, {'w', 4, kData, 0x12345678}}));

    // The first swap overwrote this word, so it is restored before the misaligned case. There the
    // value read rotates right by 8 to 0x11443322, but the write still replaces the aligned word
    // without rotation.
    m.bus.poke32(kData, 0x44332211);
    m.cpu.r[0] = kData + 1;
    run("swp_word");
    EXPECT_EQ(m.cpu.r[2], 0x11443322u);
    EXPECT_EQ(m.bus.peek32(kData), 0x12345678u);

    m.bus.poke32(kData, 0x44332211);
    m.cpu.r[0] = kData + 1;
    run("swp_byte");
    EXPECT_EQ(m.cpu.r[2], 0x22u);
    // Only the byte at kData + 1 changes, from 0x22 to 0x78; the three bytes around it stay.
    EXPECT_EQ(m.bus.peek32(kData), 0x44337811u);
    EXPECT_EQ(m.bus.log, (std::vector<BusAccess>{{'r', 1, kData + 1, 0x22}, {'w', 1, kData + 1, 0x78}}));
}

// r1 is both source and destination, so its old value must be captured before the loaded word
// replaces it.
TEST_F(MemoryTest, SwapWithSameSourceAndDestinationStoresTheOldRegister) {
    m.cpu.r[0] = kData;
    m.cpu.r[1] = 0xCAFEF00D;
    run("swp_same");
    EXPECT_EQ(m.cpu.r[1], 0x44332211u);
    EXPECT_EQ(m.bus.peek32(kData), 0xCAFEF00Du);
}

// Fills twenty words so that word i holds 0xA0 + i. A loaded 0xA2 therefore came from kData + 8,
// and no word is zero.
class BlockTest : public CaseTest {
protected:
    void SetUp() override {
        CaseTest::SetUp();
        for (std::uint32_t i = 0; i < 20; ++i) m.bus.poke32(kData + 4 * i, 0xA0 + i);
    }
};

struct BlockLoadCase {
    const char* label;
    std::uint32_t r0;
    std::uint32_t r1, r2, r3;  // expected
    std::uint32_t r0_after;
};

void PrintTo(const BlockLoadCase& c, std::ostream* os) { *os << c.label; }

class BlockLoadTest : public BlockTest, public ::testing::WithParamInterface<BlockLoadCase> {};

TEST_P(BlockLoadTest, AddressingModes) {
    const BlockLoadCase& c = GetParam();
    m.cpu.r[0] = c.r0;
    // Zero marks r3 as untouched, since no word in the block holds it. Rows expecting 0 are those
    // whose list leaves r3 out.
    m.cpu.r[3] = 0;
    run(c.label);
    EXPECT_EQ(m.cpu.r[1], c.r1);
    EXPECT_EQ(m.cpu.r[2], c.r2);
    EXPECT_EQ(m.cpu.r[3], c.r3);
    EXPECT_EQ(m.cpu.r[0], c.r0_after);
}

// The lowest register takes the lowest address in every mode. For ldm_da_wb the base kData + 8
// with two registers covers kData + 4 and kData + 8, so r1 gets 0xA1, r2 gets 0xA2 and the base
// drops to kData.
const BlockLoadCase kBlockLoads[] = {
    {"ldm_ia", kData, 0xA0, 0xA1, 0xA2, kData},     {"ldm_ia_wb", kData, 0xA0, 0xA1, 0xA2, kData + 12},
    {"ldm_ib_wb", kData, 0xA1, 0xA2, 0, kData + 8}, {"ldm_da_wb", kData + 8, 0xA1, 0xA2, 0, kData},
    {"ldm_db_wb", kData + 8, 0xA0, 0xA1, 0, kData},
};
INSTANTIATE_TEST_SUITE_P(Modes, BlockLoadTest, ::testing::ValuesIn(kBlockLoads));

struct BlockStoreCase {
    const char* label;
    std::uint32_t r0;
    std::uint32_t first_address;  // where r1 lands; r2 follows at +4
    std::uint32_t r0_after;
};

void PrintTo(const BlockStoreCase& c, std::ostream* os) { *os << c.label; }

class BlockStoreTest : public BlockTest, public ::testing::WithParamInterface<BlockStoreCase> {};

TEST_P(BlockStoreTest, AddressingModes) {
    const BlockStoreCase& c = GetParam();
    m.cpu.r[0] = c.r0;
    m.cpu.r[1] = 0x1111;
    m.cpu.r[2] = 0x2222;
    run(c.label);
    // Comparing the whole log fixes the number and order of writes as well as their places. The
    // descending modes also write upwards, r1 first.
    EXPECT_EQ(m.bus.log,
              (std::vector<BusAccess>{{'w', 4, c.first_address, 0x1111}, {'w', 4, c.first_address + 4, 0x2222}}));
    EXPECT_EQ(m.cpu.r[0], c.r0_after);
}

const BlockStoreCase kBlockStores[] = {
    {"stm_ia_wb", kData, kData, kData + 8},
    {"stm_ib_wb", kData, kData + 4, kData + 8},
    {"stm_da_wb", kData + 8, kData + 4, kData},
    {"stm_db_wb", kData + 8, kData, kData},
};
INSTANTIATE_TEST_SUITE_P(Modes, BlockStoreTest, ::testing::ValuesIn(kBlockStores));

// In the first half the base r0 is the lowest register in the list and is stored unchanged. In the
// second the base is r1, behind r0, so the stored word is already the final kData + 8.
TEST_F(BlockTest, StoredBaseIsInitialWhenLowestElseFinal) {
    m.cpu.r[0] = kData;
    m.cpu.r[1] = 7;
    run("stm_base_first");
    EXPECT_EQ(m.bus.peek32(kData), kData);
    EXPECT_EQ(m.bus.peek32(kData + 4), 7u);
    EXPECT_EQ(m.cpu.r[0], kData + 8);

    m.cpu.r[0] = 5;
    m.cpu.r[1] = kData;
    run("stm_base_second");
    EXPECT_EQ(m.bus.peek32(kData), 5u);
    EXPECT_EQ(m.bus.peek32(kData + 4), kData + 8);
    EXPECT_EQ(m.cpu.r[1], kData + 8);
}

TEST_F(BlockTest, LoadWithBaseInListSkipsWriteback) {
    m.cpu.r[0] = kData;
    run("ldm_base_in_list");
    // The loaded word wins over writeback; an update applied afterwards would leave an address
    // here instead of 0xA0.
    EXPECT_EQ(m.cpu.r[0], 0xA0u);
    EXPECT_EQ(m.cpu.r[1], 0xA1u);
}

TEST_F(BlockTest, EmptyListLoadsPcAndMovesBaseBySixtyFour) {
    m.bus.poke32(kData, sym("halt"));
    m.cpu.r[0] = kData;
    Step s = step("ldm_empty_wb");
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
    // The base moves by 0x40, the size of sixteen registers, although only the PC is loaded.
    EXPECT_EQ(m.cpu.r[0], kData + 0x40);

    // The decrementing form starts at the top of the 64-byte block but loads from its bottom, so
    // it reuses the address already stored at kData.
    m.cpu.r[0] = kData + 0x40;
    s = step("ldm_empty_db");
    EXPECT_EQ(s.status, kExecBranched);
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
    EXPECT_EQ(m.cpu.r[0], kData);
}

TEST_F(BlockTest, EmptyListStoresPcAndMovesBaseBySixtyFour) {
    m.cpu.r[0] = kData + 0x40;
    run("stm_empty_db_wb");
    // One write only, at the lowest address of the block, holding the instruction's address plus
    // 12.
    EXPECT_EQ(m.bus.log, (std::vector<BusAccess>{{'w', 4, kData, sym("stm_empty_db_wb") + 12}}));
    EXPECT_EQ(m.cpu.r[0], kData);

    m.cpu.r[0] = kData;
    run("stm_empty_ia_wb");
    EXPECT_EQ(m.bus.log, (std::vector<BusAccess>{{'w', 4, kData, sym("stm_empty_ia_wb") + 12}}));
    EXPECT_EQ(m.cpu.r[0], kData + 0x40);
}

TEST_F(BlockTest, UserBankTransfersReachUserRegisters) {
    m.set_mode(armv4t::kModeSupervisor);
    m.cpu.r[0] = kData;
    m.cpu.r[13] = 0x5D;
    m.cpu.r[14] = 0x5E;
    run("ldm_user");
    // Slot 0 of the banks belongs to User mode. The transfer goes there and the live Supervisor
    // r13 and r14 keep their markers.
    EXPECT_EQ(m.cpu.bank_sp[0], 0xA0u);
    EXPECT_EQ(m.cpu.bank_lr[0], 0xA1u);
    EXPECT_EQ(m.cpu.r[13], 0x5Du);
    EXPECT_EQ(m.cpu.r[14], 0x5Eu);

    // set_mode rewrites only the mode bits and moves no registers, so the User slots are filled by
    // hand. Their values differ from the live r13 and r14, which makes a store from the wrong bank
    // visible.
    m.set_mode(armv4t::kModeIrq);
    m.cpu.bank_sp[0] = 0x1300;
    m.cpu.bank_lr[0] = 0x1400;
    run("stm_user");
    EXPECT_EQ(m.bus.peek32(kData), 0x1300u);
    EXPECT_EQ(m.bus.peek32(kData + 4), 0x1400u);

    // FIQ mode banks r8 to r12 as well, so the User copies live in user_r8_r12 while r holds the
    // FIQ ones.
    m.set_mode(armv4t::kModeFiq);
    m.cpu.r[8] = 0xF8;
    m.cpu.r[9] = 0xF9;
    m.cpu.user_r8_r12[0] = 0x808;
    m.cpu.user_r8_r12[1] = 0x909;
    run("stm_user_hi");
    EXPECT_EQ(m.bus.peek32(kData), 0x808u);
    EXPECT_EQ(m.bus.peek32(kData + 4), 0x909u);
    // The stores above overwrote these two words, so the load gets its distinct values back.
    m.bus.poke32(kData, 0xA0);
    m.bus.poke32(kData + 4, 0xA1);
    run("ldm_user_hi");
    EXPECT_EQ(m.cpu.user_r8_r12[0], 0xA0u);
    EXPECT_EQ(m.cpu.user_r8_r12[1], 0xA1u);
    EXPECT_EQ(m.cpu.r[8], 0xF8u);
    EXPECT_EQ(m.cpu.r[9], 0xF9u);

    // In System mode the live registers are the User registers.
    m.set_mode(armv4t::kModeSystem);
    run("ldm_user");
    EXPECT_EQ(m.cpu.r[13], 0xA0u);
    EXPECT_EQ(m.cpu.r[14], 0xA1u);
}

TEST_F(BlockTest, LoadOfPcWithUserBitIsExceptionReturn) {
    m.set_mode(armv4t::kModeSupervisor);
    m.cpu.r[0] = kData;
    m.bus.poke32(kData, 0x99);
    m.bus.poke32(kData + 4, sym("t_swi") | 1);
    m.cpu.spsr[3] = 0x8000003F;  // System, Thumb, N
    const Step s = step("ldm_pc_s");
    EXPECT_EQ(s.status, kExecExceptionReturn);
    EXPECT_EQ(m.cpu.r[1], 0x99u);
    EXPECT_EQ(m.cpu.mode(), armv4t::kModeSystem);
    EXPECT_EQ(m.cpu.thumb, 1);
    EXPECT_EQ(m.flags(), "Nzcv");
    // Thumb state is restored along with the SPSR, so bit 0 of the loaded address is dropped
    // rather than kept in the PC.
    EXPECT_EQ(m.cpu.r[15], sym("t_swi"));
    EXPECT_EQ(m.cpu.r[0], kData + 8);
}

// The write-back belongs to the instruction's addressing, before the CPSR
// comes back from the SPSR: the interrupted mode's SP is left as it was.
TEST_F(BlockTest, WritebackOfAnExceptionReturnStaysInTheModeItLeaves) {
    // LDMIA r13!, {r0, pc}^ in Supervisor mode returning to System mode.
    m.set_mode(armv4t::kModeSupervisor);
    m.cpu.r[13] = kData;
    m.cpu.bank_sp[0] = 0x03007F00;
    m.cpu.spsr[3] = 0x0000001F;
    m.bus.poke32(kData, 0x77);
    m.bus.poke32(kData + 4, sym("halt"));
    // Decoded from the raw word and executed directly, so the instruction is not fetched through
    // the bus or the PC.
    armv4t::DecodedInsn insn;
    armv4t::decode_arm(&insn, 0xE8FD8001, kProgramBase);
    std::uint32_t cycles = 0;
    EXPECT_EQ(armv4t::execute(m.cpu, m.bus, insn, &cycles), kExecExceptionReturn);
    EXPECT_EQ(m.cpu.mode(), armv4t::kModeSystem);
    EXPECT_EQ(m.cpu.r[0], 0x77u);
    EXPECT_EQ(m.cpu.r[15], sym("halt"));
    EXPECT_EQ(m.cpu.r[13], 0x03007F00u);     // System's SP as it was
    EXPECT_EQ(m.cpu.bank_sp[3], kData + 8);  // Supervisor's SP took the writeback
    EXPECT_EQ(cycles, 2u + 2u + 2u);         // n = 2 with the PC
}

TEST_F(BlockTest, LoadOfPcWithoutUserBitOnlyBranches) {
    // ARM state ignores both low bits of the loaded word.
    for (std::uint32_t low : {1u, 2u, 3u}) {
        m.set_mode(armv4t::kModeSupervisor);
        m.cpu.r[0] = kData;
        // The PC is the highest register in the list, so its word sits last, at kData + 4.
        m.bus.poke32(kData + 4, sym("halt") | low);
        const Step s = step("ldm_pc");
        EXPECT_EQ(s.status, kExecBranched) << low;
        EXPECT_EQ(m.cpu.mode(), armv4t::kModeSupervisor) << low;
        EXPECT_EQ(m.cpu.r[15], sym("halt")) << low;
        EXPECT_EQ(m.cpu.thumb, 0) << low;
    }
}

// LDM {.., pc}^: the PC is aligned for the state of the restored CPSR.
TEST_F(BlockTest, ExceptionReturnByLoadAlignsPcForTheRestoredState) {
    const struct {
        std::uint32_t mode;
        std::uint32_t spsr;
        const char* target;
        // pc_offset is what survives alignment: ARM state clears two bits, Thumb only bit 0. With
        // low_bits 3 a return to Thumb therefore lands at t_swi + 2.
        std::uint32_t low_bits, pc_offset, thumb;
    } cases[] = {
        {armv4t::kModeSupervisor, 0x0000001Fu, "halt", 3, 0, 0},
        {armv4t::kModeIrq, 0x00000010u, "halt", 2, 0, 0},
        {armv4t::kModeAbort, 0x0000003Fu, "t_swi", 3, 2, 1},
        {armv4t::kModeFiq, 0x0000003Fu, "t_swi", 1, 0, 1},
    };
    for (const auto& c : cases) {
        m.set_mode(c.mode);
        m.cpu.r[0] = kData;
        m.bus.poke32(kData + 4, sym(c.target) | c.low_bits);
        // The return reads the SPSR of the mode being left, so the value goes into that mode's
        // bank.
        m.cpu.spsr[armv4t::bank_of_mode(c.mode)] = c.spsr;
        const Step s = step("ldm_pc_s");
        const std::string row = std::string(c.target) + " | " + std::to_string(c.low_bits);
        EXPECT_EQ(s.status, kExecExceptionReturn) << row;
        EXPECT_EQ(m.cpu.packed_psr(), c.spsr) << row;
        EXPECT_EQ(m.cpu.thumb, c.thumb) << row;
        EXPECT_EQ(m.cpu.r[15], sym(c.target) + c.pc_offset) << row;
    }
}

TEST_F(BlockTest, StoredPcIsTwelveAhead) {
    m.cpu.r[0] = kData;
    m.cpu.r[1] = 1;
    run("stm_pc");
    // An ARM instruction normally reads the PC as its own address plus 8; a store of the PC writes
    // plus 12.
    EXPECT_EQ(m.bus.peek32(kData + 4), sym("stm_pc") + 12);
}

}  // namespace
}  // namespace interp_test
