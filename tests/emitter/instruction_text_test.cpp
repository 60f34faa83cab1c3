// Whole texts of single instructions, spelled out from the generated-code
// form: the frame, the never and undefined forms, SWI, calls and the stub.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "armv4t/decoder.h"
#include "armv4t/emitter/lowering.h"

namespace {

using namespace armv4t;

// Pins the exact C text that lower_instruction produces for one instruction at a time. The helpers
// decode an opcode at a given address and build a context whose entry and end decide which branch
// targets count as local. Common forms are compared as whole strings, so the order of R15 writes,
// yield check, cycle charge and tail is fixed; the others are searched for telling pieces. The
// last tests cover the inputs that must throw and the cycle expressions by themselves.
DecodedInsn arm(std::uint32_t word, std::uint32_t pc) {
    DecodedInsn d;
    decode_arm(&d, word, pc);
    return d;
}

// The opcode is taken as 32 bits wide so that ARM and Thumb rows can share one table field.
DecodedInsn thumb(std::uint32_t half, std::uint32_t pc) {
    DecodedInsn d;
    decode_thumb(&d, half, pc);
    return d;
}

// The empty map is static because the returned context keeps a pointer to it. The map must live on
// after this function returns.
EmitterContext context(std::uint32_t entry, std::uint32_t end) {
    static const KnownFunctionMap none;
    EmitterContext ctx;
    ctx.known_functions = &none;
    ctx.entry = entry;
    ctx.end = end;
    return ctx;
}

// R15 is set before the yield check, so a yield returns with the pc at an instruction that has not
// yet run. The time is charged at the very end, after R15 has moved on. The index 8 is the top
// byte of the pc, and s32 is the wait for a sequential 32-bit fetch.
TEST(InstructionTextTest, AlwaysExecutedMoveInCartridge) {
    EXPECT_EQ(lower_instruction(arm(0xE3A00001u, 0x08000000u), context(0x08000000u, 0x08000004u), nullptr),
              "    g_cpu.R[15] = 0x08000000u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000000 = 1u + (uint32_t)g_runtime_waits.s32[8];\n"
              "    uint32_t _r_08000000;\n"
              "    _r_08000000 = 0x00000001u;\n"
              "    g_cpu.R[0] = _r_08000000;\n"
              "    g_cpu.R[15] = 0x08000004u;\n"
              "    runtime_tick(_cyc_08000000);\n");
}

// The cycle variable starts with the cost of a failed condition and is set again to the full cost
// inside the if. Both are 1u here, as a compare in work RAM needs no more than its fetch. The
// compare writes flags only, so no register is assigned.
TEST(InstructionTextTest, ConditionalCompareChargesFailThenFull) {
    // CMPLT r0, #0 in work RAM: condition 11 is written in lower case.
    EXPECT_EQ(lower_instruction(arm(0xB3500000u, 0x03000000u), context(0x03000000u, 0x03000004u), nullptr),
              "    g_cpu.R[15] = 0x03000000u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_03000000 = 1u;\n"
              "    if (arm_cond_passes(0xbu)) {\n"
              "        _cyc_03000000 = 1u;\n"
              "        uint32_t _rn_03000000 = g_cpu.R[0];\n"
              "        uint32_t _r_03000000;\n"
              "        _r_03000000 = _rn_03000000 - 0x00000000u;\n"
              "        arm_set_nzcv_sub(_rn_03000000, 0x00000000u, _r_03000000);\n"
              "    }\n"
              "    g_cpu.R[15] = 0x03000004u;\n"
              "    runtime_tick(_cyc_03000000);\n");
}

TEST(InstructionTextTest, NeverAndUndefinedForms) {
    // An instruction that never executes still costs its fetch and still moves R15 on. It has no
    // yield check and no condition test.
    EXPECT_EQ(lower_instruction(arm(0xF3A00001u, 0x08000000u), context(0x08000000u, 0x08000004u), nullptr),
              "    /* cond NV: never executes */\n"
              "    g_cpu.R[15] = 0x08000000u;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    g_cpu.R[15] = 0x08000004u;\n"
              "    runtime_tick(1u + (uint32_t)g_runtime_waits.s32[8]);\n");
    const DecodedInsn und = arm(0xE7F000F0u, 0x08000100u);
    ASSERT_TRUE(und.undefined);
    // Starts as true so that the final check proves lower_instruction clears it: an undefined
    // instruction is a handled form and does not count as unimplemented.
    bool unimplemented = true;
    EXPECT_EQ(lower_instruction(und, context(0x08000100u, 0x08000104u), &unimplemented),
              "    /* undefined instruction at 0x8000100 */\n"
              "    runtime_unimplemented_op(\"undefined\", 0x08000100u);\n"
              "    return;\n");
    EXPECT_FALSE(unimplemented);
}

TEST(InstructionTextTest, SwiChargesOnlyTheFailCycleItself) {
    // R15 already holds the return address, 0x03000004, when the SWI tail is reached. That tail
    // returns in flat_runtime.h, so the usual closing lines after it do not run there.
    EXPECT_EQ(lower_instruction(arm(0xEF000005u, 0x03000000u), context(0x03000000u, 0x03000004u), nullptr),
              "    g_cpu.R[15] = 0x03000000u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_03000000 = 1u;\n"
              "    g_cpu.R[15] = 0x03000004u;\n"
              "    CORVANTEL_TAIL_SWI(0x00000005u);\n"
              "    g_cpu.R[15] = 0x03000004u;\n"
              "    runtime_tick(_cyc_03000000);\n");
}

TEST(InstructionTextTest, ArmCallOutOfTheFunction) {
    // BL 0x08000400 from 0x08000100, the function being that one instruction.
    EXPECT_EQ(lower_instruction(arm(0xEB0000BEu, 0x08000100u), context(0x08000100u, 0x08000104u), nullptr),
              "    g_cpu.R[15] = 0x08000100u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    uint32_t _cyc_08000100 = 3u + (uint32_t)g_runtime_waits.s32[8];\n"
              "    g_cpu.R[14] = 0x08000104u;\n"
              "    g_cpu.R[15] = 0x08000400u;\n"
              "    _cyc_08000100 += (uint32_t)g_runtime_waits.n32[8] + (uint32_t)g_runtime_waits.s32[8];\n"
              "    runtime_call_push_return(0x08000104u);\n"
              "    runtime_tick(_cyc_08000100);\n"
              "    _cyc_08000100 = 0u;\n"
              "    runtime_dispatch(0x08000400u);\n"
              "    if (g_cpu.R[15] != 0x08000104u) { runtime_call_cancel_return(0x08000104u); return; }\n"
              "    g_cpu.R[15] = 0x08000104u;\n"
              "    runtime_tick(_cyc_08000100);\n");
}

TEST(InstructionTextTest, BranchTargetsAndRefills) {
    struct Row {
        std::uint32_t word;
        std::uint32_t pc;
        bool is_thumb;
        const char* expected_piece;  // must appear
        const char* absent_piece;    // must not appear
    };
    // The 2u refill is two word fetches from region 6 with one extra cycle each. Thumb fetches
    // halfwords, which carry no extra there, so its row must add nothing.
    const Row rows[] = {
        // B to itself at the entry: not local, returns with R15 at the entry.
        {0xEAFFFFFEu, 0x08000000u, false, "    return;\n", "goto"},
        // B into VRAM (ARM): refill 2u; Thumb B there: no refill.
        {0xEA000000u, 0x05FFFFF8u, false, "    _cyc_05FFFFF8 += 2u;\n", "goto"},
        {0xE000u, 0x05FFFFFCu, true, "CORVANTEL_TAIL_DISPATCH(0x06000000u);\n", "_cyc_05FFFFFC +="},
        // BL to the next instruction only sets LR and R15.
        {0xEBFFFFFFu, 0x08000000u, false, "    g_cpu.R[15] = 0x08000004u;\n", "runtime_call_push_return"},
        // BX LR checks the call-return stack before dispatching.
        {0xE12FFF1Eu, 0x08000000u, false, "if (runtime_call_should_return(g_cpu.R[15])) return;\n", "goto"},
        // BX R15 reads the pipelined pc.
        {0xE12FFF1Fu, 0x08000000u, false, "uint32_t _bxt_08000000 = 0x08000008u;\n", "should_return"},
    };
    for (const Row& r : rows) {
        const DecodedInsn d = r.is_thumb ? thumb(r.word, r.pc) : arm(r.word, r.pc);
        // The range holds just the one instruction, so every other target lies outside the
        // function and no row may produce a goto.
        const std::string text = lower_instruction(d, context(r.pc, r.pc + (r.is_thumb ? 2 : 4)), nullptr);
        EXPECT_NE(text.find(r.expected_piece), std::string::npos) << std::hex << r.word << "\n" << text;
        EXPECT_EQ(text.find(r.absent_piece), std::string::npos) << std::hex << r.word << "\n" << text;
    }
}

TEST(InstructionTextTest, BackwardBranchInTheMainRangeIsALocalGoto) {
    // BNE back to 0x08000000 from 0x08000008; the idle site adds its hook.
    AddressSet idle = {0x08000008u};
    AddressSet labels = {0x08000000u};
    EmitterContext ctx = context(0x08000000u, 0x0800000Cu);
    ctx.idle_backedge_sites = &idle;
    ctx.labels = &labels;
    // The offset is -4 words: 0x08000008 + 8 - 16 = 0x08000000. The taken path charges its own
    // time before the goto, because it never reaches the closing tick. When the condition fails,
    // only that closing tick runs, with the failed cost.
    const std::string text = lower_instruction(arm(0x1AFFFFFCu, 0x08000008u), ctx, nullptr);
    EXPECT_NE(
        text.find("    if (arm_cond_passes(0x1u)) {\n"
                  "        _cyc_08000008 = 3u + (uint32_t)g_runtime_waits.s32[8];\n"
                  "        g_cpu.R[15] = 0x08000000u;\n"
                  "        _cyc_08000008 += (uint32_t)g_runtime_waits.n32[8] + (uint32_t)g_runtime_waits.s32[8];\n"
                  "        if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000008u, "
                  "0x08000000u, 0u, 0u);\n"
                  "        runtime_tick(_cyc_08000008);\n"
                  "        runtime_idle_backedge(0x08000000u);\n"
                  "        goto L_08000000;\n"
                  "    }\n"
                  "    g_cpu.R[15] = 0x0800000Cu;\n"
                  "    runtime_tick(_cyc_08000008);\n"),
        std::string::npos)
        << text;
}

TEST(InstructionTextTest, BlxGetsTheStubAndSetsTheFlag) {
    DecodedInsn d = arm(0xE1A00000u, 0x08000000u);
    // ARMv4T has no BLX, so a harmless mov is decoded and its kind overwritten to reach this path.
    d.op = OpKind::BLX;
    bool unimplemented = false;
    const std::string text = lower_instruction(d, context(0x08000000u, 0x08000004u), &unimplemented);
    EXPECT_NE(text.find("    runtime_unimplemented_op(\"blx\", 0x08000000u);\n    return;\n"), std::string::npos);
    EXPECT_TRUE(unimplemented);
    // The flag is written on every call, so an ordinary instruction resets it. A caller that wants
    // a total has to collect it after each one.
    lower_instruction(arm(0xE1A00000u, 0x08000000u), context(0x08000000u, 0x08000004u), &unimplemented);
    EXPECT_FALSE(unimplemented);
}

TEST(InstructionTextTest, RamViewPreconditionsThrow) {
    EmitterContext ctx = context(0x03000000u, 0x03000100u);
    // Setting pc_base turns on the RAM view, which has preconditions on the address. The VRAM
    // context below agrees with its pc, so that refusal is due to the region and not to a
    // mismatch.
    ctx.pc_base = "_ram_base";
    EXPECT_NO_THROW(lower_instruction(arm(0xE3A00001u, 0x03000010u), ctx, nullptr));
    EXPECT_THROW(lower_instruction(arm(0xE3A00001u, 0x02000010u), ctx, nullptr), std::invalid_argument);
    EmitterContext vram = context(0x06000000u, 0x06000100u);
    vram.pc_base = "_ram_base";
    EXPECT_THROW(lower_instruction(arm(0xE3A00001u, 0x06000010u), vram, nullptr), std::invalid_argument);
    ctx.live_immediate = 1;
    EXPECT_NO_THROW(lower_instruction(arm(0xE2810004u, 0x03000010u), ctx, nullptr));  // add r0, r1, #4
    // With live_immediate set, an unconditional mov or add with an immediate operand, no flag
    // update and no use of the pc is accepted. Each word here breaks one of those conditions.
    const std::uint32_t refused[] = {
        0x13A00001u,  // conditional
        0xE3B00001u,  // S bit
        0xE1A00001u,  // register operand
        0xE28F0004u,  // add from PC
        0xE3A0F001u,  // mov to PC
        0xE2410004u,  // sub
    };
    for (const std::uint32_t w : refused) {
        EXPECT_THROW(lower_instruction(arm(w, 0x03000010u), ctx, nullptr), std::invalid_argument) << std::hex << w;
    }
}

TEST(InstructionTextTest, CycleExpressionFoldsLiteralTerms) {
    const EmitterContext ctx = context(0, 0);
    // The arguments after the pc choose the wait table: 16-bit or 32-bit first, then sequential or
    // not. Waits known in advance fold into the number, so a 32-bit fetch from region 6 gives 1 +
    // 1 = "2u". Cartridge waits can change at run time and stay as a table read.
    EXPECT_EQ(instruction_cycles(1, 0x03000000u, false, true, ctx), "1u");
    EXPECT_EQ(instruction_cycles(2, 0x03000000u, false, true, ctx), "2u");
    EXPECT_EQ(instruction_cycles(1, 0x06000000u, false, false, ctx), "2u");
    EXPECT_EQ(instruction_cycles(1, 0x08000000u, false, true, ctx), "1u + (uint32_t)g_runtime_waits.s32[8]");
    EXPECT_EQ(instruction_cycles(3, 0x08000000u, true, false, ctx), "3u + (uint32_t)g_runtime_waits.n16[8]");
    EmitterContext ram = context(0x03000000u, 0);
    ram.pc_base = "_ram_base";
    // In the RAM view the region is known only at run time, so the table index comes from
    // _ram_base, masked to 0 to 15. The wait term stays even for a pc at 0x03000000, which folds
    // to "1u" without a base.
    EXPECT_EQ(instruction_cycles(1, 0x03000000u, true, true, ram),
              "1u + (uint32_t)g_runtime_waits.s16[(_ram_base >> 24) & 15u]");
}

}  // namespace
