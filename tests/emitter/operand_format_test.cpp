// The literal, name and cycle-term spellings every lowering shares.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "armv4t/decoder.h"
#include "armv4t/emitter/emitter_context.h"

namespace {

using namespace armv4t;

// Setting pc_base makes address literals relative to a variable of that name in the generated
// code, with entry as the zero point.
EmitterContext ram_view_context(std::uint32_t entry) {
    EmitterContext ctx;
    ctx.entry = entry;
    ctx.pc_base = "_ram_base";
    return ctx;
}

TEST(OperandFormatTest, LiteralsAndNamesKeepEightDigits) {
    EXPECT_EQ(hex_literal(0), "0x00000000u");
    EXPECT_EQ(hex_literal(0x08000124u), "0x08000124u");
    EXPECT_EQ(pc_suffix(0x08000124u), "_08000124");
    // The argument has seven hex digits and the name is padded to eight. The next case fixes
    // upper-case digits.
    EXPECT_EQ(cycle_var(0x3000060u), "_cyc_03000060");
    EXPECT_EQ(cycle_var(0xFFFFFFFFu), "_cyc_FFFFFFFF");
}

TEST(OperandFormatTest, AddressLiteralIsAbsoluteOrRelativeToTheRunTimeBase) {
    EmitterContext plain;
    plain.entry = 0x03000100u;
    EXPECT_EQ(address_literal(0x03000124u, plain), "0x03000124u");
    const EmitterContext ram = ram_view_context(0x03000100u);
    // 0x03000124 minus the entry 0x03000100 gives 0x24.
    EXPECT_EQ(address_literal(0x03000124u, ram), "(_ram_base + 0x00000024u)");
    // An address four bytes before the entry gives minus 4, written as 0xFFFFFFFC. The unsigned
    // addition in the generated code wraps, so it still lands on the right address.
    EXPECT_EQ(address_literal(0x030000FCu, ram), "(_ram_base + 0xFFFFFFFCu)");
}

// Register 15 becomes a literal fixed at generation time: the instruction address plus 8 in ARM
// state, plus 4 in Thumb state. Other registers, 14 included, are read from g_cpu at run time.
TEST(OperandFormatTest, RegisterFifteenReadsThePipelinedPc) {
    EmitterContext ctx;
    EXPECT_EQ(register_operand(15, 0x08000100u, false, ctx), "0x08000108u");
    EXPECT_EQ(register_operand(15, 0x08000100u, true, ctx), "0x08000104u");
    EXPECT_EQ(register_operand(3, 0x08000100u, false, ctx), "g_cpu.R[3]");
    EXPECT_EQ(register_operand(14, 0x08000100u, true, ctx), "g_cpu.R[14]");
}

// Regions with configurable waits become a table lookup indexed by the top address byte, so
// 0x0D123456 reads entry 13. The others become constants: a word in 0x05 or 0x06 costs one extra
// cycle because it takes two halfword transfers. Addresses from 0x10000000 up give 0u, as their
// top byte would index beyond entry 15.
TEST(OperandFormatTest, WaitStateTermsByRegionWidthAndOrder) {
    struct Row {
        std::uint32_t address;
        bool halfword;
        bool sequential;
        const char* text;
    };
    const Row rows[] = {
        {0x06000000u, false, false, "1u"},
        {0x06000000u, true, false, "0u"},
        {0x05000000u, false, true, "1u"},
        {0x0E000000u, false, true, "(uint32_t)g_runtime_waits.s32[14]"},
        {0x08000000u, true, false, "(uint32_t)g_runtime_waits.n16[8]"},
        {0x0D123456u, true, true, "(uint32_t)g_runtime_waits.s16[13]"},
        {0x02000000u, false, false, "(uint32_t)g_runtime_waits.n32[2]"},
        {0x10000000u, false, false, "0u"},
        {0xFFFFFFFFu, true, true, "0u"},
        {0x03000000u, false, false, "0u"},
        {0x00000000u, false, false, "0u"},
        {0x07000000u, false, false, "0u"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(wait_state_term(r.address, r.halfword, r.sequential), r.text) << std::hex << r.address;
    }
}

TEST(OperandFormatTest, PrefetchCorrectionOnlyForCartridgeCode) {
    EmitterContext ctx;
    DecodedInsn insn;
    insn.address = 0x080000E0u;
    EXPECT_EQ(prefetch_adjust_line(insn, "C", "A", "    ", ctx),
              "    _cyc_080000E0 += runtime_prefetch_adjust(C, A, 0x080000E0u, 0u);\n");
    // The same address in Thumb state changes only the last argument, from 0u to 1u.
    insn.thumb = 1;
    EXPECT_EQ(prefetch_adjust_line(insn, "C", "A", "        ", ctx),
              "        _cyc_080000E0 += runtime_prefetch_adjust(C, A, 0x080000E0u, 1u);\n");
    // 0x07FFFFFE is the last halfword below the cartridge and 0x0E000000 the first address after
    // it, so both edges of the range are covered. Elsewhere the result is an empty string, which
    // callers can append without a test.
    for (const std::uint32_t address : {0x03000000u, 0x0E000000u, 0x02000000u, 0x07FFFFFEu}) {
        insn.address = address;
        EXPECT_EQ(prefetch_adjust_line(insn, "C", "A", "    ", ctx), "") << std::hex << address;
    }
}

// A swap reads and then writes the same address. The access cost is computed once and doubled,
// while the prefetch correction is emitted as two separate calls, one for each access.
TEST(OperandFormatTest, SwapChargesTheAccessTwice) {
    EmitterContext ctx;
    DecodedInsn insn;
    insn.address = 0x080000E0u;
    std::ostringstream word;
    swap_cycle_charge(word, "    ", insn, ctx, "_a_080000E0", 4);
    EXPECT_EQ(word.str(),
              "    uint32_t _sa_080000E0 = runtime_mem_cycles(_a_080000E0 & ~3u, 4u, 0u);\n"
              "    _cyc_080000E0 += 2u * _sa_080000E0;\n"
              "    _cyc_080000E0 += runtime_prefetch_adjust(_sa_080000E0, _a_080000E0, 0x080000E0u, 0u);\n"
              "    _cyc_080000E0 += runtime_prefetch_adjust(_sa_080000E0, _a_080000E0, 0x080000E0u, 0u);\n");
    // Work RAM code gets no prefetch lines. A byte swap also uses the address unmasked, where the
    // word form clears the two low bits.
    insn.address = 0x03000010u;
    std::ostringstream byte;
    swap_cycle_charge(byte, "  ", insn, ctx, "_a_03000010", 1);
    EXPECT_EQ(byte.str(),
              "  uint32_t _sa_03000010 = runtime_mem_cycles(_a_03000010, 1u, 0u);\n"
              "  _cyc_03000010 += 2u * _sa_03000010;\n");
}

// The target's bit 0 selects the state, so it is passed on as the Thumb flag and cleared from the
// address.
TEST(OperandFormatTest, RefillLine) {
    EXPECT_EQ(refill_line(0x08000010u, "_bxt_08000010 & ~1u", "_bxt_08000010 & 1u", "    "),
              "    _cyc_08000010 += runtime_refill_cycles(_bxt_08000010 & ~1u, _bxt_08000010 & 1u);\n");
}

TEST(OperandFormatTest, AppendfTakesLongPiecesWhole) {
    std::string out = "x";
    const std::string long_piece(700, 'q');
    appendf(out, "%s|%d", long_piece.c_str(), 42);
    EXPECT_EQ(out, "x" + long_piece + "|42");
    std::string exact;
    // 511 characters and the terminator make exactly 512 bytes, and 512 characters make 513. The
    // pair catches a character lost where formatted text just fits or just overflows a buffer of
    // that size. The second append also shows that existing text is kept.
    const std::string edge(511, 'e');
    appendf(exact, "%s", edge.c_str());
    EXPECT_EQ(exact, edge);
    const std::string over(512, 'o');
    appendf(exact, "%s", over.c_str());
    EXPECT_EQ(exact, edge + over);
}

}  // namespace
