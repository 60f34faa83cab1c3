// The frame of a whole emitted function: resume switch, entry lines,
// labels, braces, fall-through tails, and the refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/disasm.h"
#include "armv4t/emitter/emit_function.h"
#include "armv4t/emitter/lowering.h"

namespace {

using namespace armv4t;

// Builds small Thumb and ARM functions from raw opcodes, emits each one as C text and compares
// strings; no emitted code is compiled or run here. The tests fill a FoundFunction by hand (entry,
// end, mode, resume points, extra ranges) and pass it with the bytes and their base address to
// emit_function_body. The first test compares the whole body, and the others look for pieces and
// for their order. A true final argument turns on quiet runs, a fast copy placed ahead of the
// ordinary code. The byte helpers write opcodes low byte first, so 0x2001 becomes 01 20.
std::vector<std::uint8_t> halfwords(std::initializer_list<std::uint16_t> hs) {
    std::vector<std::uint8_t> b;
    for (const std::uint16_t h : hs) {
        b.push_back(static_cast<std::uint8_t>(h));
        b.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return b;
}

// ARM counterpart of halfwords: four bytes per opcode, lowest first, so 0xE3A00001 becomes 01 00
// A0 E3. The size of the result gives the tests their function length.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> ws) {
    std::vector<std::uint8_t> b;
    for (const std::uint32_t w : ws) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return b;
}

// Rebuilds the text expected for one Thumb instruction inside a function with labels: address and
// disassembly in a comment, then the lowered lines in their own braces. It calls the same
// lower_instruction as the emitter, so a test using it checks the frame around the instructions
// and not their lowering.
std::string instruction_block(std::uint16_t half, std::uint32_t pc, const EmitterContext& ctx) {
    DecodedInsn d;
    decode_thumb(&d, half, pc);
    std::string dis;
    disassemble(dis, d);
    char comment[64];
    std::snprintf(comment, sizeof comment, "    /* %08X  ", pc);
    return comment + dis + " */\n    {\n" + lower_instruction(d, ctx, nullptr) + "    }\n";
}

TEST(FunctionFrameTest, SelfHealThumbFrame) {
    const auto code = halfwords({0x2001, 0x3002, 0x1C01});  // movs r0,#1; adds r0,#2; adds r1,r0,#0
    FoundFunction fn;
    fn.entry = 0x08001234u;
    fn.thumb = 1;
    fn.end = 0x0800123Au;
    // Both later instructions are resume points, so each needs a switch case and a label. The
    // entry is not one, and the expected text gives it neither.
    fn.resume_points = {0x08001236u, 0x08001238u};
    // A key packs address and mode into one number: the pc shifted left by one, with the low bit
    // set for Thumb. The 64-bit literal keeps the top address bit from being lost in the shift.
    const KeySet hookable = {(0x08001234ull << 1) | 1u};
    const std::string body =
        emit_function_body(fn, code.data(), code.size(), 0x08001234u, nullptr, nullptr, &hookable, false, false);

    // The context holds only pointers to this map and to the label set, so both must outlive the
    // instruction_block calls below.
    KnownFunctionMap none;
    AddressSet labels = {0x08001236u, 0x08001238u};
    EmitterContext ctx;
    ctx.known_functions = &none;
    ctx.entry = fn.entry;
    ctx.end = fn.end;
    ctx.thumb = 1;
    ctx.labels = &labels;
    // The order of the frame matters. The resume switch comes first and clears g_runtime_resume_pc
    // before it jumps, so a stale value cannot redirect the next call. Its gotos also pass over
    // the two entry hooks, which therefore run on a normal entry and not on a resume. Zero means
    // no resume is pending.
    const std::string expected = std::string("    if (g_runtime_resume_pc) {\n") +
                                 "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n"
                                 "        switch (_resume) {\n"
                                 "        case 0x08001236u: goto L_08001236;\n"
                                 "        case 0x08001238u: goto L_08001238;\n"
                                 "        default: break;\n"
                                 "        }\n    }\n"
                                 "    if (gba_mod_function_entry(0x08001234u, 1u, &g_cpu)) return;\n"
                                 "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08001234u);\n" +
                                 instruction_block(0x2001, 0x08001234u, ctx) + "L_08001236:\n" +
                                 instruction_block(0x3002, 0x08001236u, ctx) + "L_08001238:\n" +
                                 instruction_block(0x1C01, 0x08001238u, ctx) +
                                 "    /* fall-through to 0x0800123A */\n"
                                 "    g_cpu.R[15] = 0x0800123Au;\n"
                                 "    CORVANTEL_TAIL_DISPATCH(0x0800123Au);\n";
    EXPECT_EQ(body, expected);
}

// Quiet runs: which instructions a run takes, where its check and its one
// charge stand, and that the ordinary code of every instruction still
// follows (a goto to any label lands in it).
TEST(FunctionFrameTest, QuietRunsCoverPlainDataInstructionsOnly) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> code;
        std::uint32_t entry;
        bool thumb;
        // An empty list asserts that the code yields no run at all.
        std::vector<std::string> checks;  // one line per run, in order
    };
    // A check adds up the cycles of every member but the last. In the first case six instructions
    // join, 0x08000100 to 0x0800010A, and the sum stops at _cyc_08000108. The second argument is
    // 1u for the run that holds a store and 0u for those without a memory access. An instruction
    // left alone between two splits gets no check, as with the leading movs of the ldrsh case.
    const std::vector<Case> cases = {
        // movs r0,#1; adds r0,#2; str r0,[r1]; lsls r2,r0,#3; eors r2,r0; cmp r2,#4; bx lr
        {"a store joins the run, bx ends it", halfwords({0x2001, 0x3002, 0x6008, 0x00C2, 0x4042, 0x2A04, 0x4770}),
         0x08000100u, true,
         {"    if (runtime_emitted_quiet_run(_cyc_08000100 + _cyc_08000102 + _cyc_08000104 + _cyc_08000106 + "
          "_cyc_08000108, 1u)) {\n"}},
        // ldrsh r0,[r1,r2] (its width depends on the address) splits: movs alone, then adds, adds
        {"ldrsh splits", halfwords({0x2001, 0x5E88, 0x3001, 0x3001}), 0x08000200u, true,
         {"    if (runtime_emitted_quiet_run(_cyc_08000204, 0u)) {\n"}},
        // ldr r0,[pc,#4] reads the cartridge: movs, then the literal load alone, then adds, adds
        {"a literal load splits", halfwords({0x2001, 0x4801, 0x3001, 0x3001}), 0x08000280u, true,
         {"    if (runtime_emitted_quiet_run(_cyc_08000284, 0u)) {\n"}},
        // movs r0,#1; bl (two halves); adds: the call halves are no members
        {"call halves are no members", halfwords({0x2001, 0xF000, 0xF801, 0x3001}), 0x08000300u, true, {}},
        // mov r0,#1; addeq r0,r0,#1; add r1,r0,#2; add r2,r1,#3; mov pc,lr
        {"arm: a condition splits, a pc write ends",
         words({0xE3A00001u, 0x02800001u, 0xE2801002u, 0xE2812003u, 0xE1A0F00Eu}), 0x08000400u, false,
         {"    if (runtime_emitted_quiet_run(_cyc_08000408, 0u)) {\n"}},
        // the BIOS region lies below the spell's reach
        {"bios code has no runs", words({0xE3A00001u, 0xE2800001u}), 0x00000100u, false, {}},
    };
    for (const Case& c : cases) {
        FoundFunction fn;
        fn.entry = c.entry;
        fn.thumb = c.thumb ? 1 : 0;
        fn.end = c.entry + static_cast<std::uint32_t>(c.code.size());
        // Without the final argument the emitter must leave quiet runs out, so callers that do not
        // ask for them see no change in their text.
        const std::string plain =
            emit_function_body(fn, c.code.data(), c.code.size(), c.entry, nullptr, nullptr, nullptr, false, false);
        EXPECT_EQ(plain.find("quiet_run"), std::string::npos) << c.name;
        const std::string body = emit_function_body(fn, c.code.data(), c.code.size(), c.entry, nullptr, nullptr,
                                                    nullptr, false, false, true);
        // Each search starts behind the previous match, so the checks must appear in the listed
        // order.
        std::size_t at = 0;
        for (const std::string& check : c.checks) {
            const std::size_t found = body.find(check, at);
            ASSERT_NE(found, std::string::npos) << c.name << ": " << check << body;
            at = found + check.size();
        }
        // Counting every call catches runs beyond the listed ones, which the ordered search above
        // would pass over.
        std::size_t runs = 0;
        for (std::size_t p = body.find("runtime_emitted_quiet_run("); p != std::string::npos;
             p = body.find("runtime_emitted_quiet_run(", p + 1))
            ++runs;
        EXPECT_EQ(runs, c.checks.size()) << c.name << "\n" << body;
        // Every instruction's ordinary code is still there, each exactly once.
        std::size_t pos = 0;
        // The step is the instruction size, 2 bytes in Thumb and 4 in ARM. The address comment
        // marks ordinary code only, since a run does not repeat it, and a search starting at the
        // last match also proves ascending order.
        for (std::uint32_t pc = c.entry; pc < fn.end; pc += c.thumb ? 2u : 4u) {
            char comment[32];
            std::snprintf(comment, sizeof comment, "    /* %08X  ", pc);
            const std::size_t found = body.find(comment, pos);
            ASSERT_NE(found, std::string::npos) << c.name << ": " << comment;
            EXPECT_EQ(body.find(comment, found + 1), std::string::npos) << c.name << ": " << comment;
            pos = found;
        }
    }
}

TEST(FunctionFrameTest, QuietRunChargesTheSumOnceAndJumpsPastTheOrdinaryCode) {
    // movs r0,#1; adds r0,#2; lsls r1,r0,#3, then the fall-through
    const auto code = halfwords({0x2001, 0x3002, 0x00C1});
    FoundFunction fn;
    fn.entry = 0x08000500u;
    fn.thumb = 1;
    fn.end = 0x08000506u;
    const std::string body =
        emit_function_body(fn, code.data(), code.size(), fn.entry, nullptr, nullptr, nullptr, false, false, true);
    // All three cycle values are declared before the check, because the check and the final charge
    // both use them. The check sums two of the three: it leaves out the last member, at
    // 0x08000504.
    const std::string head =
        "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000500u);\n"
        "    {\n"
        "    uint32_t _cyc_08000500 = 1u + (uint32_t)g_runtime_waits.s16[8];\n"
        "    uint32_t _cyc_08000502 = 1u + (uint32_t)g_runtime_waits.s16[8];\n"
        "    uint32_t _cyc_08000504 = 1u + (uint32_t)g_runtime_waits.s16[8];\n"
        "    if (runtime_emitted_quiet_run(_cyc_08000500 + _cyc_08000502, 0u)) {\n";
    // An rfind limited to position 0 tests for a prefix: nothing may stand before the entry hook
    // line.
    EXPECT_EQ(body.rfind(head, 0), 0u) << body;
    // A completed run sets R15 once, to the address after its last member, and charges all three
    // instructions in one tick. The goto then skips their ordinary code, which would otherwise
    // execute and charge them a second time.
    const std::string end =
        "    g_cpu.R[15] = 0x08000506u;\n"
        "    runtime_tick(_cyc_08000500 + _cyc_08000502 + _cyc_08000504);\n"
        "    goto QR_08000506;\n"
        "    }\n"
        "    }\n"
        "    /* 08000500  ";
    const std::size_t run_end = body.find(end);
    ASSERT_NE(run_end, std::string::npos) << body;
    const std::string run = body.substr(0, run_end);
    // The per-instruction frame must be gone from the run: no yield test, no trace fingerprint
    // call and no R15 write between members.
    for (const char* frame : {"runtime_should_yield", "runtime_insn_fp", "g_cpu.R[15] = 0x08000502u"}) {
        EXPECT_EQ(run.find(frame), std::string::npos) << frame;
    }
    // The first full match and the last bare label must be at the same place, so no other
    // QR_08000506 label follows. Two failed searches would also compare equal, which is why the
    // next line requires a match.
    EXPECT_EQ(body.find("QR_08000506:;\n    /* fall-through to 0x08000506 */\n"), body.rfind("QR_08000506:;\n"));
    EXPECT_NE(body.find("QR_08000506:;\n    /* fall-through to 0x08000506 */\n"), std::string::npos) << body;
}

TEST(FunctionFrameTest, QuietRunAccessLeavesForItsMembersOrdinaryCodeWhenNotPlain) {
    // movs r0,#1; str r0,[r1]; ldr r2,[r1,#4]; adds r2,#1
    const auto code = halfwords({0x2001, 0x6008, 0x684A, 0x3201});
    FoundFunction fn;
    fn.entry = 0x08000700u;
    fn.thumb = 1;
    fn.end = 0x08000708u;
    const std::string body =
        emit_function_body(fn, code.data(), code.size(), fn.entry, nullptr, nullptr, nullptr, false, false, true);
    // The sum covers three of the four members, leaving out the final adds at 0x08000706. The
    // run's opening check and both access checks use this same sum.
    const std::string all = "_cyc_08000700 + _cyc_08000702 + _cyc_08000704";
    // The store first asks for a direct pointer to the aligned word. If there is none, or the
    // event countdown does not exceed the run's sum, the run stops before the store has any
    // effect. It then points R15 at the store, charges only the movs already done and jumps to the
    // store's ordinary code, which charges itself. Charging more here would count the store twice.
    const std::string store =
        "    uint8_t* const _qp_08000702 = runtime_emitted_run_write_slot<4u>(_ea_08000702 & ~3u);\n"
        "    if (!_qp_08000702 || g_runtime_event_countdown <= (int64_t)(" + all + ")) {\n"
        "        g_cpu.R[15] = 0x08000702u;\n"
        "        runtime_tick(_cyc_08000700);\n"
        "        goto QE_08000702;\n"
        "    }\n"
        "    runtime_emitted_run_store<4u>(_qp_08000702, g_cpu.R[0]);\n";
    // The load leaves in the same way, but by then two members are done, so the charge is
    // _cyc_08000700 + _cyc_08000702. The expected text stops in the middle of a line because only
    // the slot, the exit and the direct load are of interest here.
    const std::string load =
        "    uint8_t* const _qp_08000704 = runtime_emitted_run_read_slot<4u>(_ea_08000704 & ~3u);\n"
        "    if (!_qp_08000704 || g_runtime_event_countdown <= (int64_t)(" + all + ")) {\n"
        "        g_cpu.R[15] = 0x08000704u;\n"
        "        runtime_tick(_cyc_08000700 + _cyc_08000702);\n"
        "        goto QE_08000704;\n"
        "    }\n"
        "    g_cpu.R[15] = 0x08000704u;\n"
        "    uint32_t _v_08000704;\n"
        "    { uint32_t _w = runtime_emitted_run_load<4u>(_qp_08000704);";
    // The jump to QR_08000708 closes the run. Text before it is the fast copy and text after it is
    // ordinary code, so the searches below can tell the two apart.
    const std::size_t run_end = body.find("    goto QR_08000708;\n");
    ASSERT_NE(run_end, std::string::npos) << body;
    const std::string run = body.substr(0, run_end);
    EXPECT_NE(run.find("    if (runtime_emitted_quiet_run(" + all + ", 1u)) {\n"), std::string::npos) << run;
    EXPECT_NE(run.find(store), std::string::npos) << run;
    EXPECT_NE(run.find(load), std::string::npos) << run;
    EXPECT_EQ(run.find("runtime_trace_event"), std::string::npos) << "the spell holds only with the traces off";
    EXPECT_EQ(run.find("bus_"), std::string::npos) << run;
    // Each access member's ordinary code carries the label the run leaves to,
    // and keeps its own bus access and trace line.
    for (const char* entry : {"QE_08000702:;\n    /* 08000702  ", "QE_08000704:;\n    /* 08000704  "}) {
        EXPECT_NE(body.find(entry, run_end), std::string::npos) << entry << body;
    }
    EXPECT_NE(body.find("bus_write_u32(_ea_08000702 & ~3u, g_cpu.R[0]);", run_end), std::string::npos);
    EXPECT_NE(body.find("runtime_trace_event(RUNTIME_TRACE_MEM_WRITE, 0x08000702u", run_end), std::string::npos);
    EXPECT_NE(body.find("bus_read_u32(_ea_08000704 & ~3u)", run_end), std::string::npos);
}

TEST(FunctionFrameTest, QuietRunLeavesOutFlagWritesThatALaterMemberOverwritesUnread) {
    // One flag-setting call, identified by the start of its text, and whether the run keeps it.
    // The ordinary code must keep it in either case.
    struct Write {
        const char* line;
        bool in_run;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> code;  // ends with bx lr, which ends the run
        std::vector<Write> writes;
    };
    // A flag write can be dropped when later members overwrite its flags before anything reads
    // them. In the first case the lsrs at 0x08000604 overwrites N, Z and C, so the write of the
    // eors goes. With it goes the only read of the carry from the lsls, so that write can go too.
    // The cmp is last, and its flags must be right when the run ends.
    const Case cases[] = {
        // lsls r1,r0,#13; eors r0,r1; lsrs r1,r0,#17; adds r0,#7; cmp r0,#3
        {"the eors's write goes, and with it its read of C",
         halfwords({0x0341, 0x4048, 0x0C41, 0x3007, 0x2803, 0x4770}),
         {{"arm_set_nzc_logic(_r_08000600, ", false},
          {"arm_set_nzc_logic(_r_08000602, ", false},
          {"arm_set_nzc_logic(_r_08000604, ", false},
          {"arm_set_nzcv_add(_rn_08000606, ", false},
          {"arm_set_nzcv_sub(_rn_08000608, ", true}}},  // the run's last
        // lsls r1,r0,#13; eors r0,r1: the eors is last and keeps C
        {"a read of C by a write that stays", halfwords({0x0341, 0x4048, 0x4770}),
         {{"arm_set_nzc_logic(_r_08000600, ", true}, {"arm_set_nzc_logic(_r_08000602, ", true}}},
        // lsls r1,r0,#13; str r2,[r3]; cmp r0,#3: the store may leave the
        // run for its ordinary code, which must find the lsls's flags
        {"a member that may leave the run keeps the flags before it", halfwords({0x0341, 0x601A, 0x2803, 0x4770}),
         {{"arm_set_nzc_logic(_r_08000600, ", true}, {"arm_set_nzcv_sub(_rn_08000604, ", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t>& code = c.code;
        FoundFunction fn;
        fn.entry = 0x08000600u;
        fn.thumb = 1;
        fn.end = fn.entry + static_cast<std::uint32_t>(code.size());
        const std::string body =
            emit_function_body(fn, code.data(), code.size(), fn.entry, nullptr, nullptr, nullptr, false, false, true);
        char end[64];
        // The run stops in front of the closing bx lr, two bytes before the end. Six halfwords
        // from 0x08000600 end at 0x0800060C, so the label is QR_0800060A.
        std::snprintf(end, sizeof end, "    goto QR_%08X;\n", fn.end - 2u);
        const std::size_t run_end = body.find(end);
        ASSERT_NE(run_end, std::string::npos) << body;
        const std::string run = body.substr(0, run_end);
        const std::string ordinary = body.substr(run_end);
        for (const Write& w : c.writes) {
            // The comparison works both ways: a kept write must be found in the run and a dropped
            // one must be absent.
            EXPECT_EQ(run.find(w.line) != std::string::npos, w.in_run) << w.line << "\n" << run;
            EXPECT_NE(ordinary.find(w.line), std::string::npos) << "ordinary code keeps " << w.line;
        }
        // No carry is read for a write the run left out.
        for (const Write& w : c.writes) {
            if (w.in_run) continue;
            // Cuts the address suffix out of the expected text: "arm_set_nzc_logic(_r_08000602, "
            // gives "_08000602", nine characters with the underscore. The name of the carry
            // variable is then built from it.
            const std::string pc = std::string(w.line).substr(std::string(w.line).find("_0800"), 9);
            EXPECT_EQ(run.find("_co" + pc + " = cpsr_c();"), std::string::npos) << pc;
        }
    }
}

TEST(FunctionFrameTest, EntryLinesByHookableSet) {
    const auto code = words({0xE3A00001u});
    FoundFunction fn;
    fn.entry = 0x08000000u;
    fn.end = 0x08000004u;
    const KeySet other = {(0x08000000ull << 1) | 1u};  // same pc, Thumb key
    const std::string hook_only = "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);\n";
    // The cast gives both list elements the type const KeySet*; a bare nullptr next to &other
    // would leave the loop's list type undeducible. A missing set and a set holding only the Thumb
    // key must give the same text.
    for (const KeySet* set : {static_cast<const KeySet*>(nullptr), &other}) {
        const std::string body =
            emit_function_body(fn, code.data(), code.size(), 0x08000000u, nullptr, nullptr, set, false, false);
        EXPECT_EQ(body.rfind(hook_only + "    /* 08000000  ", 0), 0u) << body;
        EXPECT_EQ(body.find("gba_mod_function_entry"), std::string::npos);
        EXPECT_EQ(body.find("    {\n"), std::string::npos) << "no resume points: no braces";
    }
    // The ARM key has a clear low bit. The mod hook must stand ahead of the plain entry hook,
    // since it can return and so take over the call before anything else happens.
    const KeySet own = {0x08000000ull << 1};
    const std::string body =
        emit_function_body(fn, code.data(), code.size(), 0x08000000u, nullptr, nullptr, &own, false, false);
    EXPECT_EQ(body.rfind("    if (gba_mod_function_entry(0x08000000u, 0u, &g_cpu)) return;\n" + hook_only, 0), 0u);
}

TEST(FunctionFrameTest, RangesMergeWhenTheyTouchAndTailEachOtherwise) {
    FoundFunction fn;
    fn.entry = 0x08000000u;
    fn.end = 0x08000008u;
    // The ranges are given out of address order on purpose. The one starting at 0x08000008 touches
    // the end of the main range and joins it, giving 0x08000000 to 0x0800000C; the one at
    // 0x08000020 stays apart.
    fn.extra_ranges = {{0x08000020u, 0x08000028u}, {0x08000008u, 0x0800000Cu}};
    const std::vector<CodeRange> merged = merge_code_ranges(fn);
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0].start, 0x08000000u);
    EXPECT_EQ(merged[0].end, 0x0800000Cu);
    EXPECT_EQ(merged[1].start, 0x08000020u);
    EXPECT_EQ(merged[1].end, 0x08000028u);

    // Sixteen words cover 64 bytes, past the last range end at 0x08000028, so the size of the
    // image does not cut any range short.
    std::vector<std::uint32_t> nops(16, 0xE1A00000u);
    std::vector<std::uint8_t> code;
    for (const std::uint32_t w : nops) {
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    const std::string body =
        emit_function_body(fn, code.data(), code.size(), 0x08000000u, nullptr, nullptr, nullptr, false, false);
    // Each merged range ends in its own tail. The old boundary at 0x08000008 must have none,
    // because a tail there would leave the function in the middle of joined code.
    EXPECT_NE(body.find("    /* fall-through to 0x0800000C */\n"), std::string::npos);
    EXPECT_NE(body.find("    /* fall-through to 0x08000028 */\n"), std::string::npos);
    EXPECT_EQ(body.find("fall-through to 0x08000008"), std::string::npos);
}

TEST(FunctionFrameTest, ImageEndingInsideTheFunctionStopsAtTheLastWholeInstruction) {
    const auto code = words({0xE3A00001u, 0xE3A00002u});
    // Bytes 4 and 5 exist but 6 and 7 do not, so the second word cannot be decoded and must not
    // appear in the text.
    std::vector<std::uint8_t> cut(code.begin(), code.begin() + 6);  // one and a half words
    FoundFunction fn;
    fn.entry = 0x08000000u;
    fn.end = 0x08000010u;
    const std::string body =
        emit_function_body(fn, cut.data(), cut.size(), 0x08000000u, nullptr, nullptr, nullptr, false, false);
    EXPECT_NE(body.find("/* 08000000  "), std::string::npos);
    EXPECT_EQ(body.find("/* 08000004  "), std::string::npos);
    // The tail names the declared end of the range, 0x08000010, and not the address where the
    // bytes ran out.
    EXPECT_NE(body.find("    /* fall-through to 0x08000010 */\n"), std::string::npos);
}

TEST(FunctionFrameTest, ExtraRangeBelowTheEntryIsJumpedOverOnANormalEntry) {
    // 0x08000000: mov r0,#7 (code placed before the entry); entry 0x08000004: mov r0,#1.
    const auto code = words({0xE3A00007u, 0xE3A00001u});
    FoundFunction fn;
    fn.entry = 0x08000004u;
    fn.end = 0x08000008u;
    fn.extra_ranges = {{0x08000000u, 0x08000004u}};
    // The base address is that of the first byte, 0x08000000, and so differs from the entry here.
    // The emitter needs it to find the bytes of both ranges.
    const std::string body =
        emit_function_body(fn, code.data(), code.size(), 0x08000000u, nullptr, nullptr, nullptr, false, false);
    const std::size_t jump = body.find("    goto L_08000004;\n");
    const std::size_t below = body.find("/* 08000000  ");
    const std::size_t label = body.find("L_08000004:\n");
    ASSERT_NE(jump, std::string::npos) << body;
    ASSERT_NE(label, std::string::npos) << body;
    // Code is written in address order, so the lower range comes first and a normal entry has to
    // jump over it. If the lower range were not written at all, its position would be npos, and
    // the second comparison would fail.
    EXPECT_LT(jump, below);
    EXPECT_LT(below, label);
    EXPECT_NE(body.find("    {\n"), std::string::npos) << "the jump must not cross a declaration";
}

TEST(FunctionFrameTest, BackwardBranchFromALaterRangeToTheEntryGetsALabel) {
    // Entry 0x08000000: nop; range 0x08000010: b 0x08000000.
    std::vector<std::uint8_t> code = words({0xE1A00000u, 0, 0, 0, 0xEAFFFFFAu});
    FoundFunction fn;
    fn.entry = 0x08000000u;
    fn.end = 0x08000004u;
    fn.extra_ranges = {{0x08000010u, 0x08000014u}};
    const std::string body =
        emit_function_body(fn, code.data(), code.size(), 0x08000000u, nullptr, nullptr, nullptr, false, false);
    // The goto and the label must come as a pair, since C rejects a goto without its label. No
    // resume point asks for the label here, so the branch alone has to.
    EXPECT_NE(body.find("goto L_08000000;"), std::string::npos) << body;
    EXPECT_NE(body.find("L_08000000:\n"), std::string::npos) << body;
}

TEST(FunctionFrameTest, AResumePointTheTextNeverWritesIsRefused) {
    const auto code = words({0xE3A00001u, 0xE3A00002u});
    FoundFunction fn;
    fn.entry = 0x08000000u;
    fn.end = 0x08000008u;
    // The first address falls in the middle of an ARM instruction and the second lies past the end
    // of the function. Neither gets a label, so a switch case for it would jump nowhere. The valid
    // 0x08000004 is listed too, to show that one bad point is enough.
    for (const std::uint32_t bad : {0x08000002u, 0x08000100u}) {
        fn.resume_points = {0x08000004u, bad};
        try {
            emit_function_body(fn, code.data(), code.size(), 0x08000000u, nullptr, nullptr, nullptr, false, false);
            ADD_FAILURE() << "no refusal for " << std::hex << bad;
        } catch (const EmitRefused& e) {
            // The message has to name the label that was never written, so that a refusal can be
            // traced to its address.
            char name[16];
            std::snprintf(name, sizeof name, "L_%08X", bad);
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
    }
}

TEST(FunctionFrameTest, RamViewPrologueCarriesTheCodeViewBlock) {
    const auto code = words({0xE3A00001u});
    FoundFunction fn;
    fn.entry = 0x03000100u;
    fn.end = 0x03000104u;
    // The true second-to-last argument selects the RAM view, in which addresses in the text are
    // offsets from a base read at run time. The same body can then serve a copy of the code at
    // another address.
    const std::string body =
        emit_function_body(fn, code.data(), code.size(), 0x03000100u, nullptr, nullptr, nullptr, true, false);
    const std::string first = "    const uint32_t _ram_base = g_runtime_native_ram_base;\n";
    ASSERT_EQ(body.rfind(first, 0), 0u);
    const std::size_t end = body.find("#endif\n");
    ASSERT_NE(end, std::string::npos);
    // The block runs from behind the first line through its closing #endif; the 7 is the length of
    // "#endif\n".
    const std::string block = body.substr(first.size(), end + 7 - first.size());
    // The exact length pins the whole block without spelling it out, so any edit to that text in
    // the emitter must update this number.
    EXPECT_EQ(block.size(), 699u);
    EXPECT_EQ(
        block.rfind("#if defined(CORVANTEL_NATIVE_RAM_CODE_VIEWS) && defined(__cplusplus) && !defined(GBA_COSIM)\n"
                    "    const RuntimeNativeRamCodeView _ram_code;\n",
                    0),
        0u);
    EXPECT_NE(body.find("    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);\n"), std::string::npos);
    // mov r0,#1 qualifies for the live immediate: masked opcode check.
    EXPECT_NE(body.find("    if (!runtime_native_ram_instruction_matches_masked(_ram_base + 0u, 0xE3A00001u, 4u, "
                        "0xFFFFF000u)) {\n        g_cpu.R[15] = _ram_base + 0u;\n        "
                        "CORVANTEL_TAIL_DISPATCH(_ram_base + 0u);\n    }\n"),
              std::string::npos)
        << body;
    // The constant is fetched from the instruction in memory each time, which is what makes it
    // right to ignore those bits in the check above.
    EXPECT_NE(body.find("runtime_native_arm_immediate((_ram_base + 0x00000000u))"), std::string::npos);
    EXPECT_NE(body.find("    g_cpu.R[15] = _ram_base + 4u;\n    CORVANTEL_TAIL_DISPATCH(_ram_base + 4u);\n"),
              std::string::npos);
}

}  // namespace
