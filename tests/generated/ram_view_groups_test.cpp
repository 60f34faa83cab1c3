// The generator's grouping of the RAM code a run executed into views: runs
// of at most 64 bytes of units that lay in memory together, a view per
// content at one address, masks only for rewritten ADD/MOV immediates.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "ram_views.h"

namespace {

constexpr std::uint32_t kBase = 0x03001000u;

// Runs the units in order, each with its neighbours in memory, as one
// contiguous routine.
void run_routine(RamCodeObservations& obs, std::uint32_t base, bool thumb, const std::vector<std::uint32_t>& ops) {
    const std::uint32_t size = thumb ? 2u : 4u;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const std::uint32_t* before = i > 0 ? &ops[i - 1] : nullptr;
        const std::uint32_t* after = i + 1 < ops.size() ? &ops[i + 1] : nullptr;
        obs.note({base + static_cast<std::uint32_t>(i) * size, ops[i], static_cast<std::uint8_t>(thumb ? 1 : 0)},
                 before, after);
    }
}

std::vector<std::uint8_t> bytes_of(const std::vector<std::uint32_t>& ops, bool thumb) {
    std::vector<std::uint8_t> b;
    for (const std::uint32_t op : ops)
        for (std::uint32_t i = 0; i < (thumb ? 2u : 4u); ++i) b.push_back(static_cast<std::uint8_t>(op >> (8 * i)));
    return b;
}

TEST(RamViewGroups, LongRoutinesAreCutInto64ByteViews) {
    struct Case {
        bool thumb;
        std::size_t units;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {
        {false, 20, {64, 16}}, {true, 40, {64, 16}}, {false, 16, {64}}, {true, 65, {64, 64, 2}}, {true, 1, {2}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint32_t> ops;
        // Distinct words, so no view repeats another.
        for (std::size_t i = 0; i < c.units; ++i)
            ops.push_back(c.thumb ? 0x2000u + static_cast<std::uint32_t>(i) : 0xE3A00000u | (i << 12 & 0xF000u) | i);
        RamCodeObservations obs;
        run_routine(obs, kBase, c.thumb, ops);
        const std::vector<RamView> views = group_ram_views(obs);
        ASSERT_EQ(views.size(), c.lengths.size()) << c.units << (c.thumb ? " Thumb" : " ARM");
        const std::vector<std::uint8_t> all = bytes_of(ops, c.thumb);
        std::size_t at = 0;
        for (std::size_t v = 0; v < views.size(); ++v) {
            EXPECT_EQ(views[v].thumb, c.thumb ? 1 : 0);
            ASSERT_EQ(views[v].bytes.size(), c.lengths[v]) << "view " << v;
            EXPECT_EQ(views[v].bytes, std::vector<std::uint8_t>(all.begin() + at, all.begin() + at + c.lengths[v]));
            EXPECT_TRUE(views[v].mask.empty());
            at += c.lengths[v];
        }
    }
}

TEST(RamViewGroups, TwoContentsAtOneAddressAreTwoViews) {
    // Routine A then routine B copied to one address: both start with the
    // same instruction and differ after it.
    const std::vector<std::uint32_t> a = {0x2200, 0x3203, 0x3901, 0xD1FC, 0x4770};
    const std::vector<std::uint32_t> b = {0x2200, 0x3205, 0x3901, 0xD1FC, 0x4770};
    RamCodeObservations obs;
    run_routine(obs, kBase, true, a);
    run_routine(obs, kBase, true, b);
    run_routine(obs, kBase, true, a);
    const std::vector<RamView> views = group_ram_views(obs);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].bytes, bytes_of(a, true));
    EXPECT_EQ(views[1].bytes, bytes_of(b, true));
}

TEST(RamViewGroups, UnitsOnlyJoinWhereTheyLayTogether) {
    // Two routines one after the other in memory, but never in memory at
    // the same time: their units join no view across the seam.
    RamCodeObservations obs;
    obs.note({kBase, 0x2001, 1}, nullptr, nullptr);
    obs.note({kBase + 2, 0x2002, 1}, nullptr, nullptr);
    EXPECT_EQ(group_ram_views(obs).size(), 2u);
    // And a neighbour seen in memory but never run is not part of a view.
    RamCodeObservations data;
    const std::uint32_t literal = 0x12345678u;
    data.note({kBase, 0xE12FFF1Eu, 0}, nullptr, &literal);
    const std::vector<RamView> views = group_ram_views(data);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].bytes.size(), 4u);
}

TEST(RamViewGroups, RewrittenImmediatesAreMaskedOthersAreNot) {
    struct Case {
        const char* what;
        std::uint32_t first, second;  // the word at offset 4 in two runs
        bool masked;
    };
    const Case cases[] = {
        {"MOV R2,#0x30 / #0x34", 0xE3A02030u, 0xE3A02034u, true},
        {"ADD R2,R2,#4 / #8", 0xE2822004u, 0xE2822008u, true},
        {"ADD R2,R2,#4 / rotated #0x400", 0xE2822004u, 0xE2822B01u, true},
        {"MOVS sets flags", 0xE3B02030u, 0xE3B02034u, false},
        {"MOVNE is conditional", 0x13A02030u, 0x13A02034u, false},
        {"ADD into PC", 0xE28FF004u, 0xE28FF008u, false},
        {"SUB is not rewritten", 0xE2422004u, 0xE2422008u, false},
        {"MOV to another register", 0xE3A02030u, 0xE3A03030u, false},
    };
    for (const Case& c : cases) {
        RamCodeObservations obs;
        run_routine(obs, kBase, false, {0xE2110C01u, c.first, 0xE12FFF1Eu});
        run_routine(obs, kBase, false, {0xE2110C01u, c.second, 0xE12FFF1Eu});
        const std::vector<RamView> views = group_ram_views(obs);
        if (c.masked) {
            ASSERT_EQ(views.size(), 1u) << c.what;
            // The first immediate seen is the one recorded.
            EXPECT_EQ(views[0].bytes, bytes_of({0xE2110C01u, c.first, 0xE12FFF1Eu}, false)) << c.what;
            const std::vector<std::uint8_t> mask = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xF0,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
            EXPECT_EQ(views[0].mask, mask) << c.what;
        } else {
            ASSERT_EQ(views.size(), 2u) << c.what;
            EXPECT_TRUE(views[0].mask.empty() && views[1].mask.empty()) << c.what;
        }
    }
}

TEST(RamViewGroups, ExcludedUnitsEndAView) {
    // The middle unit rewrote an instruction it had already fetched: the
    // runs before and after it are views, it is in none.
    const std::vector<std::uint32_t> ops = {0xE3A00000u, 0xE58F1000u, 0xE1A00000u, 0xE12FFF1Eu};
    RamCodeObservations obs;
    run_routine(obs, kBase, false, ops);
    obs.excluded.insert({kBase + 4, ops[1], 0});
    const std::vector<RamView> views = group_ram_views(obs);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0].bytes, bytes_of({ops[0]}, false));
    EXPECT_EQ(views[1].bytes, bytes_of({ops[2], ops[3]}, false));
}

TEST(RamViewGroups, NothingRunInRamGivesNoViews) { EXPECT_TRUE(group_ram_views(RamCodeObservations{}).empty()); }

// The fixed IWRAM places: the same walk's runs, each up to the first unit
// whose bytes the run saw another content at.
TEST(RamFixedRuns, FollowTheViewsWhereThePlaceHeldOneContent) {
    std::vector<std::uint32_t> long_arm;
    for (std::uint32_t i = 0; i < 20; ++i) long_arm.push_back(0xE3A00000u | (i << 12 & 0xF000u) | i);
    const std::vector<std::uint32_t> a = {0x2200, 0x3203, 0x3901, 0xD1FC, 0x4770};
    const std::vector<std::uint32_t> b = {0x2200, 0x3205, 0x3901, 0xD1FC, 0x4770};
    struct Case {
        const char* what;
        std::function<void(RamCodeObservations&)> run;
        std::vector<RamFixedRun> expected;
    };
    const std::vector<Case> cases = {
        {"a long ARM routine: cut where its views are",
         [&](RamCodeObservations& o) { run_routine(o, kBase, false, long_arm); },
         {{kBase, 0, bytes_of({long_arm.begin(), long_arm.begin() + 16}, false)},
          {kBase + 64, 0, bytes_of({long_arm.begin() + 16, long_arm.end()}, false)}}},
        {"two routines at one place: only their shared first instruction",
         [&](RamCodeObservations& o) {
             run_routine(o, kBase, true, a);
             run_routine(o, kBase, true, b);
         },
         {{kBase, 1, bytes_of({0x2200}, true)}}},
        {"a rewritten MOV immediate is one content, the first immediate kept",
         [&](RamCodeObservations& o) {
             run_routine(o, kBase, false, {0xE2110C01u, 0xE3A02030u, 0xE12FFF1Eu});
             run_routine(o, kBase, false, {0xE2110C01u, 0xE3A02034u, 0xE12FFF1Eu});
         },
         {{kBase, 0, bytes_of({0xE2110C01u, 0xE3A02030u, 0xE12FFF1Eu}, false)}}},
        {"code in EWRAM has views only", [&](RamCodeObservations& o) { run_routine(o, 0x02001000u, true, a); }, {}},
        {"Thumb code run inside an ARM word's bytes: neither place is fixed",
         [&](RamCodeObservations& o) {
             run_routine(o, kBase, false, {0xE12FFF1Eu});
             run_routine(o, kBase + 2, true, {0x4770});
         },
         {}},
        {"an excluded unit ends the run, and the code after it starts one",
         [&](RamCodeObservations& o) {
             run_routine(o, kBase, false, {0xE3A00000u, 0xE58F1000u, 0xE1A00000u, 0xE12FFF1Eu});
             o.excluded.insert({kBase + 4, 0xE58F1000u, 0});
         },
         {{kBase, 0, bytes_of({0xE3A00000u}, false)}, {kBase + 8, 0, bytes_of({0xE1A00000u, 0xE12FFF1Eu}, false)}}},
        {"an excluded other content makes the place not fixed",
         [&](RamCodeObservations& o) {
             run_routine(o, kBase, true, a);
             o.excluded.insert({kBase + 4, 0x3902, 1});
         },
         {{kBase, 1, bytes_of({0x2200, 0x3203}, true)}}},
    };
    for (const Case& c : cases) {
        RamCodeObservations obs;
        c.run(obs);
        EXPECT_EQ(group_ram_code(obs).fixed, c.expected) << c.what;
    }
}

}  // namespace
