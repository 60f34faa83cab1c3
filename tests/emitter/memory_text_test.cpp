// Texts of the memory and multiply lowerings where the generated-code form
// fixes an ARM7TDMI rule: block order and write-back, stored PC, unaligned
// loads, PC-relative bases, multiplier cycles.
#include <gtest/gtest.h>

#include <string>

#include "armv4t/decoder.h"
#include "armv4t/emitter/lowering.h"

namespace {

using namespace armv4t;

std::string text_of(std::uint32_t raw, std::uint32_t pc, bool thumb) {
    static const KnownFunctionMap none;
    DecodedInsn d;
    if (thumb) {
        decode_thumb(&d, raw, pc);
    } else {
        decode_arm(&d, raw, pc);
    }
    EmitterContext ctx;
    ctx.known_functions = &none;
    ctx.entry = pc;
    ctx.end = pc + 4;
    return lower_instruction(d, ctx, nullptr);
}

TEST(MemoryTextTest, PushOfFourRegistersAndLr) {
    // stmdb sp!, {r4-r7, lr} in work RAM; after the first, each access is
    // sequential unless it enters the cartridge from below.
    std::string expected =
        "    uint32_t _cyc_03000000 = 1u;\n"
        "    uint32_t _b_03000000 = g_cpu.R[13];\n"
        "    uint32_t _a_03000000 = _b_03000000 - 20u;\n"
        "    uint32_t _fb_03000000 = _b_03000000 - 20u;\n"
        "    uint32_t _lo_03000000 = _a_03000000;\n"
        "    uint32_t _ba_03000000 = 0u;\n";
    const char* regs[] = {"4", "5", "6", "7", "14"};
    for (int i = 0; i < 5; ++i) {
        expected += std::string("    _ba_03000000 += runtime_mem_cycles(_a_03000000 & ~3u, 4u, ") +
                    (i ? "(uint32_t)((_a_03000000 & ~3u) != 0x08000000u)" : "0u") + ");\n";
        if (i == 4) expected += "    _cyc_03000000 += _ba_03000000;\n";
        expected += std::string(
                        "    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x03000000u, "
                        "_a_03000000 & ~3u, g_cpu.R[") +
                    regs[i] + "], 4u);\n    bus_write_u32(_a_03000000 & ~3u, g_cpu.R[" + regs[i] +
                    "]);\n    _a_03000000 += 4u;\n";
    }
    expected += "    g_cpu.R[13] = _fb_03000000;\n    g_cpu.R[15] = 0x03000004u;\n    runtime_tick(_cyc_03000000);\n";
    const std::string text = text_of(0xE92D40F0u, 0x03000000u, false);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST(MemoryTextTest, RulePieces) {
    struct Row {
        std::uint32_t raw;
        std::uint32_t pc;
        bool thumb;
        const char* piece;
    };
    const Row rows[] = {
        // Start addresses of the four LDM forms with three registers.
        {0xE8910007u, 0x03000000u, false, "uint32_t _a_03000000 = _b_03000000;\n"},        // ldmia
        {0xE9910007u, 0x03000000u, false, "uint32_t _a_03000000 = _b_03000000 + 4u;\n"},   // ldmib
        {0xE8110007u, 0x03000000u, false, "uint32_t _a_03000000 = _b_03000000 - 8u;\n"},   // ldmda
        {0xE9110007u, 0x03000000u, false, "uint32_t _a_03000000 = _b_03000000 - 12u;\n"},  // ldmdb
        // stmia r1!, {r0, r1}: the base is not the lowest register, so the new base is stored.
        {0xE8A10003u, 0x03000000u, false, "bus_write_u32(_a_03000000 & ~3u, _fb_03000000);\n"},
        // stmia r1!, {r1, r2}: the base first: its value at entry.
        {0xE8A10006u, 0x03000000u, false, "bus_write_u32(_a_03000000 & ~3u, g_cpu.R[1]);\n"},
        // Empty lists move the base by 0x40.
        {0xE8B10000u, 0x03000000u, false, "uint32_t _fb_03000000 = _b_03000000 + 0x40u;\n"},
        {0xE8310000u, 0x03000000u, false, "uint32_t _a_03000000 = _b_03000000 - 0x3Cu;\n"},
        // pop {pc} checks the call-return stack; ldmia r1, {pc} does not.
        {0xE8BD8000u, 0x03000000u, false, "if (runtime_call_should_return(g_cpu.R[15])) return;\n"},
        // The stored PC of an ARM STM and STR.
        {0xE8818000u, 0x03000010u, false, "bus_write_u32(_a_03000010 & ~3u, 0x0300001Cu);\n"},
        {0xE581F000u, 0x03000010u, false, "bus_write_u32(_ea_03000010 & ~3u, 0x0300001Cu);\n"},
        // Thumb PC-relative load: the word-aligned pc.
        {0x4801u, 0x08000102u, true, "uint32_t _base_08000102 = 0x08000106u & ~3u;\n"},
        // ldr pc, [r0]: refill, tick and dispatch with bit 0 clear.
        {0xE590F000u, 0x03000000u, false,
         "    g_cpu.R[15] = _v_03000000 & ~1u;\n"
         "    _cyc_03000000 += runtime_refill_cycles(_v_03000000 & ~1u, 0u);\n"
         "    runtime_tick(_cyc_03000000);\n"
         "    CORVANTEL_TAIL_DISPATCH(_v_03000000 & ~1u);\n"},
        // ldr r1, [r1], #4: the loaded value wins over the write-back.
        {0xE4911004u, 0x03000000u, false, "if (1u != 1u) g_cpu.R[1] = _post_03000000;\n"},
        // Multiplier registers and rules: Thumb MUL counts the destination.
        {0x4348u, 0x03000000u, true, "uint32_t _mw_03000000 = runtime_mul_cycles(g_cpu.R[0], 1u, 0u);\n"},
        {0xE0230291u, 0x03000000u, false, "uint32_t _mw_03000000 = runtime_mul_cycles(g_cpu.R[2], 1u, 1u);\n"},
        {0xE0A10392u, 0x03000000u, false, "uint32_t _mw_03000000 = runtime_mul_cycles(g_cpu.R[3], 0u, 2u);\n"},
        // Multiplies in cartridge code gain only the next fetch from the
        // buffer: their internal cycles are never hidden.
        {0xE0000291u, 0x08000000u, false, "_cyc_08000000 += runtime_prefetch_adjust(0u, 0u, 0x08000000u, 0u);\n"},
    };
    for (const Row& r : rows) {
        const std::string text = text_of(r.raw, r.pc, r.thumb);
        EXPECT_NE(text.find(r.piece), std::string::npos) << std::hex << r.raw << "\n" << text;
    }
    EXPECT_EQ(text_of(0xE8918000u, 0x03000000u, false).find("runtime_call_should_return"), std::string::npos);
}

}  // namespace
