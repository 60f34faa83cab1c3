// Discovery, its register facts and the image queries, case by case on
// images written in the test.
#include <gtest/gtest.h>

#include <functional>

#include "armv4t/decoder.h"
#include "finder/finder_support.h"

namespace {

using finder_test::find_function;
using finder_test::ImageBuilder;
using finder_test::seed;
using selfheal::FoundFunction;
using selfheal::FunctionFinder;
namespace t = finder_test::t;
namespace a = finder_test::a;

// The case tables compute branch targets and literals from this address, so their images must be
// built at it.
constexpr std::uint32_t kBase = 0x08000000;

// Lets a braced list stand inside a test macro: the preprocessor splits arguments at commas within
// bare braces, but not within the parentheses of a call.
std::vector<std::uint32_t> V(std::initializer_list<std::uint32_t> l) { return l; }

// Discovers the one entry at the image start (no driver).
struct Discovered {
    // The image must be declared before the finder, because members are initialised in declaration
    // order and f is built from b's bytes.
    ImageBuilder b;
    FunctionFinder f;
    explicit Discovered(ImageBuilder image, std::uint8_t thumb, std::uint32_t at = 0)
        : b(std::move(image)), f(b.bytes.data(), b.bytes.size(), b.base) {
        // An address of 0 stands for the image start. Just this one walk is made, so targets it
        // lists are not themselves discovered.
        f.discover_function(at ? at : b.base, thumb, "", 0, 0);
    }
    // at() throws when nothing was discovered, so tests that could end with no function assert the
    // count first.
    const FoundFunction& fn() const { return f.functions.at(0); }
};

TEST(FinderDiscoveryTest, WalkEndsAndTargetsByCase) {
    struct Case {
        const char* what;
        std::uint8_t thumb;
        std::function<void(ImageBuilder&)> build;
        // An end of 0 means the function is still recorded but has no length, as when its first
        // instruction is undefined.
        std::uint32_t end;  // offset from the entry
        std::vector<std::uint32_t> targets;
    };
    const std::vector<Case> cases = {
        {"undefined first instruction", 0, [](ImageBuilder& b) { b.w(a::kUndefined).w(a::kBxLr); }, 0, {}},
        {"Thumb PUSH, BL, POP", 1,
         [](ImageBuilder& b) {
             // The BL fills +2 to +5 and the POP at +6 ends the walk at +8. Both the callee and
             // the return address +6 are listed, in that order.
             auto [hi, lo] = t::bl(kBase + 2, kBase + 0x20);
             b.hs({t::push(0, true), hi, lo, t::pop(0, true)});
             b.pad_to(kBase + 0x20);
             b.h(t::kBxLr);
         },
         8, V({kBase + 0x20, kBase + 6})},
        {"BNE then BX LR", 1,
         [](ImageBuilder& b) {
             // The walk continues past the conditional branch to the BX LR at +2 and ends at +4;
             // the taken side, +8, is listed as a target instead of being walked.
             b.hs({t::bcond(1, kBase, kBase + 8), t::kBxLr, t::kNop, t::kNop, t::kBxLr});
         },
         4, V({kBase + 8})},
        {"BXNE LR then more code", 0,
         [](ImageBuilder& b) {
             // A conditional return ends the walk even though execution may go on, so the
             // fall-through address +4 has to be listed as a target.
             b.ws({0x112FFF1Eu, a::kNop, a::kBxLr});
         },
         4, V({kBase + 4})},
        {"SWI then more code", 1,
         [](ImageBuilder& b) {
             // Unlike the conditional return, an SWI does not end the walk: +2 is listed as a
             // resume point, and the walk still runs to the BX LR and ends at +6.
             b.hs({0xDF05, t::kNop, t::kBxLr});
         },
         6, V({kBase + 2})},
        {"ARM MOV LR, PC; BX R3 (R3 unknown)", 0,
         [](ImageBuilder& b) {
             // In ARM state PC reads as the instruction's address plus 8, so LR becomes +8. That
             // return point is listed although the callee in r3 is unknown.
             b.ws({0xE1A0E00Fu, 0xE12FFF13u, a::kNop, a::kBxLr});
         },
         8, V({kBase + 8})},
        {"ADDNE R0, PC, #8; MOV PC, R0", 0,
         [](ImageBuilder& b) {
             // The address is 0 + 8 + 8 = +16, and it is used as a target although the ADD is
             // conditional.
             b.ws({0x128F0008u, 0xE1A0F000u, a::kNop, a::kNop, a::kBxLr});
         },
         8, V({kBase + 16})},
        // No interworking on a data-processing write of R15 either.
        {"ARM MOV PC, R3 with an odd R3", 0,
         [](ImageBuilder& b) {
             // The literal at +8 is kBase + 0x11; the target is listed as +0x10, with the low bit
             // dropped and no change to Thumb.
             b.ws({a::ldr_pc(3, kBase, kBase + 8), 0xE1A0F003u, kBase + 0x11, a::kNop, a::kNop});
         },
         8, V({kBase + 0x10})},
        {"SUBNE R0, PC, #8; MOV PC, R0",
         0,
         [](ImageBuilder& b) {
             // The subtraction would give 0 + 8 - 8, the entry itself, and no target may be listed
             // for it.
             b.ws({0x124F0008u, 0xE1A0F000u, a::kNop, a::kBxLr});
         },
         8,
         {}},
    };
    for (const Case& c : cases) {
        ImageBuilder b(kBase);
        c.build(b);
        Discovered d(b, c.thumb);
        ASSERT_EQ(d.f.functions.size(), 1u) << c.what;
        EXPECT_EQ(d.fn().end, kBase + c.end) << c.what;
        EXPECT_EQ(d.fn().call_targets, c.targets) << c.what;
        EXPECT_TRUE(d.f.branch_entries.empty()) << c.what;
    }
}

TEST(FinderDiscoveryTest, BlockBudgetIs4096Instructions) {
    ImageBuilder b(kBase);
    // 5000 NOPs take 10000 bytes, so the walk stops at 8192 because of the instruction budget and
    // not because the image ends.
    for (int i = 0; i < 5000; ++i) b.h(t::kNop);
    Discovered d(b, 1);
    EXPECT_EQ(d.fn().end, kBase + 2 * 4096);
}

TEST(FinderDiscoveryTest, SamePcIsOneFunctionPerMode) {
    ImageBuilder b(kBase);
    b.ws({a::kNop, a::kBxLr});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    f.discover_function(kBase, 0, "", 0, 0);
    // A function is identified by its address together with its mode: repeating the ARM call adds
    // nothing, while the Thumb call at the same address adds a second function.
    f.discover_function(kBase, 0, "", 0, 0);
    EXPECT_EQ(f.functions.size(), 1u);
    f.discover_function(kBase, 1, "", 0, 0);
    EXPECT_EQ(f.functions.size(), 2u);
    EXPECT_EQ(f.functions[0].name, "afunc_08000000");
    EXPECT_EQ(f.functions[1].name, "tfunc_08000000");
}

TEST(FinderDiscoveryTest, WalkIntoDataRange) {
    ImageBuilder b(kBase);
    b.hs({t::kNop, t::kNop, t::kNop, t::kBxLr});
    for (std::uint8_t tentative : {0, 1}) {
        FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
        // The range covers the third instruction. A firm entry keeps the code before it and ends
        // at +4; a tentative one is dropped entirely, since running into data suggests that the
        // guess was wrong.
        f.add_data_range(kBase + 4, kBase + 6, "test");
        f.branch_entries.push_back(seed(kBase, 0));  // what this discovery's rejection discards
        f.discover_function(kBase, 1, "", 0, tentative);
        if (tentative) {
            EXPECT_TRUE(f.functions.empty());
            EXPECT_TRUE(f.function_index.empty());
            EXPECT_TRUE(f.branch_entries.empty());
            // This kind of rejection leaves the tentative_rejected counter untouched.
            EXPECT_EQ(f.tentative_rejected, 0);
        } else {
            ASSERT_EQ(f.functions.size(), 1u);
            EXPECT_EQ(f.functions[0].end, kBase + 4);
        }
    }
}

TEST(FinderDiscoveryTest, ThumbPushPopOfALiteralResolvesTheReturn) {
    // ldr r3, [pc, #4]; push {r3}; pop {pc}; nop; .word target | 1; target: bx lr
    ImageBuilder b(kBase);
    // The target passes from the literal at +8 into r3, onto the stack and then into PC, so the
    // walk must model the stack to resolve it. The listed address has the Thumb bit removed.
    b.hs({t::ldr_pc(3, 1), t::push(0x08, false), t::pop(0, true), t::kNop});
    b.w(kBase + 12 + 1);
    b.h(t::kBxLr);
    Discovered d(b, 1);
    EXPECT_EQ(d.fn().end, kBase + 6);
    EXPECT_EQ(d.fn().call_targets, V({kBase + 12}));
}

// ARMv4T does not interwork on a load into the PC: an odd literal loaded by
// LDR PC stays an ARM address and names no Thumb code.
TEST(FinderDiscoveryTest, LdrPcOfAnOddLiteralStaysInArm) {
    // ARM instructions are word-aligned, so both low bits are dropped: 0x13 & ~3 = 0x10, just as
    // for 0x11.
    const struct {
        std::uint32_t literal;
        std::uint32_t target;
    } cases[] = {{kBase + 0x11, kBase + 0x10}, {kBase + 0x10, kBase + 0x10}, {kBase + 0x13, kBase + 0x10}};
    for (const auto& c : cases) {
        ImageBuilder b(kBase);
        b.ws({0xE59FF000u /* ldr pc, [pc, #0] */, a::kNop, c.literal, a::kNop});
        b.ws({a::kPushR4Lr, a::kNop, a::kNop, a::kNop, a::kNop, a::kPopR4Pc});  // at +0x10
        FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
        f.add_seed(seed(kBase, 0));
        f.run(256);
        // The next line dereferences the result, so a missing function must stop the test here.
        ASSERT_NE(find_function(f, kBase, 0), nullptr);
        EXPECT_EQ(find_function(f, kBase, 0)->call_targets, V({c.target})) << std::hex << c.literal;
        EXPECT_NE(find_function(f, c.target, 0), nullptr) << std::hex << c.literal;
        for (const FoundFunction& fn : f.functions) EXPECT_NE(fn.thumb, 1) << std::hex << fn.entry;
    }
}

TEST(FinderDiscoveryTest, ArmLiteralCodePointersByLowBits) {
    // ldr r0, =v; bx lr; then an ARM function that pushes LR at +0x10.
    const struct {
        std::uint32_t literal;
        bool found;
        std::uint8_t thumb;
    } cases[] = {{kBase + 0x10, true, 0}, {kBase + 0x12, false, 0}, {kBase + 0x20, false, 0}};
    for (const auto& c : cases) {
        ImageBuilder b(kBase);
        b.ws({a::ldr_pc(0, kBase, kBase + 8), a::kBxLr, c.literal, a::kNop});
        b.ws({a::kPushR4Lr, a::kNop, a::kNop, a::kNop, a::kNop, a::kPopR4Pc, a::kNop, a::kNop});
        Discovered d(b, 0);
        bool listed = false;
        for (const selfheal::FinderEntry& e : d.f.literal_entries)
            listed |= e.pc == (c.literal & ~1u) && e.thumb == c.thumb && e.tentative == 1;
        EXPECT_EQ(listed, c.found) << std::hex << c.literal;
    }
}

TEST(FinderDiscoveryTest, CallKeepsR1ToR3KnownButNotR0) {
    for (int r : {0, 1, 2, 3}) {
        // ldr rN, =kBase+0x20|1; bl f; mov pc, rN ...
        ImageBuilder b(kBase);
        auto [hi, lo] = t::bl(kBase + 2, kBase + 0x30);
        // The last term encodes MOV pc, rN; for r3 it is 0x4680 | 0x18 | 7 = 0x469F. The LDR reads
        // from +4 + 3 * 4 = +0x10, where the literal is placed.
        b.hs({t::ldr_pc(r, 3), hi, lo, static_cast<std::uint16_t>(0x4680 | (r << 3) | 7), t::kNop, t::kNop});
        b.pad_to(kBase + 0x10);
        b.w(kBase + 0x21);
        b.pad_to(kBase + 0x30);
        b.h(t::kBxLr);
        Discovered d(b, 1);
        bool found = false;
        for (std::uint32_t c : d.fn().call_targets) found |= c == kBase + 0x20;
        // By ARM calling convention r0 carries the return value, so its old literal is forgotten
        // after the BL. The literals in r1 to r3 are kept and still resolve the jump to +0x20.
        EXPECT_EQ(found, r != 0) << "r" << r;
    }
}

TEST(FinderDiscoveryTest, CompareAndBranchGiveBounds) {
    // cmp r0, #5; bcc L (+0x20)  =>  branch_bounds[L] = {r0, 4}
    ImageBuilder b(kBase);
    // Condition 3 is unsigned lower, so on the taken path r0 is below 5 and at most 4. The bound
    // is filed under the branch target, where it holds.
    b.ws({0xE3500005u, a::b(kBase + 4, kBase + 0x20, 3), a::kBxLr});
    Discovered d(b, 0);
    // Checked before the lookups below, because operator[] on a map would create a missing entry.
    ASSERT_EQ(d.f.branch_bounds.count(kBase + 0x20), 1u);
    EXPECT_EQ(d.f.branch_bounds[kBase + 0x20].reg, 0);
    EXPECT_EQ(d.f.branch_bounds[kBase + 0x20].bound, 4u);
    // cmp r0, #0; bcc: no bound
    ImageBuilder z(kBase);
    // No unsigned value is below 0, so the branch is never taken; computing 0 - 1 would wrap to a
    // huge, meaningless bound.
    z.ws({0xE3500000u, a::b(kBase + 4, kBase + 0x20, 3), a::kBxLr});
    Discovered dz(z, 0);
    EXPECT_TRUE(dz.f.branch_bounds.empty());
}

TEST(FinderImageQueryTest, LooksLikeCodeByCase) {
    ImageBuilder b(kBase);
    b.hs({t::kNop, t::kNop, t::kNop, t::kNop});
    b.w(a::kNop);
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    f.add_data_range(kBase + 2, kBase + 4, "x");
    EXPECT_TRUE(f.looks_like_code(kBase + 8, false, true));  // the last instruction, then the end
    // An odd address cannot start a Thumb instruction, and on the next line +2 is not
    // word-aligned, so it cannot start an ARM one.
    EXPECT_FALSE(f.looks_like_code(kBase + 1, true, false));
    EXPECT_FALSE(f.looks_like_code(kBase + 2, false, false));
    EXPECT_TRUE(f.looks_like_code(kBase, true, true));  // a data range at a + 2 does not reject
    // Here the address itself lies in the data range, which does reject it.
    EXPECT_FALSE(f.looks_like_code(kBase + 2, true, false));
    EXPECT_FALSE(f.looks_like_code(kBase + 12, false, false));
}

TEST(FinderImageQueryTest, PrologueRecognisers) {
    ImageBuilder b(kBase);
    // These are PUSH {lr} and PUSH {r4-r7}; the second saves registers but not LR, so it is not a
    // prologue for this check.
    b.hs({0xB500, 0xB4F0});
    b.ws({a::kNop, a::kPushR4Lr});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    EXPECT_TRUE(f.thumb_pushes_lr(kBase));
    EXPECT_FALSE(f.thumb_pushes_lr(kBase + 2));
    EXPECT_TRUE(f.arm_pushes_lr(kBase + 4));  // second word
    // The push is the image's last word, so a match on the first word must not depend on a second
    // one being readable.
    EXPECT_TRUE(f.arm_pushes_lr(kBase + 8));
    EXPECT_FALSE(f.arm_pushes_lr(kBase + 12));
    EXPECT_FALSE(f.arm_pushes_lr(kBase - 4));  // first word outside, second would match
}

TEST(FinderImageQueryTest, AliasOutsideTheImageReadsUntranslated) {
    ImageBuilder b(kBase);
    b.ws({0x11223344u, 0x55667788u});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    // The alias sends kBase to an address outside the image. map_address and has_bytes refuse it,
    // while read_u32 falls back to the address as given.
    f.add_alias_range(kBase, 0x03000000, 8, "nowhere");
    std::uint32_t out = 0;
    EXPECT_FALSE(f.map_address(kBase, &out));
    EXPECT_FALSE(f.has_bytes(kBase, 4));
    EXPECT_EQ(f.read_u32(kBase + 4), 0x55667788u);
    f.alias_ranges.clear();
    // Now the source is inside the image, so reading 0x03000000 yields the second word, at kBase +
    // 4.
    f.add_alias_range(0x03000000, kBase + 4, 4, "iwram copy");
    EXPECT_TRUE(f.map_address(0x03000000, &out));
    EXPECT_EQ(out, kBase + 4);
    EXPECT_EQ(f.read_u32(0x03000000), 0x55667788u);
}

TEST(FinderImageQueryTest, RamStoreLeafTargetByCase) {
    // The leaf loads its store address from the literal at +8. A work RAM address is accepted, a
    // cartridge address is not, and without a code window even the RAM address is refused.
    const struct {
        std::uint32_t literal;
        bool window;
        bool ok;
    } cases[] = {{0x03000000, true, true}, {0x08000000, true, false}, {0x03000000, false, false}};
    for (const auto& c : cases) {
        ImageBuilder b(kBase);
        b.hs({t::ldr_pc(0, 1), 0x6001 /* str r1, [r0] */, t::kBxLr, t::kNop});
        b.w(c.literal);
        FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
        if (c.window) {
            f.code_start = kBase;
            // The window ends right after the code, so the literal at +8 is read from outside it.
            f.code_end = kBase + 8;
        }
        std::uint32_t out = 0;
        EXPECT_EQ(f.ram_store_leaf_target(kBase, &out), c.ok) << std::hex << c.literal << " " << c.window;
        if (c.ok) {
            EXPECT_EQ(out, c.literal);
        }
    }
}

TEST(FinderImageQueryTest, EvaluatorsRefuseWhatTheyCannotCompute) {
    selfheal::KnownRegs regs{};
    // The first member of a register fact is its known flag; registers not set here stay unknown.
    regs[2] = {1, 0x02000000};
    regs[3] = {1, 8};
    armv4t::DecodedInsn d;
    std::uint32_t out = 0;
    // ARM encodes LSR #32 with a shift field of 0. Taking that field literally would return 8
    // unshifted, so the evaluator has to refuse.
    armv4t::decode_arm(&d, 0xE1A00023u, kBase);  // mov r0, r3, lsr #32
    EXPECT_FALSE(selfheal::eval_operand2(regs, d, &out));
    // A shift by register is refused even though r3, both the value and the amount, is known.
    armv4t::decode_arm(&d, 0xE1A00313u, kBase);  // mov r0, r3, lsl r3
    EXPECT_FALSE(selfheal::eval_operand2(regs, d, &out));
    armv4t::decode_arm(&d, 0xE1A00103u, kBase);  // mov r0, r3, lsl #2
    EXPECT_TRUE(selfheal::eval_operand2(regs, d, &out));
    EXPECT_EQ(out, 32u);
    armv4t::decode_thumb(&d, 0x8850 /* ldrh r0, [r2, #2] */, kBase);
    EXPECT_FALSE(selfheal::eval_transfer_address(regs, d, &out));
    // The address is written even though the halfword load is refused, so callers must go by the
    // return value and not by whether out changed.
    EXPECT_EQ(out, 0x02000002u);
    // A post-indexed load also changes its base register, and this form is refused although r2 is
    // known.
    armv4t::decode_arm(&d, 0xE4920004u /* ldr r0, [r2], #4 */, kBase);
    EXPECT_FALSE(selfheal::eval_transfer_address(regs, d, &out));
    armv4t::decode_thumb(&d, 0x6850 /* ldr r0, [r2, #4] */, kBase);
    EXPECT_TRUE(selfheal::eval_transfer_address(regs, d, &out));
    EXPECT_EQ(out, 0x02000004u);
}

}  // namespace
