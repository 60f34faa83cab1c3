// Each dispatch idiom, hand-written in the assembled idioms image, reached
// from its own seed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "finder/finder_support.h"

namespace {

using finder_test::find_function;
using finder_test::seed;
using selfheal::FoundFunction;
using selfheal::FunctionFinder;

constexpr std::uint32_t kBase = 0x08000000;

struct Idioms {
    std::vector<std::uint8_t> bytes = quenlo::fixtures::read_fixture("finder_idioms.bin");
    std::map<std::string, finder_test::Symbol> sym =
        finder_test::symbol_map(finder_test::read_sized_symbols("finder_idioms"));
    // Not const, because operator[] inserts a default Symbol for an unknown name. The failed
    // expectation reports the misspelt name, and the test goes on with that default address.
    std::uint32_t at(const std::string& name) {
        EXPECT_TRUE(sym.count(name)) << name;
        return sym[name].address;
    }
};

// A finder over the idioms image run from one seed.
struct IdiomRun {
    // The image must stay declared before the finder. Members are initialised in declaration
    // order, and the finder is built from a pointer into img.bytes.
    Idioms img;
    FunctionFinder finder{img.bytes.data(), img.bytes.size(), kBase};
    IdiomRun(const std::string& name, std::uint8_t thumb) {
        finder.add_seed(seed(img.at(name), thumb));
        finder.run(256);
    }
    // Matches the exact start address, not any address within a range, and returns null if no
    // range starts there. The pointer refers into the finder's own list, so it must not outlive
    // this run.
    const selfheal::DataRange* data_range(std::uint32_t start) const {
        for (const selfheal::DataRange& r : finder.data_ranges)
            if (r.start == start) return &r;
        return nullptr;
    }
};

// The cases of a byte table belong to the switch function and do not become functions. The body
// ends right after the jump at site + 2; the four blocks start at site + 4, the PC value Thumb
// code reads at the jump. Case 0 covers site + 4 to site + 8 and case 3 covers site + 16 to site +
// 20.
TEST(FinderIdiomTest, ThumbByteTableCasesBecomeBlocksOfTheSwitch) {
    IdiomRun r("rel_switch", 1);
    const FoundFunction* f = find_function(r.finder, r.img.at("rel_switch"), 1);
    ASSERT_NE(f, nullptr);
    const std::uint32_t site = r.img.at("rel_site");
    EXPECT_EQ(f->end, site + 2);
    ASSERT_EQ(f->extra_ranges.size(), 4u);
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(f->extra_ranges[k].start, site + 4 + 4 * k);
        EXPECT_EQ(f->extra_ranges[k].end, site + 8 + 4 * k);
        EXPECT_TRUE(std::binary_search(f->resume_points.begin(), f->resume_points.end(), site + 4 + 4 * k));
    }
    const selfheal::DataRange* table = r.data_range(r.img.at("rel_table"));
    ASSERT_NE(table, nullptr);
    // Four entries of one byte each.
    EXPECT_EQ(table->end, table->start + 4);
    EXPECT_EQ(table->reason, "auto Thumb relative jump_table");
    EXPECT_NE(find_function(r.finder, r.img.at("rel_default"), 1), nullptr);
}

// Refusing the table must not cost the function itself: it is still found, just without case
// blocks or a data range.
TEST(FinderIdiomTest, ByteTableWithWrongShiftIsNoTable) {
    IdiomRun r("rel_wrong_shift", 1);
    const FoundFunction* f = find_function(r.finder, r.img.at("rel_wrong_shift"), 1);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->extra_ranges.empty());
    EXPECT_TRUE(r.finder.data_ranges.empty());
}

// The switch is read once per process, so it is set in a fresh child.
TEST(FinderIdiomDeathTest, NoJtSwitchWithAnyValueTurnsTablesOff) {
    // The threadsafe style starts the test program afresh for the child. A plain fork would
    // inherit a switch value that earlier tests in this process had already caused to be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Expectations that fail inside the child would not reach the parent, so the child folds its
    // checks into one exit code. It looks at a Thumb and an ARM switch, since the setting has to
    // stop both analyses.
    EXPECT_EXIT(
        {
            setenv("CORVANTEL_NO_JT", "0", 1);
            IdiomRun thumb("rel_switch", 1);
            IdiomRun arm("word_switch", 0);
            const FoundFunction* f = find_function(thumb.finder, thumb.img.at("rel_switch"), 1);
            const bool off = f && f->extra_ranges.empty() && thumb.finder.data_ranges.empty() &&
                             arm.finder.data_ranges.empty() && !find_function(arm.finder, arm.img.at("word_case0"), 0);
            std::exit(off ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Unlike the byte table, a word table makes each case a function of its own. Four slots of 4 bytes
// put the table's end at +16. The name joins the table address and the two-digit slot, so the last
// case ends in _03.
TEST(FinderIdiomTest, ArmWordTableBoundedByCompareNamesItsCases) {
    IdiomRun r("word_switch", 0);
    const std::uint32_t table = r.img.at("word_table");
    const selfheal::DataRange* range = r.data_range(table);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->end, table + 16);
    EXPECT_EQ(range->reason, "auto jump_table");
    for (int k = 0; k < 4; ++k) {
        const FoundFunction* c = find_function(r.finder, r.img.at("word_case" + std::to_string(k)), 0);
        ASSERT_NE(c, nullptr) << k;
        char name[64];
        std::snprintf(name, sizeof name, "autojt_%08X_%02u", table, k);
        EXPECT_EQ(c->name, name);
    }
}

TEST(FinderIdiomDeathTest, JtReportPrintsOneLinePerTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The text is a regular expression matched against the child's stderr, hence the escaped
    // brackets. The counts say that the compare asked for 4 slots and 4 usable ones were read.
    EXPECT_EXIT(
        {
            setenv("CORVANTEL_JT_REPORT", "", 1);
            IdiomRun r("word_switch", 0);
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "\\[jt\\] base=0x[0-9A-F]{8} site=0x[0-9A-F]{8} MOVpc  bound=yes  want=4 got=4 -> EMIT");
}

// A jump through BX takes its mode from bit 0 of the address, so one table can mix both kinds of
// code. Slots 0 and 1 lead to Thumb and slot 2 to ARM; each lookup passes the mode, so a case
// found in the wrong one fails.
TEST(FinderIdiomTest, TableCalledThroughBxVeneerTakesEachSlotsMode) {
    IdiomRun r("veneer_switch", 1);
    const std::uint32_t table = r.img.at("veneer_table");
    const selfheal::DataRange* range = r.data_range(table);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->end, table + 12);
    const struct {
        const char* name;
        std::uint8_t thumb;
        unsigned slot;
    } cases[] = {{"veneer_case0", 1, 0}, {"veneer_case1", 1, 1}, {"veneer_arm_case", 0, 2}};
    for (const auto& c : cases) {
        const FoundFunction* f = find_function(r.finder, r.img.at(c.name), c.thumb);
        ASSERT_NE(f, nullptr) << c.name;
        char name[64];
        std::snprintf(name, sizeof name, "autojt_%08X_%02u", table, c.slot);
        EXPECT_EQ(f->name, name);
    }
}

// The handler is reached by no branch from the seed; the store of its address is what reveals it.
// The second handler is the control: code that is not installed this way must stay unfound.
TEST(FinderIdiomTest, StoreToTheIrqVectorMakesTheHandlerAnEntry) {
    IdiomRun r("install_irq", 0);
    const std::uint32_t handler = r.img.at("irq_handler");
    ASSERT_NE(find_function(r.finder, handler, 0), nullptr);
    EXPECT_EQ(find_function(r.finder, r.img.at("not_irq_handler"), 0), nullptr);
    // Counting by address alone would also catch a second record of the handler in Thumb mode.
    int count = 0;
    for (const FoundFunction& f : r.finder.functions) count += f.entry == handler;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(r.finder.entry_keys.count(selfheal::finder_key(handler, 0)), 1u);
}

// The table has eight slots, 32 bytes, and slot 3 is zero. It yields no function but still counts:
// the table goes on past it and later cases keep their numbers, so dist_c4 is named _04 and not
// _03.
TEST(FinderIdiomTest, DistanceLimitedTableSkipsItsZeroSlot) {
    IdiomRun r("dist_switch", 0);
    const std::uint32_t table = r.img.at("dist_table");
    const selfheal::DataRange* range = r.data_range(table);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->end, table + 32);
    for (int k : {0, 1, 2, 4, 5, 6, 7}) {
        const FoundFunction* f = find_function(r.finder, r.img.at("dist_c" + std::to_string(k)), 0);
        ASSERT_NE(f, nullptr) << k;
        char name[64];
        std::snprintf(name, sizeof name, "autojt_%08X_%02u", table, k);
        EXPECT_EQ(f->name, name);
    }
}

// Here the zero ends the table after three slots, so its range stops at +12. The targets are the
// same labels as in the previous test, but a fresh finder with one seed ensures that cases 4 to 7
// could only come from reading too far.
TEST(FinderIdiomTest, TableWithANonCodeSlotEndsAtItsFirstZero) {
    IdiomRun r("dist2_switch", 0);
    const std::uint32_t table = r.img.at("dist2_table");
    const selfheal::DataRange* range = r.data_range(table);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->end, table + 12);
    for (int k : {0, 1, 2}) EXPECT_NE(find_function(r.finder, r.img.at("dist_c" + std::to_string(k)), 0), nullptr);
    for (int k : {4, 5, 6, 7}) EXPECT_EQ(find_function(r.finder, r.img.at("dist_c" + std::to_string(k)), 0), nullptr);
}

}  // namespace
