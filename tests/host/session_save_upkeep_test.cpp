// When the running session flushes the battery save: 60 quiet frames after
// the last change, or 600 frames into a busy dirty period.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/save/save_chips.h"
#include "host/session/save_upkeep.h"

namespace {

// What the guest does on a frame before the upkeep runs.
enum Guest : char { kIdle = '.', kWrite = 'w', kFailFlush = 'f' };

struct CadenceCase {
    const char* name;
    std::uint64_t first_frame;
    std::string frames;                  // one letter per frame, from first_frame on
    std::vector<std::uint64_t> flushes;  // frames on which the flush ran
};

class SaveUpkeepCadenceTest : public ::testing::TestWithParam<CadenceCase> {};

TEST_P(SaveUpkeepCadenceTest, FlushesOnTheRightFrames) {
    const CadenceCase& c = GetParam();
    gba::SaveChips chips;
    chips.enable_sram(0x8000);
    corvantel::SaveUpkeep upkeep;
    std::vector<std::uint64_t> flushes;
    bool fail_next = false;
    std::uint8_t value = 0;
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
        const std::uint64_t frame = c.first_frame + i;
        if (c.frames[i] == kWrite) chips.sram_write8(0x10, ++value);
        if (c.frames[i] == kFailFlush) fail_next = true;
        corvantel::run_save_upkeep(upkeep, chips, frame,
                                   [&] {
                                       flushes.push_back(frame);
                                       if (!fail_next) chips.dirty = 0;  // a failed flush leaves the memory dirty
                                       fail_next = false;
                                   },
                                   {});
    }
    EXPECT_EQ(flushes, c.flushes);
}

std::string repeat(const std::string& unit, std::size_t times) {
    std::string s;
    for (std::size_t i = 0; i < times; ++i) s += unit;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveUpkeepCadenceTest,
    ::testing::Values(
        CadenceCase{"CleanSaveNeverFlushes", 0, repeat(".", 700), {}},
        // Written on frame 10: frames 11..70 are quiet, the 61st frame after the change flushes.
        CadenceCase{"SixtyQuietFramesAfterOneWrite", 0, repeat(".", 10) + "w" + repeat(".", 100), {70}},
        CadenceCase{"EachNewChangeRestartsTheQuietCount", 0, "w" + repeat(".", 30) + "w" + repeat(".", 80), {91}},
        // A write every other frame is never quiet for 60 frames: flushed 600 frames into the period.
        CadenceCase{"BusyWriterFlushedAfterSixHundredFrames", 100, repeat("w.", 400), {700}},
        // Frame 601 finds the save clean, so the next period starts with the write on 602.
        CadenceCase{"BusyWriterFlushedAgainSixHundredAfterTheNextWrite", 0, repeat("w.", 650), {600, 1202}},
        // The flush on frame 60 fails; the memory stays dirty and the next try is 60 frames later.
        CadenceCase{
            "FailedFlushRetriedSixtyFramesLater", 0, "w" + repeat(".", 58) + "f" + repeat(".", 100), {60, 120}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveUpkeepTest, AutosaveRunsWhenDueAndAfterEveryFlush) {
    gba::SaveChips chips;
    chips.enable_sram(0x8000);
    corvantel::SaveUpkeep upkeep;
    upkeep.autosave_enabled = true;
    upkeep.autosave_next_frame = 5;
    std::vector<std::uint64_t> autosaves;
    const auto autosave = [&](std::uint64_t frame) {
        autosaves.push_back(frame);
        upkeep.autosave_next_frame = frame + 1000;
    };
    const auto flush = [&] { chips.dirty = 0; };
    for (std::uint64_t frame = 0; frame < 80; ++frame) {
        if (frame == 10) chips.sram_write8(0, 1);
        corvantel::run_save_upkeep(upkeep, chips, frame, flush, autosave);
    }
    EXPECT_EQ(autosaves, (std::vector<std::uint64_t>{5, 70}));
}

}  // namespace
