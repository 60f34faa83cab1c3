// The analyses that learn entries from data and registers: code pointers,
// the Thumb probes, callback values and the pointer-table scan, each with a
// code window where it needs one.
#include <gtest/gtest.h>

#include <set>

#include "finder/finder_support.h"

namespace {

using finder_test::ImageBuilder;
using selfheal::FinderEntry;
using selfheal::FunctionFinder;
namespace t = finder_test::t;

// Both addresses come from the GBA memory map: images sit at the start of cartridge ROM, and kRam
// lies in external work RAM, so a store through kRam is a plausible callback slot while one
// through a cartridge address is not.
constexpr std::uint32_t kBase = 0x08000000;
constexpr std::uint32_t kRam = 0x02000100;

// Thumb code followed by one literal word; `ldr_slot` is the halfword index
// of the LDR that loads it.
ImageBuilder with_literal(std::vector<std::uint16_t> code, std::size_t ldr_slot, int rd, std::uint32_t literal) {
    // The entry at ldr_slot is overwritten below, so callers put a placeholder 0 there.
    ImageBuilder b(kBase);
    while (code.size() % 2) code.push_back(t::kNop);
    // The NOP padding makes the halfword count even, which keeps the literal word-aligned, as a
    // PC-relative LDR requires.
    const std::uint32_t literal_at = kBase + 2 * static_cast<std::uint32_t>(code.size());
    const std::uint32_t ldr_at = kBase + 2 * static_cast<std::uint32_t>(ldr_slot);
    // A Thumb LDR counts words from its own address plus 4, rounded down to a word. Three
    // halfwords with the LDR in slot 0 are padded to four, so the literal lands at +8 and the
    // immediate is (8 - 4) / 4 = 1.
    code[ldr_slot] = t::ldr_pc(rd, static_cast<int>((literal_at - ((ldr_at + 4) & ~3u)) / 4));
    for (std::uint16_t h : code) b.h(h);
    b.w(literal);
    return b;
}

// The window runs from the image base to its current end, so it takes in literals as well as code.
// Call this after the image is complete, because bytes appended later stay outside the window.
void window_over(FunctionFinder& f, const ImageBuilder& b) {
    f.code_start = b.base;
    f.code_end = b.here();
}

// The expected base is the literal as loaded, not the address finally written: both the store at
// +8 and the add of 8 before the store must report kRam. The final address still decides
// acceptance, since 0x03FFFFFC + 4 = 0x04000000 has left work RAM and gives nothing.
TEST(FinderProbeTest, RamStoreBasesByCase) {
    const struct {
        const char* what;
        std::vector<std::uint16_t> code;
        std::uint32_t literal;
        std::vector<std::uint32_t> bases;
    } cases[] = {
        {"word store at +8", {0, 0x6088 /* str r0, [r1, #8] */, t::kBxLr}, kRam, {kRam}},
        {"add 8, store at 0", {0, 0x3108 /* adds r1, #8 */, 0x6008 /* str r0, [r1] */, t::kBxLr}, kRam, {kRam}},
        {"cartridge literal", {0, 0x6088, t::kBxLr}, 0x08000100, {}},
        {"last word of work RAM", {0, 0x6008, t::kBxLr}, 0x03FFFFFC, {0x03FFFFFC}},
        {"past the end of work RAM", {0, 0x6048 /* str r0, [r1, #4] */, t::kBxLr}, 0x03FFFFFC, {}},
        {"halfword store to an odd address", {0, 0x8008 /* strh r0, [r1] */, t::kBxLr}, kRam + 1, {}},
        {"word store to a misaligned address", {0, 0x6008, t::kBxLr}, kRam + 2, {}},
        {"a POP stops the walk first", {0, t::pop(0x10, false), 0x6008, t::kBxLr}, kRam, {}},
        {"a PUSH does not", {0, t::push(0x10, false), 0x6008, t::kBxLr}, kRam, {kRam}},
    };
    for (const auto& c : cases) {
        const ImageBuilder b = with_literal(c.code, 0, 1, c.literal);
        FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
        // The same finder is asked again once its window is set, so a refusal under the empty
        // window must not be remembered.
        EXPECT_TRUE(f.ram_store_bases(kBase).empty()) << c.what << ": the empty window answers nothing";
        window_over(f, b);
        EXPECT_EQ(f.ram_store_bases(kBase), c.bases) << c.what;
    }
}

// A small leaf is a short run of code that reaches BX LR without saving LR, looping back or
// touching r4. The conditional case branches from +2 over the move at +4 to the BX LR at +6, so
// both paths have to end well for the answer to be true.
TEST(FinderProbeTest, SmallLeafByCase) {
    const struct {
        const char* what;
        std::vector<std::uint16_t> code;
        bool leaf;
    } cases[] = {
        {"lone BX LR", {t::kBxLr}, true},
        {"PUSH {LR} first", {t::push(0, true), t::pop(0, true)}, false},
        {"backward branch", {t::movs(0, 1), t::b(kBase + 2, kBase)}, false},
        {"writes r4", {t::movs(4, 1), t::kBxLr}, false},
        {"conditional branch around a move",
         {t::cmp(0, 0), t::bcond(0, kBase + 2, kBase + 6), t::movs(0, 1), t::kBxLr},
         true},
        {"BX through another register", {t::bx(3)}, false},
    };
    for (const auto& c : cases) {
        ImageBuilder b(kBase);
        for (std::uint16_t h : c.code) b.h(h);
        FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
        EXPECT_FALSE(f.is_small_leaf(kBase)) << c.what << ": the empty window answers false";
        window_over(f, b);
        EXPECT_EQ(f.is_small_leaf(kBase), c.leaf) << c.what;
    }
    // The code window covers this whole image, so what fails here is the leaf check's own reach:
    // the branch lands on a valid BX LR at +80, beyond the 64 bytes it follows.
    ImageBuilder far(kBase);
    far.h(t::b(kBase, kBase + 80));
    far.pad_to(kBase + 80);
    far.h(t::kBxLr);
    FunctionFinder f(far.bytes.data(), far.bytes.size(), kBase);
    window_over(f, far);
    EXPECT_FALSE(f.is_small_leaf(kBase)) << "a path that leaves the 64-byte window";
}

// Builds a 16-byte Thumb function in which just the first halfword varies, so two images can
// differ in their prologue alone. The closing POP {r4, pc} matches a first instruction of PUSH
// {r4, lr}.
ImageBuilder prologue_function(std::uint16_t first) {
    ImageBuilder b(kBase);
    b.hs({first, t::movs(0, 1), t::movs(1, 2), t::movs(2, 3), t::movs(3, 4), t::pop(0x10, true), t::kNop, t::kNop});
    return b;
}

TEST(FinderCodePointerTest, ThumbPrologueAddressIsProposedOnce) {
    const ImageBuilder b = prologue_function(t::push(0x10, true));
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    // Bit 0 of the pointer marks Thumb code; the stored pc has it cleared and the mode goes into
    // the thumb field instead.
    f.examine_code_pointer(kBase + 1);
    ASSERT_EQ(f.callback_entries.size(), 1u);
    EXPECT_EQ(f.callback_entries[0].pc, kBase);
    EXPECT_EQ(f.callback_entries[0].thumb, 1);
    EXPECT_EQ(f.callback_entries[0].tentative, 1);
    // The even form of the address names the same function, so it must not add a second entry.
    f.examine_code_pointer(kBase);
    EXPECT_EQ(f.callback_entries.size(), 1u);

    // PUSH {r4-r7} without LR is not accepted as the start of a function, although the rest of the
    // body is unchanged.
    const ImageBuilder no_lr = prologue_function(t::push(0xF0, false));
    FunctionFinder g(no_lr.bytes.data(), no_lr.bytes.size(), kBase);
    g.examine_code_pointer(kBase);
    EXPECT_TRUE(g.callback_entries.empty());
}

TEST(FinderCallbackTest, AddCallbackEntryByCase) {
    // The image holds two acceptable callbacks, a function that pushes LR at +0 and a leaf at
    // +0x20. The cases then vary the low bit, the window and the data ranges around them.
    ImageBuilder b = prologue_function(t::push(0x10, true));
    b.pad_to(kBase + 0x20);
    b.h(t::kBxLr);  // a small leaf at +0x20
    b.pad_to(kBase + 0x40);
    const struct {
        const char* what;
        std::uint32_t value;
        bool window;
        bool data_range;
        bool added;
    } cases[] = {
        {"prologue function", kBase + 1, true, false, true},
        {"small leaf", kBase + 0x21, true, false, true},
        {"even value", kBase, true, false, false},
        {"outside the window", kBase + 1, false, false, false},
        {"inside a data range", kBase + 1, true, true, false},
    };
    for (const auto& c : cases) {
        FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
        if (c.window) window_over(f, b);
        // The range covers just the first halfword, the PUSH; data at the entry address is enough
        // to refuse the value.
        if (c.data_range) f.add_data_range(kBase, kBase + 2, "x");
        f.add_callback_entry(c.value);
        EXPECT_EQ(f.callback_entries.size(), c.added ? 1u : 0u) << c.what;
        f.add_callback_entry(c.value);
        EXPECT_EQ(f.callback_entries.size(), c.added ? 1u : 0u) << c.what << " (twice)";
    }
}

TEST(FinderCallbackTest, KnownFlagsDecideWhichPathStores) {
    // entry: cmp r0, #3; beq skip; str r1, [r2]; skip: bx lr; then a prologue function at +0x10.
    ImageBuilder b(kBase);
    // The BEQ at +2 jumps to the BX LR at +6 and so skips the store at +4. The store is what turns
    // r1 into a callback.
    b.hs({t::cmp(0, 3), t::bcond(0, kBase + 2, kBase + 6), 0x6011 /* str r1, [r2] */, t::kBxLr});
    b.pad_to(kBase + 0x10);
    b.hs({t::push(0x10, true), t::movs(0, 1), t::movs(1, 2), t::movs(2, 3), t::movs(3, 4), t::pop(0x10, true)});
    // Bit n of the mask says that rn is known. Mask 7 with r0 = 3 makes the BEQ taken and the
    // store is skipped; r0 = 4 falls through and stores kBase + 0x11, so +0x10 becomes an entry.
    // Mask 6 leaves r0 unknown, and the store must still be found.
    const struct {
        std::uint8_t mask;
        std::uint32_t r0;
        bool added;
    } cases[] = {{7, 3, false}, {7, 4, true}, {6, 0, true}};
    for (const auto& c : cases) {
        FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
        window_over(f, b);
        const std::uint32_t values[4] = {c.r0, kBase + 0x11, kRam, 0};
        f.trace_callback_values(kBase, c.mask, values, 0, 0, 0);
        EXPECT_EQ(f.callback_entries.size(), c.added ? 1u : 0u) << "mask " << int(c.mask) << " r0 " << c.r0;
        // Emptying the list makes a repeated analysis visible, since an entry seen afterwards
        // could come from nothing but the second trace.
        f.callback_entries.clear();
        f.trace_callback_values(kBase, c.mask, values, 0, 0, 0);  // the same context again does nothing
        EXPECT_TRUE(f.callback_entries.empty());
    }
}

TEST(FinderCallbackTest, BranchBudgetMessageIsPrintedOnce) {
    ImageBuilder b(kBase);
    b.hs({t::kBxLr, t::kBxLr});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    window_over(f, b);
    // Fills the set to its limit with 4096 distinct keys from 0x09000000 to 0x09001FFE, addresses
    // that neither trace below starts from.
    for (std::uint32_t i = 0; i < 4096; ++i) f.branch_contexts.insert(0x09000000 + 2 * i);
    const std::uint32_t none[4] = {0, 0, 0, 0};
    testing::internal::CaptureStderr();
    f.trace_callback_values(kBase, 0, none, 0, 1, 0);
    // Starting from another address makes this a new context, so the single message shows that the
    // warning is remembered rather than that the trace was skipped as a duplicate.
    f.trace_callback_values(kBase + 2, 0, none, 0, 1, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "[finder] callback branch analysis budget exhausted; additional branch contexts remain unexamined\n");
    EXPECT_EQ(f.branch_contexts.size(), 4096u);
}

TEST(FinderPointerTableTest, PairOfProloguePointersInDataIsAnEntryTable) {
    // word 0: the table's address; table at +8: f1|1, f2|1; f1 at +0x10, f2 at +0x20.
    ImageBuilder b(kBase);
    b.ws({kBase + 8, 0, kBase + 0x11, kBase + 0x21});
    for (int k = 0; k < 2; ++k)
        b.hs({t::push(0x10, true), t::movs(0, 1), t::movs(1, 2), t::movs(2, 3), t::movs(3, 4), t::pop(0x10, true),
              t::kNop, t::kNop});
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    EXPECT_TRUE(f.scan_pointer_tables().empty()) << "no window, no scan";
    // The window begins at the first function, which leaves the table at +8 outside it, in data.
    f.code_start = kBase + 0x10;
    f.code_end = b.here();
    const std::vector<FinderEntry> found = f.scan_pointer_tables();
    std::set<std::uint32_t> pcs;
    for (const FinderEntry& e : found) {
        EXPECT_EQ(e.thumb, 1);
        EXPECT_EQ(e.tentative, 1);
        pcs.insert(e.pc);
    }
    EXPECT_EQ(pcs, (std::set<std::uint32_t>{kBase + 0x10, kBase + 0x20}));
    // The same two pointers equal: no table.
    ImageBuilder same = b;
    // Overwrites the second table slot, at +12, so both slots now point to the function at +0x10.
    same.put_u32(kBase + 12, kBase + 0x11);
    FunctionFinder g(same.bytes.data(), same.bytes.size(), kBase);
    g.code_start = kBase + 0x10;
    g.code_end = same.here();
    EXPECT_TRUE(g.scan_pointer_tables().empty());
}

TEST(FinderCallbackTest, ByteLoadedArgumentIsTriedOverItsWholeDomain) {
    // movs r0, #1; ldr r4, =data; ldrb r1, [r4]; bl callee; bx lr; callee: bx lr
    std::vector<std::uint16_t> code = {t::movs(0, 1), 0, 0x7821 /* ldrb r1, [r4] */, 0, 0, t::kBxLr, t::kBxLr, t::kNop};
    // BL takes two halfwords, here at +6 and +8, and the callee is the BX LR at +12. The eight
    // halfwords need no padding, so the literal follows at +16 and makes r4 point to +14.
    auto [hi, lo] = t::bl(kBase + 6, kBase + 12);
    code[3] = hi;
    code[4] = lo;
    const ImageBuilder b = with_literal(code, 1, 4, kBase + 14);
    FunctionFinder f(b.bytes.data(), b.bytes.size(), kBase);
    window_over(f, b);
    f.discover_function(kBase, 1, "", 0, 0);
    // The ordinary call context knows r0 = 1 alone, hence mask 1: the byte loaded into r1 is not
    // treated as a constant.
    ASSERT_EQ(f.callsite_contexts.size(), 1u);
    EXPECT_EQ(f.callsite_contexts.begin()->mask, 1);
    EXPECT_EQ(f.callsite_contexts.begin()->values[0], 1u);
    // A byte has 256 possible values, so the call is also recorded once per value, with r0 and r1
    // both marked known (mask 3).
    EXPECT_EQ(f.byte_callsite_contexts.size(), 256u);
    std::set<std::uint32_t> tried;
    for (const selfheal::CallbackContext& c : f.byte_callsite_contexts) {
        EXPECT_EQ(c.entry, kBase + 12);
        EXPECT_EQ(c.mask, 3);
        tried.insert(c.values[1]);
    }
    EXPECT_EQ(tried.size(), 256u);
    // With 256 distinct unsigned values and a maximum of 255, the set must be exactly 0 to 255.
    EXPECT_EQ(*tried.rbegin(), 255u);
}

}  // namespace
