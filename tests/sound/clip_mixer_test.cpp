// The host clip mixer: clip slots, voices and stealing, the stream source
// with its session ids and callback generations, and the game volume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gba/apu/clip_mixer.h"
#include "gba/apu/clip_mixer_state.h"

namespace {

// Clip slots are never emptied, so the whole test program shares a few.
struct SharedClips {
    std::uint32_t constant1000 = 0;  // 16 samples of 1000
    std::uint32_t three = 0;         // 10, 20, 30
    std::uint32_t ramp = 0;          // 1, 2, 3, 4
};

// Loads the three clips on the first call only, so the tests together use three slots. They are
// loaded in field order, which makes their numbers rise. The sample arrays are gone when the
// lambda returns, so the tests rely on the mixer not needing them after the load.
const SharedClips& clips() {
    static const SharedClips c = [] {
        SharedClips s;
        const std::vector<std::int16_t> k(16, 1000);
        const std::int16_t three[] = {10, 20, 30};
        const std::int16_t ramp[] = {1, 2, 3, 4};
        s.constant1000 = gba::clip_mixer_load_clip(k.data(), 16, 65536);
        s.three = gba::clip_mixer_load_clip(three, 3, 65536);
        s.ramp = gba::clip_mixer_load_clip(ramp, 4, 65536);
        return s;
    }();
    return c;
}

// Starts each test from a reset mixer while the shared clips stay loaded. Tests act through the
// public calls and read the global state directly for what the output cannot show, such as which
// voice was taken.
class ClipMixerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clips();
        gba::clip_mixer_reset();
    }
    // A reset disables the clips, so each test that plays one has to call this first.
    void enable(std::uint32_t clip) { ASSERT_EQ(gba::clip_mixer_set_clip_enabled(static_cast<int>(clip), 1), 1); }
    static gba::detail::ClipMixerState& state() { return gba::detail::clip_mixer_state(); }
    // Takes the game's sound by value and returns it with clips and stream mixed in at 65536 Hz,
    // where one clip sample goes to one output.
    static std::vector<std::int16_t> mix65(std::vector<std::int16_t> in) {
        gba::clip_mixer_mix(in.data(), in.size(), 65536);
        return in;
    }
};

TEST_F(ClipMixerTest, LoadRejectsOtherRatesAndEmptyClips) {
    const std::int16_t s[4] = {1, 2, 3, 4};
    EXPECT_EQ(gba::clip_mixer_load_clip(s, 4, 44100), 0u);
    EXPECT_EQ(gba::clip_mixer_load_clip(s, 0, 65536), 0u);
    EXPECT_EQ(gba::clip_mixer_load_clip(nullptr, 4, 65536), 0u);
    EXPECT_NE(clips().constant1000, 0u);
    EXPECT_LT(clips().constant1000, clips().three);
}

// Loads one-sample clips until none fits; exits 0 when the slots handed out
// rose to 64 and the next load failed.
[[noreturn]] void fill_every_slot() {
    const std::int16_t s[1] = {5};
    std::uint32_t last = 0, got = 0;
    while ((got = gba::clip_mixer_load_clip(s, 1, 65536)) != 0) {
        // Each new number must be higher than the last. Exit code 2 sets a repeated or falling
        // number apart from a wrong total, which exits with 1.
        if (got <= last) std::exit(2);
        last = got;
    }
    // The shared clips already hold the first slots, so the check is on the last number and not on
    // how many loads succeeded here.
    std::exit(last == 64 ? 0 : 1);
}

TEST_F(ClipMixerTest, SixtyFifthClipFindsNoSlot) {
    // In a child process: filling every slot would starve the other tests.
    EXPECT_EXIT(fill_every_slot(), ::testing::ExitedWithCode(0), "");
}

TEST_F(ClipMixerTest, ClipPlaysOnlyOnceEnabled) {
    EXPECT_EQ(gba::clip_mixer_play_clip(clips().three, 100, 0), 0);
    // Valid clip numbers run from 1 to 64, so 0 and 65 are refused on either side.
    EXPECT_EQ(gba::clip_mixer_set_clip_enabled(0, 1), 0);
    EXPECT_EQ(gba::clip_mixer_set_clip_enabled(65, 1), 0);
    EXPECT_EQ(gba::clip_mixer_set_clip_enabled(63, 1), 0);  // a free slot
    enable(clips().three);
    EXPECT_EQ(gba::clip_mixer_play_clip(clips().three, 100, 0), 1);
    EXPECT_EQ(gba::clip_mixer_play_clip(0, 100, 0), 0);
}

TEST_F(ClipMixerTest, NinthVoiceStealsInRotation) {
    enable(clips().constant1000);
    // The volumes 10 to 17 mark the voices, and looping keeps all eight busy.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(gba::clip_mixer_play_clip(clips().constant1000, 10 + i, 1), 1);
    ASSERT_EQ(gba::clip_mixer_play_clip(clips().constant1000, 90, 1), 1);
    ASSERT_EQ(gba::clip_mixer_play_clip(clips().constant1000, 91, 1), 1);
    // The ninth clip replaced voice 0 and the tenth voice 1, each regardless of its volume.
    const int want[8] = {90, 91, 12, 13, 14, 15, 16, 17};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(state().voices[i].volume, want[i]) << i;
    // A voice freed by its clip ending is taken before stealing again.
    gba::clip_mixer_stop_clip(static_cast<int>(clips().constant1000));
    enable(clips().three);
    ASSERT_EQ(gba::clip_mixer_play_clip(clips().three, 50, 0), 1);
    EXPECT_EQ(state().voices[0].clip, clips().three);
    // Taking a free voice does not move the rotation, so the next steal would hit voice 2.
    EXPECT_EQ(state().steal_index, 2u);
}

TEST_F(ClipMixerTest, VolumeIsClampedAndScalesTheClip) {
    enable(clips().constant1000);
    ASSERT_EQ(gba::clip_mixer_play_clip(clips().constant1000, 250, 1), 1);
    ASSERT_EQ(gba::clip_mixer_play_clip(clips().constant1000, -5, 1), 1);
    ASSERT_EQ(gba::clip_mixer_play_clip(clips().constant1000, 33, 1), 1);
    // Clip volume is a percentage limited to 0..200, so it can double a clip but not invert it.
    EXPECT_EQ(state().voices[0].volume, 200);
    EXPECT_EQ(state().voices[1].volume, 0);
    EXPECT_EQ(mix65({0, 100}), (std::vector<std::int16_t>{2330, 2430}));  // 2000 + 0 + 330
}

TEST_F(ClipMixerTest, OneShotClipCoversItsLengthAndFreesItsVoice) {
    enable(clips().three);
    ASSERT_EQ(gba::clip_mixer_play_clip(clips().three, 100, 0), 1);
    // Each clip sample is added to the 1 already in the buffer; the two outputs after the clip's
    // end are left as they were.
    EXPECT_EQ(mix65({1, 1, 1, 1, 1}), (std::vector<std::int16_t>{11, 21, 31, 1, 1}));
    EXPECT_EQ(state().voices[0].clip, 0u);
}

TEST_F(ClipMixerTest, LoopingClipRestarts) {
    enable(clips().ramp);
    ASSERT_EQ(gba::clip_mixer_play_clip(clips().ramp, 100, 1), 1);
    EXPECT_EQ(mix65(std::vector<std::int16_t>(6, 0)), (std::vector<std::int16_t>{1, 2, 3, 4, 1, 2}));
    // The voice keeps its position between blocks: the first one ended after the 2, so this one
    // goes on with 3.
    EXPECT_EQ(mix65(std::vector<std::int16_t>(3, 0)), (std::vector<std::int16_t>{3, 4, 1}));
}

TEST_F(ClipMixerTest, DisablingAClipStopsItsVoices) {
    enable(clips().ramp);
    ASSERT_EQ(gba::clip_mixer_play_clip(clips().ramp, 100, 1), 1);
    // Disabling frees the voice at once, without waiting for the next mix.
    ASSERT_EQ(gba::clip_mixer_set_clip_enabled(static_cast<int>(clips().ramp), 0), 1);
    EXPECT_EQ(state().voices[0].clip, 0u);
    EXPECT_EQ(mix65({0, 0}), (std::vector<std::int16_t>{0, 0}));
}

TEST_F(ClipMixerTest, OutputClampsToSixteenBits) {
    enable(clips().constant1000);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(gba::clip_mixer_play_clip(clips().constant1000, 200, 1), 1);
    // Eight voices at 200 percent add 16,000. 20000 + 16000 passes the upper limit and clamps,
    // while -32768 + 16000 = -16768 fits.
    EXPECT_EQ(mix65({20000, -32768}), (std::vector<std::int16_t>{32767, -16768}));
}

// A stream whose samples count up from `next`; it stops early when told.
struct RampStream {
    std::int32_t next = 0;
    std::uint64_t requested = 0;
    // Far more than any block used here, so by default a request is met in full.
    std::size_t give_at_most = 1 << 20;
    // Added to the returned count only; no further samples are written. It makes the stream claim
    // more than was asked of it.
    std::size_t give_extra = 0;
    std::int32_t wrap = 0x4000;

    static std::size_t pull(void* user, std::int16_t* out, std::size_t max) {
        auto* s = static_cast<RampStream*>(user);
        // Counts what was asked for, which may be more than was given.
        s->requested += max;
        const std::size_t n = std::min(max, s->give_at_most);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = static_cast<std::int16_t>(s->next);
            s->next = (s->next + 1) % s->wrap;
        }
        return n + s->give_extra;
    }
};

// Takes a stream through the order the mixer demands: open within a callback section, then enable,
// then start. Returns 0 if the open failed, so a caller must check the id. The stream object must
// outlive its use by the mixer.
std::uint64_t open_stream(RampStream& r, int volume = 100) {
    gba::clip_mixer_enter_callback();
    const std::uint64_t id = gba::clip_mixer_open_stream(&RampStream::pull, &r);
    gba::clip_mixer_leave_callback();
    if (id == 0) return 0;
    EXPECT_EQ(gba::clip_mixer_set_stream_enabled(id, 1), 1);
    EXPECT_EQ(gba::clip_mixer_start_stream(id, volume), 1);
    return id;
}

TEST_F(ClipMixerTest, StreamNeedsACallbackSectionAndBelongsToItsGeneration) {
    RampStream r;
    EXPECT_EQ(gba::clip_mixer_open_stream(&RampStream::pull, &r), 0u);
    gba::clip_mixer_enter_callback();
    EXPECT_EQ(gba::clip_mixer_open_stream(nullptr, &r), 0u);
    const std::uint64_t id = gba::clip_mixer_open_stream(&RampStream::pull, &r);
    EXPECT_GT(id, 0xFFFFu);
    // Opening again within the same section returns the same id instead of a second stream.
    EXPECT_EQ(gba::clip_mixer_open_stream(&RampStream::pull, &r), id);
    gba::clip_mixer_leave_callback();
    gba::clip_mixer_enter_callback();
    // A new section is a new generation, and the stream from the earlier one still stands, so the
    // open is refused until a reset.
    EXPECT_EQ(gba::clip_mixer_open_stream(&RampStream::pull, &r), 0u);
    gba::clip_mixer_leave_callback();
    gba::clip_mixer_reset();
    gba::clip_mixer_enter_callback();
    const std::uint64_t again = gba::clip_mixer_open_stream(&RampStream::pull, &r);
    gba::clip_mixer_leave_callback();
    EXPECT_NE(again, 0u);
    EXPECT_NE(again, id);
    // The history is a ring of 64 entries, and adding 63 steps back one from the next free entry,
    // with index 0 wrapping to 63. The newest entry is the old stream's id and not the one just
    // opened.
    EXPECT_EQ(state().id_history[(state().history_index + 63) & 63], id);
}

TEST_F(ClipMixerTest, StreamOperationsCheckTheId) {
    RampStream r;
    const std::uint64_t id = open_stream(r);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(gba::clip_mixer_stop_stream(id + 1), 0);
    EXPECT_EQ(gba::clip_mixer_stop_stream(0), 0);
    // Game volume above 100 is refused, unlike the stream volume below, where 300 is accepted and
    // limited to 200.
    EXPECT_EQ(gba::clip_mixer_set_game_volume(id, 101), 0);
    EXPECT_EQ(gba::clip_mixer_set_stream_enabled(id, 0), 1);
    // Disabling also stops the stream, so after enabling it again a new start is needed.
    EXPECT_EQ(state().stream.playing, 0);
    EXPECT_EQ(gba::clip_mixer_start_stream(id, 100), 0);  // not enabled
    EXPECT_EQ(gba::clip_mixer_set_stream_enabled(id, 1), 1);
    EXPECT_EQ(gba::clip_mixer_start_stream(id, 300), 1);
    EXPECT_EQ(state().stream.volume, 200);
}

TEST_F(ClipMixerTest, ShortStreamPlaysWhatItGaveThenStops) {
    RampStream r;
    r.next = 100;
    r.give_at_most = 2;
    const std::uint64_t id = open_stream(r);
    ASSERT_NE(id, 0u);
    // Two of four samples are given; both are played and the rest of the block stays as it was.
    EXPECT_EQ(mix65({0, 0, 0, 0}), (std::vector<std::int16_t>{100, 101, 0, 0}));
    EXPECT_EQ(state().stream.playing, 0);
    // Running dry only ends playback. The stream stays enabled, so it could be started again under
    // the same id.
    EXPECT_EQ(state().stream.enabled, 1);
}

TEST_F(ClipMixerTest, OverlongStreamResultIsDiscarded) {
    RampStream r;
    r.next = 100;
    r.give_extra = 1;
    ASSERT_NE(open_stream(r), 0u);
    // The stream reported three samples for a request of two. None of them is mixed, not even the
    // two valid ones, and the game's sound passes unchanged.
    EXPECT_EQ(mix65({5, 5}), (std::vector<std::int16_t>{5, 5}));
    EXPECT_EQ(state().stream.playing, 0);
}

TEST_F(ClipMixerTest, GameVolumeScalesTowardsZero) {
    RampStream r;
    // The stream gives nothing, so the output shows the game's samples alone.
    r.give_at_most = 0;
    const std::uint64_t id = open_stream(r);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(gba::clip_mixer_set_game_volume(id, 50), 1);
    // Halves lose their fraction in both directions: 1.5 becomes 1, -1.5 becomes -1 and 16383.5
    // becomes 16383.
    EXPECT_EQ(mix65({3, -3, 101, -32768, 32767}), (std::vector<std::int16_t>{1, -1, 50, -16384, 16383}));
    gba::clip_mixer_stop_voices();
    // Stopping the voices also brings the game volume back to full.
    EXPECT_EQ(mix65({3, -3}), (std::vector<std::int16_t>{3, -3}));
}

TEST_F(ClipMixerTest, CallbackGenerationsAdvancePerOutermostSection) {
    // The outermost entry returns the new generation, while a nested one returns the depth it
    // found.
    const std::uint32_t g = gba::clip_mixer_enter_callback();
    EXPECT_EQ(gba::clip_mixer_enter_callback(), 1u);  // nested: the previous depth
    EXPECT_EQ(gba::clip_mixer_leave_callback(), 1u);
    EXPECT_EQ(gba::clip_mixer_leave_callback(), 0u);
    // One leave too many stays at depth 0 instead of wrapping round.
    EXPECT_EQ(gba::clip_mixer_leave_callback(), 0u);
    EXPECT_EQ(gba::clip_mixer_enter_callback(), g + 1);
    // A reset takes a generation of its own, so it counts one up from the section entered just
    // before.
    EXPECT_EQ(gba::clip_mixer_reset(), g + 2);
    EXPECT_EQ(state().nesting, 0u);
    state().generation = 0xFFFFFFFFu;
    // The counter wraps past 0 to 1, so 0 is never handed out as a generation.
    EXPECT_EQ(gba::clip_mixer_enter_callback(), 1u);
    gba::clip_mixer_leave_callback();
}

TEST_F(ClipMixerTest, ResetDisablesClipsButKeepsTheirSamples) {
    enable(clips().three);
    gba::clip_mixer_reset();
    // After a reset the clip is refused only because it is disabled; enabling it is enough to play
    // it again, with no new load.
    EXPECT_EQ(gba::clip_mixer_play_clip(clips().three, 100, 0), 0);
    enable(clips().three);
    EXPECT_EQ(gba::clip_mixer_play_clip(clips().three, 100, 0), 1);
}

}  // namespace
