// The native-region form: the region's rewrite of single instructions, the
// refusals, and the regions the driver opens in a function.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/emitter/emit_function.h"
#include "armv4t/emitter/lowering.h"

namespace {

using namespace armv4t;

// Decodes one word in ARM state; the address matters because the emitted text is built from it.
DecodedInsn arm(std::uint32_t word, std::uint32_t pc) {
    DecodedInsn d;
    decode_arm(&d, word, pc);
    return d;
}

// Builds a context for a function spanning 0x08000000 to 0x08000100. The empty map is static
// because the context keeps only a pointer to it and is returned by value, so a plain local would
// leave that pointer dangling.
EmitterContext context(bool in_region) {
    static const KnownFunctionMap none;
    EmitterContext ctx;
    ctx.known_functions = &none;
    ctx.entry = 0x08000000u;
    ctx.end = 0x08000100u;
    ctx.in_native_region = in_region ? 1 : 0;
    return ctx;
}

// A conditional add, a store, a branch and bx lr must come out of emit_instruction exactly as
// lower_instruction writes them while in_native_region is 0. The branches count here too, although
// a region refuses them.
TEST(NativeRegionTest, OutsideARegionTheTextIsThePlainLowering) {
    for (const std::uint32_t w : {0x12810001u, 0xE5810000u, 0xEA000010u, 0xE12FFF1Eu}) {
        const DecodedInsn d = arm(w, 0x08000010u);
        EXPECT_EQ(emit_instruction(d, context(false), nullptr), lower_instruction(d, context(false), nullptr));
    }
}

TEST(NativeRegionTest, ConditionalAddRunsOnTheRegionCopy) {
    // addne r0, r1, #1 in the cartridge.
    const std::string text = emit_instruction(arm(0x12810001u, 0x08000010u), context(true), nullptr);
    EXPECT_EQ(text.find("runtime_should_yield"), std::string::npos);
    EXPECT_EQ(text.find("runtime_insn_fp"), std::string::npos);
    // Condition 0x1 (ne) is the top nibble of the word 0x12810001.
    EXPECT_NE(text.find("if (_region.cpu.arm_cond_passes(0x1u)) {\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    _region.runtime_tick(_cyc_08000010);\n"), std::string::npos) << text;
    // The fetch wait comes from the region's own table. Index 8 is the top byte of the instruction
    // address 0x08000010.
    EXPECT_NE(text.find("(uint32_t)_region.waits.s32[8]"), std::string::npos) << text;
    EXPECT_NE(text.find("g_cpu.R[15] = 0x08000014u;"), std::string::npos) << "g_cpu names the region's copy";
}

TEST(NativeRegionTest, StoreKeepsItsWriteAndLosesItsTrace) {
    const std::string text = emit_instruction(arm(0xE5810000u, 0x08000010u), context(true), nullptr);
    // The word store still clears the two low address bits, as the plain lowering does.
    EXPECT_NE(text.find("_region.bus_write_u32(_ea_08000010 & ~3u, g_cpu.R[0]);\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("runtime_trace_event"), std::string::npos) << text;
    // The range check gets the unmasked address and the width 4. If it refuses, the region commits
    // its state before the goto, so earlier results are not lost. The label prints the address
    // without a leading zero, unlike the eight-digit suffix of _ea_08000010.
    EXPECT_NE(text.find("if (!_region.memory_range(_ea_08000010, 4u, true)) { _region.commit(); goto "
                        "NR_REF_8000010; }\n"),
              std::string::npos)
        << text;
}

// Each word must be refused by an exception, not lowered in some reduced form. The first two are
// an ordinary add and load that are refused for having pc as destination.
TEST(NativeRegionTest, ShapesARegionCannotHold) {
    const std::uint32_t refused[] = {
        0xE281F001u,  // add pc, r1, #1
        0xE591F000u,  // ldr pc, [r1]
        0xEA000010u,  // b
        0xEB000010u,  // bl
        0xE12FFF1Eu,  // bx lr
        0xE8910003u,  // ldm
        0xE8810003u,  // stm
        0xE1010092u,  // swp
        0xE0000291u,  // mul
        0xE10F0000u,  // mrs
        0xE129F000u,  // msr
        0xEF000001u,  // swi
        0xE7F000F0u,  // undefined
    };
    for (const std::uint32_t w : refused) {
        // A plain try block is used since the message is compared as well as the type. ADD_FAILURE
        // is not fatal, so one accepted word does not hide the results for the words after it.
        try {
            emit_instruction(arm(w, 0x08000010u), context(true), nullptr);
            ADD_FAILURE() << std::hex << w << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Unsupported bounded native-region instruction") << std::hex << w;
        }
    }
    // Unconditional add r0, r1, #1 differs from the accepted addne only in its condition, so the
    // refusal here comes from its address being in the hook set. The context holds a pointer to
    // the set, which must stay alive through the call.
    AddressSet hooked = {0x08000010u};
    EmitterContext with_hook = context(true);
    with_hook.alu_immediate_hook_sites = &hooked;
    EXPECT_THROW(emit_instruction(arm(0xE2810001u, 0x08000010u), with_hook, nullptr), std::invalid_argument);
}

TEST(NativeRegionTest, RenamesWholeWordsOnly) {
    // A compare with rd 15 is allowed; its flags go through the region copy.
    const std::string text = emit_instruction(arm(0xE1500001u, 0x08000010u), context(true), nullptr);
    EXPECT_NE(text.find("_region.cpu.arm_set_nzcv_sub("), std::string::npos) << text;
    // The opening parenthesis is needed: without it the search would also match the start of
    // arm_set_nzcv_sub and the check would fail.
    EXPECT_EQ(text.find("_region.cpu.arm_set_nz("), std::string::npos);
}

// The fifteen words take 60 bytes. The first region covers 0x08000000 to 0x0800001F, which leaves
// three movs at 0x08000020 before the branch at 0x0800002C, one short of the minimum of four. The
// three movs after the branch fall short in the same way.
TEST(NativeRegionTest, DriverOpensRegionsOfFourToEightInstructions) {
    // Eleven movs, a branch, then three movs: one region of eight, none after.
    std::vector<std::uint32_t> words(11, 0xE3A00001u);
    words.push_back(0xEA000000u);
    words.insert(words.end(), 3, 0xE3A00002u);
    std::vector<std::uint8_t> code;
    for (const std::uint32_t w : words) {
        // Instruction words are stored low byte first, the order the emitter reads them back in.
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    FoundFunction fn;
    fn.entry = 0x08000000u;
    fn.end = 0x08000000u + static_cast<std::uint32_t>(code.size());
    const std::string body =
        emit_function_body(fn, code.data(), code.size(), 0x08000000u, nullptr, nullptr, nullptr, false, true);
    EXPECT_NE(body.find("runtime_native_region_begin(&_region,8u,0x08000000u,0u)"), std::string::npos);
    // The end label is named after the region's first instruction, again without the leading zero.
    EXPECT_NE(body.find("NR_END_8000000:;\n"), std::string::npos);
    EXPECT_EQ(body.find("runtime_native_region_begin(&_region,3u"), std::string::npos);
    EXPECT_EQ(body.find("0x08000020u,0u)"), std::string::npos) << "the ninth to eleventh are only three";
    EXPECT_NE(body.find("    {\n"), std::string::npos);
    // Only the last argument differs from the call above; with it false, no region guard may
    // appear in the body.
    const std::string off =
        emit_function_body(fn, code.data(), code.size(), 0x08000000u, nullptr, nullptr, nullptr, false, false);
    EXPECT_EQ(off.find("CORVANTEL_NATIVE_REGIONS"), std::string::npos);
}

}  // namespace
