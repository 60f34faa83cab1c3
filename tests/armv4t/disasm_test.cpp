// Disassembly lines: the fixed golden forms and every operand form.
#include <gtest/gtest.h>

#include "armv4t/decoder.h"
#include "armv4t/disasm.h"

namespace {

using armv4t::DecodedInsn;
using armv4t::OpKind;

// Decodes single words and compares the complete printed line, address and state letter included.
// line_of joins decoder and disassembler for the two table tests, so a failure there can come from
// either side. The later tests change records by hand instead, to reach values that decoding does
// not produce, and call the formatting functions directly. disassemble replaces the text in its
// output string, while format_shifter_operand adds to it.
std::string line_of(bool thumb, std::uint32_t word, std::uint32_t pc) {
    DecodedInsn d{};
    if (thumb) {
        armv4t::decode_thumb(&d, word, pc);
    } else {
        armv4t::decode_arm(&d, word, pc);
    }
    // The old text must be gone from the result; a disassemble that appended would fail every
    // table row.
    std::string out = "stale text";
    armv4t::disassemble(out, d);
    return out;
}

TEST(DisasmTest, GoldenLines) {
    struct Golden {
        bool thumb;
        std::uint32_t word;
        const char* line;
    };
    // The condition comes before the s, as in moveqs, and compares print their s too. Thumb PUSH
    // appears as the stm on r13 that its record describes. A bl.lo line shows target 0 because the
    // second half of a BL cannot give the destination by itself.
    const Golden cases[] = {
        {false, 0xE3A00001u, "08000000 A mov r0,#0x1"},
        {false, 0xE3B00001u, "08000000 A movs r0,#0x1"},
        {false, 0x03B00001u, "08000000 A moveqs r0,#0x1"},
        {false, 0xE0810102u, "08000000 A add r0,r1,r2,lsl #2"},
        {false, 0xE0810002u, "08000000 A add r0,r1,r2"},
        {false, 0xE1A00061u, "08000000 A mov r0,r1,rrx"},
        {false, 0xE1A00211u, "08000000 A mov r0,r1,lsl r2"},
        {false, 0xE3500001u, "08000000 A cmps r0,#0x1"},
        {false, 0xE4110004u, "08000000 A ldr r0,[r1],#-0x4"},
        {false, 0xE5B10004u, "08000000 A ldr r0,[r1,#0x4]!"},
        {false, 0xE5910000u, "08000000 A ldr r0,[r1]"},
        {false, 0xE7910102u, "08000000 A ldr r0,[r1,+r2]"},
        {false, 0xE92D4070u, "08000000 A stm r13!,{r4,r5,r6,r14}"},
        {true, 0xB510u, "08000000 T stm r13!,{r4,r14}"},
        {true, 0xF800u, "08000000 T bl.lo 0x00000000"},
        {true, 0xE800u, "08000000 T UND raw=0x0000e800"},
    };
    for (const Golden& g : cases) EXPECT_EQ(line_of(g.thumb, g.word, 0x08000000u), g.line);
}

TEST(DisasmTest, OperandFormsOfEveryKind) {
    struct Case {
        bool thumb;
        std::uint32_t word;
        std::uint32_t pc;
        const char* line;
    };
    // Branch targets count from the pc the core sees, 8 ahead in ARM state and 4 in Thumb:
    // 0x1B000000 at 0x100 has offset 0 and prints 0x108, while 0xD0FE has offset -4 and prints
    // 0x100. Rotated immediates print as their final value: 0x20F is 0x0F rotated right by 4,
    // giving 0xf0000000. Thumb words print in the ARM form of their record, so NEG becomes rsbs
    // with #0x0 and a shift by register becomes movs.
    const Case cases[] = {
        {false, 0xE8F00006u, 0x100, "00000100 A ldm r0!^,{r1,r2}"},  // ^ after !
        {false, 0xE8D00006u, 0x100, "00000100 A ldm r0^,{r1,r2}"},
        {false, 0xE1020091u, 0x100, "00000100 A swp raw=0xe1020091"},
        {false, 0xE1443095u, 0x100, "00000100 A swpb raw=0xe1443095"},
        {false, 0xE0810392u, 0x100, "00000100 A umull raw=0xe0810392"},
        {false, 0xE0F54796u, 0x100, "00000100 A smlals raw=0xe0f54796"},
        {false, 0xE0000291u, 0x100, "00000100 A mul r0,r1,r2"},
        {false, 0xE0203291u, 0x100, "00000100 A mla r0,r1,r2,r3"},
        {false, 0xE129F000u, 0x100, "00000100 A msr cpsr_cf,r0"},
        {false, 0xE160F001u, 0x100, "00000100 A msr spsr_,r1"},
        {false, 0xE36FF01Fu, 0x100, "00000100 A msr spsr_cxsf,#0x1f"},
        {false, 0xE328F20Fu, 0x100, "00000100 A msr cpsr_f,#0xf0000000"},
        {false, 0xE10F3000u, 0x100, "00000100 A mrs r3,cpsr"},
        {false, 0xE14F3000u, 0x100, "00000100 A mrs r3,spsr"},
        {false, 0xEF123456u, 0x100, "00000100 A swi #0x123456"},
        {false, 0xEAFFFFFEu, 0x100, "00000100 A b 0x00000100"},
        {false, 0x1B000000u, 0x100, "00000100 A blne 0x00000108"},
        {false, 0xE12FFF1Eu, 0x100, "00000100 A bx r14"},
        {false, 0xE1A00021u, 0x100, "00000100 A mov r0,r1,lsr #0"},  // LSR #32 as encoded
        {false, 0xE1A00041u, 0x100, "00000100 A mov r0,r1,asr #0"},
        {false, 0xE1A00F81u, 0x100, "00000100 A mov r0,r1,lsl #31"},
        {false, 0xE1A00371u, 0x100, "00000100 A mov r0,r1,ror r3"},
        {false, 0xE0510003u, 0x100, "00000100 A subs r0,r1,r3"},
        {false, 0xE1300001u, 0x100, "00000100 A teqs r0,r1"},
        {false, 0xE1F00001u, 0x100, "00000100 A mvns r0,r1"},
        {false, 0xE4910004u, 0x100, "00000100 A ldr r0,[r1],#0x4"},
        {false, 0xE5110000u, 0x100, "00000100 A ldr r0,[r1]"},  // #-0 prints nothing
        {false, 0xE7310102u, 0x100, "00000100 A ldr r0,[r1,-r2]!"},
        {false, 0xE6910002u, 0x100, "00000100 A ldr r0,[r1],+r2"},
        {false, 0xE1D100B2u, 0x100, "00000100 A ldrh r0,[r1,#0x2]"},
        {false, 0xE19100D2u, 0x100, "00000100 A ldrsb r0,[r1,+r2]"},
        {false, 0xE8900000u, 0x100, "00000100 A ldm r0,{}"},
        {false, 0xEE000000u, 0x100, "00000100 A UND raw=0xee000000"},
        {false, 0x3E000000u, 0x100, "00000100 A UNDcc raw=0x3e000000"},  // the head keeps the condition
        {true, 0xF000u, 0x100, "00000100 T bl.hi 0x00000104"},
        {true, 0x4770u, 0x100, "00000100 T bx r14"},
        {true, 0xD0FEu, 0x100, "00000100 T beq 0x00000100"},
        {true, 0xDF12u, 0x100, "00000100 T swi #0x12"},
        {true, 0x4248u, 0x100, "00000100 T rsbs r0,r1,#0x0"},
        {true, 0x4348u, 0x100, "00000100 T muls r0,r0,r1"},
        {true, 0x40A3u, 0x100, "00000100 T movs r3,r3,lsl r4"},
        {true, 0xA002u, 0x100, "00000100 T add r0,r15,#0x8"},
        {true, 0x5888u, 0x100, "00000100 T ldr r0,[r1,+r2]"},
        {true, 0x8848u, 0x100, "00000100 T ldrh r0,[r1,#0x2]"},
        {true, 0xBD10u, 0x100, "00000100 T ldm r13!,{r4,r15}"},
    };
    for (const Case& c : cases) EXPECT_EQ(line_of(c.thumb, c.word, c.pc), c.line) << std::hex << c.word;
}

TEST(DisasmTest, OutOfRangeConditionAndKind) {
    DecodedInsn d{};
    armv4t::decode_arm(&d, 0xE1A00001u, 0x20);
    // A condition field has four bits, so 16 can only be set by hand; it must print a placeholder
    // rather than index past the names.
    d.cond = 16;
    std::string out;
    EXPECT_EQ(armv4t::disassemble(out, d), "00000020 A mov?? r0,r1");
    d.cond = 14;
    // Kind 43 (msr) is the last one with a mnemonic, so 44 is the first value out of range.
    d.op = static_cast<OpKind>(44);
    EXPECT_EQ(armv4t::disassemble(out, d), "00000020 A ? raw=0xe1a00001");
    d.op = OpKind::UND;  // kind 0 without the flag
    EXPECT_EQ(armv4t::disassemble(out, d), "00000020 A UND raw=0xe1a00001");
    // The decoder is never meant to produce BLX, hence the hand-made record. raw still holds the
    // mov word, which shows that the operand text comes from the record's fields.
    d.op = OpKind::BLX;
    d.rm = 3;
    EXPECT_EQ(armv4t::disassemble(out, d), "00000020 A blx r3");

    // Condition 14 (always) adds no suffix, while 15 does print one, although the architecture has
    // no ordinary use for it.
    const char* const names[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                 "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};
    for (std::uint32_t c = 0; c < 16; ++c) EXPECT_STREQ(armv4t::cond_name(c), names[c]);
    EXPECT_STREQ(armv4t::cond_name(16), "??");
    EXPECT_STREQ(armv4t::cond_name(0x10E), "");  // only the low 8 bits count
    EXPECT_STREQ(armv4t::cond_name(0xFF), "??");
}

TEST(DisasmTest, ShifterOperandIsAppended) {
    armv4t::ShifterOperand op{};
    op.is_register = 1;
    op.reg.rm = 7;
    // Shift types run from 0 to 4 (rrx), so 9 has no name. The formatter prints a question mark in
    // its place and still adds the amount.
    op.reg.shift_type = 9;
    op.reg.shift_amount = 3;
    // The prefix must survive, since the shifter text is added to a line already begun.
    std::string out = "x=";
    armv4t::format_shifter_operand(out, op);
    EXPECT_EQ(out, "x=r7,? #3");
}

}  // namespace
