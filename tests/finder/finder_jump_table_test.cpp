// The two jump-table analyses on tables written in the test, called the way
// discovery calls them, with the report checked in a child process (the
// report switch is read once per process).
#include <gtest/gtest.h>

#include <cstdlib>

#include "armv4t/finder/finder_walk_detail.h"
#include "finder/finder_support.h"

namespace {

using finder_test::ImageBuilder;
using selfheal::FunctionFinder;

constexpr std::uint32_t kBase = 0x08000000;
// The table lies inside the 1 KiB image, apart from the low addresses used as slot targets and
// from the jump site at +0x200. The expected report lines spell out both addresses.
constexpr std::uint32_t kTable = kBase + 0x100;

// 1 KiB of ARM NOPs (also defined Thumb halfwords) with a table at +0x100.
ImageBuilder nop_image(std::initializer_list<std::uint32_t> table) {
    // 256 words of 4 bytes make the 1 KiB. The table then overwrites NOPs in place, so the image
    // keeps its size. Callers end their list with a 0, because the word behind the table would
    // otherwise be another NOP.
    ImageBuilder b(kBase);
    for (int i = 0; i < 256; ++i) b.w(finder_test::a::kNop);
    std::uint32_t at = kTable;
    for (std::uint32_t v : table) {
        b.put_u32(at, v);
        at += 4;
    }
    return b;
}

// Stands in for the state discovery holds when it meets a jump: a walk whose instruction size
// follows its mode, 2 for Thumb and 4 for ARM. The image is declared before the finder because the
// finder is built from a pointer into its bytes.
struct TableRun {
    ImageBuilder b;
    FunctionFinder f;
    FunctionFinder::Walk w;
    TableRun(ImageBuilder image, std::uint8_t mode) : b(std::move(image)), f(b.bytes.data(), b.bytes.size(), kBase) {
        w.mode = mode;
        w.size = mode ? 2 : 4;
        w.rec.entry = kBase + 0x200;
        w.rec.thumb = mode;
    }
};

// A bound of 0 means no compare was seen; the table then ends at its first zero and needs more
// than one address. With a bound, every slot it promises must be valid, so two out of three is a
// rejection. The low bits depend on the jump: kBase + 0x13 becomes +0x10 for an ARM write to PC
// and +0x12 for a Thumb one, while for BX bit 0 selects Thumb.
TEST(FinderJumpTableTest, WordTableCases) {
    const struct {
        const char* what;
        std::vector<std::uint32_t> slots;
        std::uint8_t mode;
        bool via_bx;
        std::uint32_t bound;
        std::vector<std::pair<std::uint32_t, std::uint8_t>> cases;  // empty: rejected
    } cases[] = {
        {"one code address then 0, no bound", {kBase + 0x10, 0}, 0, false, 0, {}},
        {"bound 3, two valid slots", {kBase + 0x10, kBase + 0x20, 0}, 0, false, 3, {}},
        {"bound 3, three valid slots",
         {kBase + 0x10, kBase + 0x20, kBase + 0x30},
         0,
         false,
         3,
         {{kBase + 0x10, 0}, {kBase + 0x20, 0}, {kBase + 0x30, 0}}},
        {"BX: bit 0 chooses the set",
         {kBase + 0x11, kBase + 0x20, 0},
         0,
         true,
         0,
         {{kBase + 0x10, 1}, {kBase + 0x20, 0}}},
        {"ARM direct write drops the low two bits",
         {kBase + 0x13, kBase + 0x22, 0},
         0,
         false,
         0,
         {{kBase + 0x10, 0}, {kBase + 0x20, 0}}},
        {"Thumb direct write drops bit 0",
         {kBase + 0x13, kBase + 0x22, 0},
         1,
         false,
         0,
         {{kBase + 0x12, 1}, {kBase + 0x22, 1}}},
    };
    for (const auto& c : cases) {
        ImageBuilder b = nop_image({});
        std::uint32_t at = kTable;
        for (std::uint32_t v : c.slots) {
            b.put_u32(at, v);
            at += 4;
        }
        // The row with three valid slots lists no zero of its own, so one is written behind the
        // slots for each row.
        b.put_u32(at, 0);
        TableRun r(b, c.mode);
        r.f.analyze_word_jump_table(r.w, kTable, 4, kBase + 0x200, c.via_bx, c.bound);
        // This has to be fatal, because the loop below indexes branch_entries by the expected
        // count.
        ASSERT_EQ(r.f.branch_entries.size(), c.cases.size()) << c.what;
        for (std::size_t i = 0; i < c.cases.size(); ++i) {
            EXPECT_EQ(r.f.branch_entries[i].pc, c.cases[i].first) << c.what << " case " << i;
            EXPECT_EQ(r.f.branch_entries[i].thumb, c.cases[i].second) << c.what << " case " << i;
            EXPECT_EQ(r.f.branch_entries[i].tentative, 0) << c.what;
        }
        EXPECT_EQ(r.f.data_ranges.size(), c.cases.empty() ? 0u : 1u) << c.what;
        if (!c.cases.empty()) {
            EXPECT_EQ(r.f.data_ranges[0].end, kTable + 4 * c.cases.size()) << c.what;
        }
        // The base is remembered even for a rejected table, so the same table is not examined
        // again.
        EXPECT_EQ(r.f.auto_relative_jump_table_bases.count(kTable), 1u) << c.what;
    }
}

// An entry size of 2 is turned away before the base is recorded, so the later call with size 4
// still gets its chance and queues two cases. A third call from another jump site, +0x204, finds
// the base already recorded and adds neither entries nor a second range.
TEST(FinderJumpTableTest, EachTableIsAnalysedOnceAndOnlyWithWordEntries) {
    TableRun r(nop_image({kBase + 0x10, kBase + 0x20, 0}), 0);
    r.f.analyze_word_jump_table(r.w, kTable, 2, kBase + 0x200, false, 0);
    EXPECT_TRUE(r.f.auto_relative_jump_table_bases.empty());
    r.f.analyze_word_jump_table(r.w, kTable, 4, kBase + 0x200, false, 0);
    EXPECT_EQ(r.f.branch_entries.size(), 2u);
    // Cleared so that the next check sees only what the repeated call adds.
    r.f.branch_entries.clear();
    r.f.analyze_word_jump_table(r.w, kTable, 4, kBase + 0x204, false, 0);
    EXPECT_TRUE(r.f.branch_entries.empty());
    EXPECT_EQ(r.f.data_ranges.size(), 1u);
}

TEST(FinderJumpTableDeathTest, ReportSaysOverlapAndReject) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The earlier range claims just the first 4 bytes of the table, and that is enough to refuse
    // it. The counts stay at 0 because the slots are never evaluated.
    EXPECT_EXIT(
        {
            setenv("CORVANTEL_JT_REPORT", "0", 1);
            TableRun r(nop_image({kBase + 0x10, kBase + 0x20, 0}), 0);
            r.f.add_data_range(kTable, kTable + 4, "earlier");
            r.f.analyze_word_jump_table(r.w, kTable, 4, kBase + 0x200, false, 0);
            std::exit(r.f.branch_entries.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "\\[jt\\] base=0x08000100 site=0x08000200 MOVpc  bound=no   want=0 got=0 -> overlap");
    // The bound asks for three slots, but the third is zero, so the line shows want=3 and got=2.
    // Passing true for the BX argument also changes the jump kind printed from MOVpc to BX.
    EXPECT_EXIT(
        {
            setenv("CORVANTEL_JT_REPORT", "", 1);
            TableRun r(nop_image({kBase + 0x10, kBase + 0x20, 0}), 0);
            r.f.analyze_word_jump_table(r.w, kTable, 4, kBase + 0x200, true, 3);
            std::exit(r.f.branch_entries.empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0),
        "\\[jt\\] base=0x08000100 site=0x08000200 BX     bound=yes  want=3 got=2 -> reject");
}

// Acceptance is all or nothing. In the second row the third entry is (0xC0 - 4) / 2 + 1 = 95,
// which leads to site + 4 + 190 = kTable + 2, inside the table itself; the valid entries before it
// are dropped too. An odd address is fine for bytes but not for halfwords.
TEST(FinderJumpTableTest, ThumbRelativeTableCases) {
    const std::uint32_t site = kBase + 0x40;  // targets are site + 4 + 2g
    const struct {
        const char* what;
        std::uint32_t table;
        std::uint32_t entry_size;
        std::vector<std::uint8_t> bytes;
        bool accepted;
    } cases[] = {
        {"byte table at an odd address", kTable + 1, 1, {0, 2, 4, 6}, true},
        {"third entry points into the table", kTable, 1, {0, 2, (kTable - site - 4) / 2 + 1, 6}, false},
        {"halfword table at an odd address", kTable + 1, 2, {0, 0, 2, 0}, false},
        {"halfword table", kTable, 2, {0, 0, 2, 0, 4, 0}, true},
    };
    for (const auto& c : cases) {
        ImageBuilder b = nop_image({});
        // Written byte by byte because a table may start at an odd address. Halfword entries are
        // listed low byte first, so 2, 0 is the entry 2.
        for (std::size_t i = 0; i < c.bytes.size(); ++i) b.bytes[c.table - kBase + i] = c.bytes[i];
        TableRun r(b, 1);
        // The byte count is divided by the entry size: the 6 bytes of the last row are 3 halfword
        // entries, while 4 single bytes are 4 entries.
        const std::uint32_t count = static_cast<std::uint32_t>(c.bytes.size() / c.entry_size);
        r.f.apply_thumb_relative_jump_table(r.w, c.table, c.entry_size, count, site, false);
        EXPECT_EQ(r.w.block_list.size(), c.accepted ? count : 0u) << c.what;
        EXPECT_EQ(r.w.rec.resume_points.size(), c.accepted ? count : 0u) << c.what;
        EXPECT_EQ(r.f.data_ranges.size(), c.accepted ? 1u : 0u) << c.what;
        if (c.accepted) {
            // The first entry is 0 in both accepted rows, so the first block starts at site + 4
            // exactly.
            EXPECT_EQ(r.w.block_list[0], site + 4) << c.what;
            EXPECT_EQ(r.f.data_ranges[0].reason, "auto Thumb relative jump_table") << c.what;
        }
    }
}

}  // namespace
