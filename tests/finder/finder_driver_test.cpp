// The context and the worklist driver: seeds, the function cap, clipping,
// resume points, the brake and the bound on one request.
#include <gtest/gtest.h>

#include "finder/code_generator.h"
#include "finder/finder_support.h"

namespace {

using finder_test::find_function;
using finder_test::ImageBuilder;
using finder_test::seed;
using selfheal::FinderEntry;
using selfheal::FoundFunction;
using selfheal::FunctionFinder;
namespace t = finder_test::t;
namespace a = finder_test::a;

// The expected function names and error texts in these tests contain absolute addresses, so
// changing this base breaks strings such as tfunc_08000000.
constexpr std::uint32_t kBase = 0x08000000;

// The image is two halfwords, covering kBase up to but not including kBase + 4. The seeds sit just
// below it, on the first address past its end, and at 0xFFFFFFFE, where adding one Thumb
// instruction's size wraps to 0. A bounds check that adds before it compares would let that last
// one through.
TEST(FinderDriverTest, NoSeedsAndSeedsOutsideTheImageFindNothing) {
    ImageBuilder b(kBase);
    b.hs({t::kBxLr, t::kBxLr});
    for (const std::vector<FinderEntry>& seeds :
         {std::vector<FinderEntry>{}, {seed(kBase - 2, 1)}, {seed(kBase + 4, 1)}, {seed(0xFFFFFFFE, 1)}}) {
        FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
        for (const FinderEntry& e : seeds) f.add_seed(e);
        const selfheal::FinderRunReport r = f.run(256);
        EXPECT_TRUE(f.functions.empty());
        EXPECT_FALSE(r.brake);
    }
}

// Entries form a plain list and keep duplicates, while mid_entry_keys holds one key per address
// and mode. Marking the Thumb key therefore leaves the ARM key at the same address unmarked. No
// other function spans kBase here, so the mid entry still becomes a function of its own.
TEST(FinderDriverTest, SeedingAKeyTwiceKeepsBothEntriesAndFindsOneFunction) {
    ImageBuilder b(kBase);
    b.hs({t::kNop, t::kBxLr});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    EXPECT_FALSE(f.is_mid_entry(kBase, 1));
    EXPECT_FALSE(f.is_mid_entry(kBase, 0));
    FinderEntry e = seed(kBase, 1);
    e.mid_entry = 1;
    f.add_seed(e);
    f.add_seed(e);
    EXPECT_EQ(f.entries.size(), 2u);
    EXPECT_EQ(f.mid_entry_keys.size(), 1u);
    EXPECT_TRUE(f.is_mid_entry(kBase, 1));
    EXPECT_FALSE(f.is_mid_entry(kBase, 0));
    f.run(256);
    ASSERT_EQ(f.functions.size(), 1u);
    EXPECT_EQ(f.functions[0].name, "tfunc_08000000");
}

// Both calls pass the same arguments, so tentative_mode alone decides whether the counter moves
// from 0 to 1.
TEST(FinderDriverTest, RejectionOutsideTentativeModeChangesNothing) {
    ImageBuilder b(kBase);
    b.h(t::kBxLr);
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    f.record_rejection(kBase, kBase, "x", "branch");
    EXPECT_EQ(f.tentative_rejected, 0);
    f.tentative_mode = 1;
    f.record_rejection(kBase, kBase, "x", "branch");
    EXPECT_EQ(f.tentative_rejected, 1);
}

// ARM chain: f0 calls f1 calls f2 calls f3 (BL, no return entries).
ImageBuilder arm_chain() {
    ImageBuilder b(kBase);
    for (int i = 0; i < 4; ++i) {
        // The address is taken before anything is emitted because BL is encoded relative to its
        // own position. Each function is three words, so at + 12 is the next one: f0 at +0, f1 at
        // +12, f2 at +24, f3 at +36. The last gets a NOP in place of the BL, which ends the chain
        // without changing the layout.
        const std::uint32_t at = b.here();
        b.w(i < 3 ? a::bl(at, at + 12) : a::kNop).w(a::kNop).w(a::kBxLr);
    }
    return b;
}

// With the bound on, the seed and its direct callee are found whatever the cap is, so caps 0, 1
// and 2 all give f0 and f1. Cap 3 admits f2 and leaves out f3. With the bound off the cap has no
// effect on this chain and all four functions appear.
TEST(FinderDriverTest, FunctionCapLimitsOptionalExploration) {
    const ImageBuilder b = arm_chain();
    const struct {
        std::uint64_t cap;
        std::uint8_t bounded;
        std::size_t found;
    } cases[] = {
        {256, 1, 4}, {256, 0, 4}, {0, 0, 4},  // unbounded: everything a required entry reaches is required again
        {1, 0, 4},   {0, 1, 2},               // bounded: the seed and what it names, then the cap
        {1, 1, 2},   {2, 1, 2},   {3, 1, 3},
    };
    for (const auto& c : cases) {
        // Each row needs a fresh finder, since functions found under one cap would otherwise count
        // towards the next row.
        FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
        f.bound_required_to_seeds = c.bounded;
        f.add_seed(seed(kBase, 0));
        f.run(c.cap);
        EXPECT_EQ(f.functions.size(), c.found) << "cap " << c.cap << " bounded " << int(c.bounded);
    }
}

TEST(FinderDriverTest, BodiesAreClippedAtTheNextFunctionOfTheSameMode) {
    // Thumb: e0: nop; nop; bx lr, with a seed at e0 + 2 as well; the ARM
    // function behind them does not clip.
    ImageBuilder b(kBase);
    // The fourth halfword is padding: it brings the Thumb part to 8 bytes, so the ARM words start
    // at the aligned address kBase + 8.
    b.hs({t::kNop, t::kNop, t::kBxLr, t::kNop});
    b.ws({a::kNop, a::kBxLr});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    f.add_seed(seed(kBase, 1));
    f.add_seed(seed(kBase + 2, 1));
    f.add_seed(seed(kBase + 8, 0));
    f.run(256);
    // The indexes below rely on functions being sorted by entry. Left alone, the first body would
    // run through the BX at +4 and end at +6; the second Thumb seed cuts it at +2. The second
    // function keeps the end at +6.
    ASSERT_EQ(f.functions.size(), 3u);
    EXPECT_EQ(f.functions[0].entry, kBase);
    EXPECT_EQ(f.functions[0].end, kBase + 2);
    EXPECT_EQ(f.functions[1].end, kBase + 6);
    EXPECT_EQ(f.functions[2].entry, kBase + 8);
    EXPECT_EQ(f.functions[2].end, kBase + 16);
}

// Resume points step by instruction size, 2 in Thumb and 4 in ARM, and include the final return
// instruction. The entry is left out because it is already a way in. The ARM function has two
// instructions and so just one resume point, at its second word.
TEST(FinderDriverTest, ResumePointsAreEveryInstructionButTheEntry) {
    ImageBuilder b(kBase);
    b.hs({t::kNop, t::kNop, t::kNop, t::kBxLr});
    b.ws({a::kNop, a::kBxLr});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    f.add_seed(seed(kBase, 1));
    f.add_seed(seed(kBase + 8, 0));
    f.run(256);
    const FoundFunction* th = find_function(f, kBase, 1);
    const FoundFunction* ar = find_function(f, kBase + 8, 0);
    ASSERT_TRUE(th && ar);
    EXPECT_EQ(th->resume_points, (std::vector<std::uint32_t>{kBase + 2, kBase + 4, kBase + 6}));
    EXPECT_EQ(ar->resume_points, (std::vector<std::uint32_t>{kBase + 12}));
}

// exclude_function takes an address without a mode, so one call removes both the ARM and the Thumb
// seed. It is called after seeding, which means the exclusion has to take effect during the run
// and not just when a seed is added.
TEST(FinderDriverTest, ExcludedEntriesAreDroppedInEitherMode) {
    ImageBuilder b(kBase);
    b.ws({a::kBxLr});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    f.add_seed(seed(kBase, 0));
    f.add_seed(seed(kBase, 1));
    f.exclude_function(kBase);
    f.run(256);
    EXPECT_TRUE(f.functions.empty());
}

// An ordinary seed at this place would clip the body, as the clipping test shows. The mid_entry
// flag turns that round: the body keeps its full 8 bytes and the address survives as a resume
// point, so execution can still enter there.
TEST(FinderDriverTest, MidEntryIsAbsorbedIntoTheFunctionThatSpansIt) {
    ImageBuilder b(kBase);
    b.hs({t::kNop, t::kNop, t::kNop, t::kBxLr});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    f.add_seed(seed(kBase, 1));
    FinderEntry mid = seed(kBase + 4, 1);
    mid.mid_entry = 1;
    f.add_seed(mid);
    f.run(256);
    ASSERT_EQ(f.functions.size(), 1u);
    EXPECT_EQ(f.functions[0].end, kBase + 8);
    // The binary search is valid only while resume_points is kept in ascending order.
    EXPECT_TRUE(
        std::binary_search(f.functions[0].resume_points.begin(), f.functions[0].resume_points.end(), kBase + 4));
}

// Thumb BL pairs to far, distinct targets: every discovery queues thousands
// of new entries, so the worklist keeps growing.
std::vector<std::uint8_t> diverging_image(std::uint32_t halfwords) {
    std::vector<std::uint8_t> bytes(halfwords * 2);
    // This is a xorshift generator with a fixed start value, so each run builds the same image.
    // The state must not be zero, because shifts and XORs would then keep it at zero forever.
    std::uint64_t s = 88172645463325252ull;
    for (std::uint32_t i = 0; i + 1 < halfwords; i += 2) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        const std::uint32_t at = kBase + 2 * i;
        // The remainder picks a pair, not a halfword, so each target is the first half of some BL.
        // With 2048 halfwords there are 1024 pairs, and the targets run from kBase to kBase + 4092
        // in steps of 4.
        const std::uint32_t to = kBase + 4 * static_cast<std::uint32_t>(s % (halfwords / 2));
        auto [hi, lo] = t::bl(at, to);
        bytes[2 * i] = hi & 0xFF;
        bytes[2 * i + 1] = hi >> 8;
        bytes[2 * i + 2] = lo & 0xFF;
        bytes[2 * i + 3] = lo >> 8;
    }
    return bytes;
}

// The bound is switched off so that what is reached stays required and the list can grow. The
// image has 32768 BL pairs, far more than the lowered brake of 5000, so the limit is hit soon.
TEST(FinderDriverTest, BrakeIsReportedToTheCallerAndOnStderr) {
    const std::vector<std::uint8_t> bytes = diverging_image(1 << 16);
    FunctionFinder f(bytes.data(), bytes.size(), kBase);
    f.worklist_brake = 5000;
    f.bound_required_to_seeds = 0;
    f.add_seed(seed(kBase, 1));
    // The capture must start before run and be collected right after it, or the message would go
    // to the real stderr.
    testing::internal::CaptureStderr();
    const selfheal::FinderRunReport r = f.run(256);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.brake);
    EXPECT_GT(r.worklist, 5000u);
    EXPECT_NE(err.find("[finder] WORKLIST BRAKE at "), std::string::npos) << err;
    EXPECT_NE(err.find(" \xE2\x80\x94 halting; discovery is not converging\n"), std::string::npos) << err;
    // The post-passes still ran on what was found.
    ASSERT_FALSE(f.functions.empty());
    // The strict comparison checks two things: the sort took place after the brake, and no entry
    // is listed twice.
    for (std::size_t i = 1; i < f.functions.size(); ++i) EXPECT_LT(f.functions[i - 1].entry, f.functions[i].entry);
}

// The first finder leaves bound_required_to_seeds untouched and so tests the default. Both must
// agree on the seed's own record, since the budget may cut exploration short but not the function
// that was asked for.
TEST(FinderDriverTest, BoundedRequestStaysSmallWhereTheUnboundedOneWalksEverything) {
    const std::vector<std::uint8_t> bytes = diverging_image(1 << 11);
    FunctionFinder bounded(bytes.data(), bytes.size(), kBase);
    bounded.add_seed(seed(kBase, 1));
    const selfheal::FinderRunReport rb = bounded.run(256);
    FunctionFinder unbounded(bytes.data(), bytes.size(), kBase);
    unbounded.bound_required_to_seeds = 0;
    unbounded.add_seed(seed(kBase, 1));
    const selfheal::FinderRunReport ru = unbounded.run(256);
    EXPECT_FALSE(rb.brake);
    EXPECT_TRUE(rb.budget_spent);
    EXPECT_FALSE(ru.budget_spent);
    // The extra 2048 equals the image's halfword count. It leaves room for work already under way
    // when the budget runs out.
    EXPECT_LT(rb.instructions, selfheal::kRequestInstructionBudget + 2048);
    EXPECT_GT(ru.instructions, 8 * rb.instructions);
    const FoundFunction* fb = find_function(bounded, kBase, 1);
    const FoundFunction* fu = find_function(unbounded, kBase, 1);
    ASSERT_TRUE(fb && fu);
    EXPECT_EQ(fb->end, fu->end);
    EXPECT_EQ(fb->resume_points, fu->resume_points);
}

// The self-heal path uses only the seed's record: on generated code it is
// the same with and without the bound, for every function as the seed.
TEST(FinderDriverTest, BoundLeavesTheSeedsRecordUnchanged) {
    finder_test::CodeGenerator gen(1234);
    const finder_test::GeneratedImage img = gen.generate(kBase, 96 * 1024);
    ASSERT_GT(img.functions.size(), 500u);
    std::size_t compared = 0;
    // Every seventh function is used to keep the run short, because each one costs two full finder
    // runs over the image.
    for (std::size_t i = 0; i < img.functions.size(); i += 7) {
        const finder_test::GeneratedFunction& g = img.functions[i];
        FunctionFinder b(img.bytes.data(), img.bytes.size(), kBase);
        b.add_seed(seed(g.entry, g.thumb));
        b.run(256);
        FunctionFinder u(img.bytes.data(), img.bytes.size(), kBase);
        u.bound_required_to_seeds = 0;
        u.add_seed(seed(g.entry, g.thumb));
        u.run(256);
        const FoundFunction* fb = find_function(b, g.entry, g.thumb);
        const FoundFunction* fu = find_function(u, g.entry, g.thumb);
        ASSERT_TRUE(fb && fu) << std::hex << g.entry;
        EXPECT_EQ(fb->end, fu->end) << std::hex << g.entry;
        EXPECT_EQ(fb->resume_points, fu->resume_points) << std::hex << g.entry;
        EXPECT_EQ(fb->call_targets, fu->call_targets) << std::hex << g.entry;
        // The generator knows each function's true end. The found body may stop earlier but must
        // not run into what follows.
        EXPECT_LE(fb->end, g.end);
        ++compared;
    }
    // More than 500 functions in steps of 7 give at least 72 comparisons (indexes 0, 7, up to
    // 497), so this fails if the loop ever starts skipping functions.
    EXPECT_GT(compared, 70u);
}

}  // namespace
