// The replay recorder and player end to end on a synthetic machine: what a
// recording holds, that it plays back, and every way a damaged, cut or
// diverging recording is reported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "diagnostics/replay/fingerprint_hash.h"
#include "diagnostics/replay_machine.h"
#include "support/scratch_dir.h"

namespace {

using namespace corvantel::debug;
using namespace replay_test;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// The final newline makes no extra element, so text with and without it gives the same lines.
// Tests that care about that byte compare the raw text instead.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Only one capture of the error output can be active at a time, so this helper and record_quiet
// must not be called while a test holds its own capture.
PlayResult play_quiet(const std::string& segment, std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    PlayResult r = play(segment);
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return r;
}

std::string record_quiet(const std::string& dir, std::uint64_t frames, std::uint64_t load_at = 0,
                         ReplayConfig* cfg = nullptr, std::string* err = nullptr) {
    ::testing::internal::CaptureStderr();
    const std::string base = record(dir, frames, load_at, cfg);
    const std::string text = ::testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return base;
}

TEST(ReplayRecording, AOneFrameRecordingHoldsItsRecordsInOrder) {
    ScratchDir dir;
    std::string err;
    const std::string base = record_quiet(dir.str(), 1, 0, nullptr, &err);
    ASSERT_FALSE(base.empty()) << err;
    EXPECT_NE(err.find("recording " + base + "-000001.replay"), std::string::npos) << err;
    EXPECT_NE(err.find("replay saved: " + base + "-*.replay (segments 1..1, gaps=0)"), std::string::npos) << err;
    const auto text = read_text(segment_path(base, 1));
    ASSERT_TRUE(text);
    const std::vector<std::string> l = lines_of(*text);
    ASSERT_EQ(l.size(), 10u) << *text;
    EXPECT_EQ(l[0], "CORVANTEL-REPLAY 1");
    // The build line joins revision, identity and title from config_for; the title comes last and
    // may contain spaces.
    EXPECT_EQ(l[1], "BUILD " + std::string(40, '0') + " 0123456789abcdef Synthetic Game");
    EXPECT_EQ(l[2], "ROM " + std::string(40, 'a'));
    EXPECT_EQ(l[3].rfind("SEGMENT 1 ", 0), 0u);
    // The checkpoint record starts with its offset in the segment's state file, 0 for the first
    // one, and ends with its kind. C is the checkpoint that opens a segment, R the one that
    // follows a state load.
    EXPECT_EQ(l[4].rfind("S 0 ", 0), 0u);
    EXPECT_EQ(l[4].back(), 'C');
    // This is the machine's clock text, still at its initial value because the checkpoint is taken
    // before the first step.
    EXPECT_EQ(l[5], "T 0 0 0 0 0");
    // The machine's capture hook sets only the keys, so the fields after 03ff do not come from it.
    // The closing h is the character that the helper passed to record_input.
    EXPECT_EQ(l[6], "I 0 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 h");
    EXPECT_EQ(l[7].rfind("H 1 ", 0), 0u);
    // This input belongs to the extra boundary that record adds at the end. Nothing steps after
    // it, so it has no H record and the end record follows directly.
    EXPECT_EQ(l[8], "I 1 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 h");
    EXPECT_EQ(l[9], "E 1");
}

TEST(ReplayRecording, SegmentsRollOverAndALoadGivesAnXAndAnRCheckpoint) {
    ScratchDir dir;
    // A segment takes 600 frames, so 1500 frames make segments of 600, 600 and 300. The load
    // inside frame 700 falls into the second one.
    const std::string base = record_quiet(dir.str(), 1500, 700);
    const auto seg2 = read_text(segment_path(base, 2));
    ASSERT_TRUE(seg2);
    const std::vector<std::string> l = lines_of(*seg2);
    std::size_t h_or_x = 0;
    std::size_t x_at = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i][0] == 'H' || l[i][0] == 'X') ++h_or_x;
        if (l[i][0] == 'X') x_at = i;
    }
    // The frame with the load ends in an X record instead of an H, so the two kinds have to be
    // counted together to reach the 600 frames of a full segment.
    EXPECT_EQ(h_or_x, 600u);
    ASSERT_NE(x_at, 0u);
    // The copy was taken at frame 350, half of 700, and the frame that loaded it still took its
    // step, so the boundary finds the counter at 351.
    EXPECT_EQ(l[x_at], "X 351");
    // A replay cannot go on from the X record alone: the R checkpoint, the clock text and the
    // input for frame 351 must follow in this order.
    ASSERT_EQ(l[x_at + 1].substr(0, 2), "S ");
    EXPECT_EQ(l[x_at + 1].back(), 'R');
    EXPECT_EQ(l[x_at + 2].substr(0, 2), "T ");
    EXPECT_EQ(l[x_at + 3].substr(0, 6), "I 351 ");
    // Every segment's first checkpoint starts its own file.
    for (std::uint32_t s = 1; s <= 3; ++s) {
        const auto text = read_text(segment_path(base, s));
        ASSERT_TRUE(text) << s;
        EXPECT_EQ(lines_of(*text)[4].rfind("S 0 ", 0), 0u) << s;
    }
}

TEST(ReplayPlayback, ARecordingWithKeysSavesAndALoadMatches) {
    ScratchDir dir;
    const std::string base = record_quiet(dir.str(), 1500, 700);
    std::string err;
    const PlayResult r = play_quiet(segment_path(base, 1), &err);
    EXPECT_TRUE(r.ended) << err;
    EXPECT_FALSE(r.failed) << err;
    EXPECT_EQ(r.code, 0);
    // 1500 frames recorded, one of them ended without a fingerprint.
    EXPECT_EQ(r.matched, 1499u) << err;
    EXPECT_NE(err.find("replay MATCHED: all 1499 recorded frames reproduced bit-identically; the session ended "
                       "normally"),
              std::string::npos)
        << err;
    // The play helper never loads a state itself, so the player has to bring its machine back to
    // frame 351 from the R checkpoint of segment 2. Without that the frames after the load could
    // not match.
    EXPECT_NE(err.find("replay restored recorded checkpoint (segment 2"), std::string::npos) << err;
}

TEST(ReplayPlayback, StartsFromALaterSegment) {
    ScratchDir dir;
    const std::string base = record_quiet(dir.str(), 1300);
    std::string err;
    // The player's RAM starts filled with 0xEE, so the frames can match only if the checkpoint
    // that opens segment 2 is really loaded.
    const PlayResult r = play_quiet(segment_path(base, 2), &err);
    EXPECT_TRUE(r.ended) << err;
    // Segment 2 starts at frame 600, which leaves 1300 - 600 = 700 frames to compare.
    EXPECT_EQ(r.matched, 700u) << err;
    EXPECT_NE(err.find("replay synchronized to checkpoint (segment 2, frame 600)"), std::string::npos) << err;
}

// One change made to the playing machine. The frame is the counter after a step: 40 means the
// change comes after the step of frame 39 and is seen by the comparison at the next boundary.
// Tolerated changes leave region_text unused.
struct Poke {
    const char* name;
    std::uint64_t frame;
    int region;  // 0 RAM, 1 VIDEO, 2 save, 3 call-stack (tolerated)
    bool fails;
    const char* region_text;
};

class ReplayDivergence : public ::testing::TestWithParam<Poke> {};

TEST_P(ReplayDivergence, IsReportedAtItsFrameWithItsRegion) {
    const Poke& p = GetParam();
    ScratchDir dir;
    const std::string base = record_quiet(dir.str(), 900);
    // The player saves a divergent machine under a path relative to the working directory. The
    // test therefore moves into the scratch directory and goes back before the first check, so
    // that a failed check cannot leave later tests there.
    const std::filesystem::path here = std::filesystem::current_path();
    quenlo_test::write_text(dir / "victim", "someone's file");
    std::filesystem::create_directories(dir / "diagnostics/replays");
    // A save that wrote through this link would overwrite the victim file, whose text is compared
    // below.
    std::filesystem::create_symlink(dir / "victim", dir / "diagnostics/replays/replay-divergence.state");
    std::filesystem::current_path(dir.str());
    ::testing::internal::CaptureStderr();
    const PlayResult r = play(segment_path(base, 1), [&](SyntheticMachine& m) {
        if (m.frame != p.frame) return;
        if (p.region == 0) m.ram[123] ^= 0x40;
        if (p.region == 1) m.video[5] ^= 1;
        // The save array changes without a new save_writes value, so this case shows that the
        // player finds the difference even when the id stays the same.
        if (p.region == 2) m.save[3] ^= 1;
        // At frame 100 the step has just left calls empty, as 99 % 3 is 0, so the region differs
        // in length too. The next step assigns calls anew and the difference lasts for one frame.
        if (p.region == 3) m.calls.push_back(99);
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::filesystem::current_path(here);
    EXPECT_EQ(r.failed, p.fails) << err;
    // Bookkeeping differences are reported but the replay runs on to its end, so no machine is
    // saved and the checks below do not apply.
    if (!p.fails) {
        EXPECT_TRUE(r.ended) << err;
        EXPECT_NE(err.find("host bookkeeping differs (call-stack)"), std::string::npos) << err;
        return;
    }
    EXPECT_EQ(r.code, 3);
    // No load happens in this recording, so the recorded frame and the machine frame are the same
    // number. A change at frame 40 gives 39 matched frames, since frames 1 to 39 were compared
    // before it.
    const std::string head = "FIRST DIVERGENCE after recorded frame " + std::to_string(p.frame) + " (machine frame " +
                             std::to_string(p.frame) + ", " + std::to_string(p.frame - 1) + " frames matched";
    EXPECT_NE(err.find(head), std::string::npos) << err;
    EXPECT_NE(err.find(p.region_text), std::string::npos) << err;
    EXPECT_NE(err.find("replay FAILED at frame " + std::to_string(p.frame) + ": checkpoint mismatch"),
              std::string::npos)
        << err;
    // Into the diagnostics folder; the link planted at the name is replaced.
    EXPECT_NE(err.find("saved the divergent machine to diagnostics/replays/replay-divergence.state"), std::string::npos)
        << err;
    EXPECT_FALSE(quenlo_test::exists(dir / "replay-divergence.state"));
    EXPECT_EQ(read_text(dir / "victim"), "someone's file");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "diagnostics/replays/replay-divergence.state"));
    const auto saved = read_text(dir / "diagnostics/replays/replay-divergence.state");
    ASSERT_TRUE(saved);
    // The saved file must be a plain checkpoint: load accepts it only at its exact size, and the
    // frame at its end must be the one that diverged, not a later one.
    SyntheticMachine check;
    std::string error;
    EXPECT_TRUE(check.load(std::vector<std::uint8_t>(saved->begin(), saved->end()), error)) << error;
    EXPECT_EQ(check.frame, p.frame);
}

// The regions are printed in the order of the diagnostic_regions hook, with save last. Frame 650
// lies past the rollover at 600 and so tests a divergence in the second segment.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayDivergence,
    ::testing::Values(Poke{"Ram", 40, 0, true, ": RAM=DIFFERS call-stack=match VIDEO=match save=match"},
                      Poke{"VideoInSegmentTwo", 650, 1, true, " RAM=match call-stack=match VIDEO=DIFFERS save=match"},
                      Poke{"Save", 300, 2, true, " VIDEO=match save=DIFFERS"},
                      Poke{"BookkeepingOnly", 100, 3, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Changes the lowest bit of one byte in place and keeps the file's length, so only a check of the
// contents can notice it.
void flip_byte(const std::string& path, std::uint64_t offset) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(offset));
    char c = 0;
    f.get(c);
    // Reading moved the position on by one. Seeking back puts the write on the same byte, and a
    // stream needs such a seek between a read and a write anyway.
    f.seekp(static_cast<std::streamoff>(offset));
    f.put(static_cast<char>(c ^ 0x01));
}

TEST(ReplayPlayback, AFlippedCheckpointByteIsMissingOrDamaged) {
    ScratchDir dir;
    const std::string base = record_quiet(dir.str(), 700);
    // Playback from segment 1 also reads the checkpoint of segment 2 when it reaches the rollover
    // at frame 600. The hash in the S record no longer fits the changed state file, although the
    // playing machine itself is still in step.
    flip_byte(segment_path(base, 2) + ".state", 17);
    std::string err;
    const PlayResult r = play_quiet(segment_path(base, 1), &err);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(err.find("replay FAILED at frame 600: missing or damaged machine checkpoint in segment 2"),
              std::string::npos)
        << err;
}

TEST(ReplayPlayback, AFlippedFingerprintDigitDiverges) {
    ScratchDir dir;
    const std::string base = record_quiet(dir.str(), 100);
    std::string text = *read_text(segment_path(base, 1));
    const std::size_t h = text.find("\nH 50 ");
    ASSERT_NE(h, std::string::npos);
    // The searched text is six characters long, so this is the first digit of the first hash,
    // which belongs to RAM.
    char& digit = text[h + 6];
    // Either branch gives a valid digit different from the old one, so the record still parses and
    // the fault shows as a divergence, not as a bad record.
    digit = digit == '0' ? '1' : '0';
    write_text(segment_path(base, 1), text);
    const std::filesystem::path here = std::filesystem::current_path();
    // The divergence makes the player save its machine relative to the working directory, which
    // has to be the scratch directory here.
    std::filesystem::current_path(dir.str());
    std::string err;
    const PlayResult r = play_quiet(segment_path(base, 1), &err);
    std::filesystem::current_path(here);
    EXPECT_TRUE(r.failed);
    EXPECT_NE(err.find("FIRST DIVERGENCE after recorded frame 50 "), std::string::npos) << err;
    EXPECT_NE(err.find(": RAM=DIFFERS"), std::string::npos) << err;
}

// A recording cut anywhere in its last segment, at a line boundary or
// inside a line, or with a blank line anywhere, never reports a match.
TEST(ReplayPlayback, ACutOrBlankLinedRecordingNeverMatches) {
    ScratchDir dir;
    // With 640 frames the second segment holds the last 40, so its end record is the end of the
    // whole recording.
    const std::string base = record_quiet(dir.str(), 640);
    const std::string path = segment_path(base, 2);
    const std::string whole = *read_text(path);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < whole.size(); ++i)
        if (whole[i] == '\n' && i + 1 < whole.size()) cuts.push_back(i + 1);
    // The count is fixed before more cuts are added. The next loop appends to the vector it reads,
    // and the blank-line loop below may use only the entries that are line starts.
    const std::size_t boundaries = cuts.size();
    // Three bytes before a line start lose the newline and the last two characters of the line
    // before it.
    for (std::size_t i = 0; i < boundaries; ++i) cuts.push_back(cuts[i] - 3);  // inside a line
    cuts.push_back(whole.size() - 1);                                          // the end record's "\n"
    for (const std::size_t cut : cuts) {
        // Each round cuts the untouched copy in memory, so the damage of one round does not carry
        // over into the next.
        write_text(path, whole.substr(0, cut));
        std::string err;
        const PlayResult r = play_quiet(segment_path(base, 1), &err);
        EXPECT_FALSE(r.ended) << "cut at " << cut << "\n" << err;
        // Depending on the cut the replay may fail or stop early, so only a nonzero code is
        // required.
        EXPECT_NE(r.code, 0) << "cut at " << cut;
        EXPECT_EQ(err.find("MATCHED"), std::string::npos) << "cut at " << cut << "\n" << err;
    }
    for (std::size_t i = 0; i < boundaries; i += 7) {
        write_text(path, whole.substr(0, cuts[i]) + "\n" + whole.substr(cuts[i]));
        std::string err;
        const PlayResult r = play_quiet(segment_path(base, 1), &err);
        EXPECT_TRUE(r.failed) << "blank line at " << cuts[i] << "\n" << err;
        EXPECT_EQ(err.find("MATCHED"), std::string::npos) << err;
    }
}

TEST(ReplayPlayback, ALastSegmentWithoutItsEndRecordStopsEarly) {
    ScratchDir dir;
    const std::string base = record_quiet(dir.str(), 30);
    std::string text = *read_text(segment_path(base, 1));
    ASSERT_EQ(text.substr(text.size() - 5), "E 30\n");
    // The end record checked above is five bytes long with its newline.
    text.resize(text.size() - 5);
    // Drop the input without a fingerprint as well: every frame has its "H".
    text.resize(text.rfind('\n', text.size() - 2) + 1);
    write_text(segment_path(base, 1), text);
    std::string err;
    const PlayResult r = play_quiet(segment_path(base, 1), &err);
    EXPECT_TRUE(r.stopped) << err;
    EXPECT_EQ(r.matched, 30u);
    // All 30 frames matched, but without the end record this is an early stop with code 4 and not
    // a success.
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(err.find("replay stopped early after 30 matched frames"), std::string::npos) << err;
    EXPECT_EQ(err.find("MATCHED"), std::string::npos) << err;
}

TEST(ReplayPlayback, AnInputWithoutFingerprintIsIncomplete) {
    ScratchDir dir;
    const std::string base = record_quiet(dir.str(), 30);
    std::string text = *read_text(segment_path(base, 1));
    text.resize(text.size() - 5);  // the end record
    write_text(segment_path(base, 1), text);
    std::string err;
    const PlayResult r = play_quiet(segment_path(base, 1), &err);
    EXPECT_TRUE(r.failed);
    // The input left at the end is for the frame after the 30 compared ones, hence frame 31. With
    // that input also removed the same recording merely stops early.
    EXPECT_NE(err.find("replay FAILED at frame 31: INCOMPLETE: the final recorded input has no fingerprint"),
              std::string::npos)
        << err;
}

// One edit of a good recording and a part of the message that must name it. The search takes the
// first place where the text occurs, so it has to be specific enough to hit the intended record.
struct BadRecord {
    const char* name;
    const char* from;  // replaced once in segment 1
    const char* to;
    const char* message;
};

class ReplayRefusal : public ::testing::TestWithParam<BadRecord> {};

TEST_P(ReplayRefusal, NamesTheRecord) {
    const BadRecord& b = GetParam();
    ScratchDir dir;
    const std::string base = record_quiet(dir.str(), 20);
    std::string text = *read_text(segment_path(base, 1));
    const std::size_t at = text.find(b.from);
    // An edit whose text is not found would leave the recording good and test nothing.
    ASSERT_NE(at, std::string::npos) << b.from;
    text.replace(at, std::strlen(b.from), b.to);
    write_text(segment_path(base, 1), text);
    std::string err;
    const PlayResult r = play_quiet(segment_path(base, 1), &err);
    EXPECT_FALSE(r.ended);
    // The helper gives 2 when the start is refused and the player's own code when the fault is met
    // during play, so the cases share only that it is not 0.
    EXPECT_NE(r.code, 0);
    EXPECT_NE(err.find(b.message), std::string::npos) << err;
}

// Cases that search for "S 0 " put a bad checkpoint record in front of the good one, which stays
// intact behind it. The keys case uses 0400, one above the highest value 03ff. The last case adds
// a fifth hash to the four for RAM, call-stack, VIDEO and save.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayRefusal,
    ::testing::Values(
        BadRecord{"Magic", "CORVANTEL-REPLAY 1", "CORVANTEL-REPLAY 2", "invalid or truncated replay header in "},
        BadRecord{"OtherRom", "ROM aaaa", "ROM baaa", "recorded ROM baaa"},
        BadRecord{"ZeroLengthCheckpoint", "S 0 ", "S 0 0 0000000000000000 C\nS 0 ",
                  "invalid checkpoint record: S 0 0 0000000000000000 C"},
        BadRecord{"HugeCheckpoint", "S 0 ", "S 0 1099511627776 0000000000000000 C\nS 0 ",
                  "invalid checkpoint record: S 0 1099511627776"},
        BadRecord{"CheckpointPastItsFile", "S 0 ", "S 900000 4 0000000000000000 C\nS 0 ",
                  "missing or damaged machine checkpoint in segment 1"},
        BadRecord{"NegativeSize", "S 0 ", "S 0 -5 0000000000000000 C\nS 0 ", "invalid checkpoint record: S 0 -5"},
        BadRecord{"KeysTooHigh", "I 3 03ff", "I 3 0400", "invalid input record: I 3 0400"},
        BadRecord{"ViewSumWrong", "I 3 03ff 0 -1 -9223372036854775808 240", "I 3 03ff 0 -1 -9223372036854775808 241",
                  "invalid input record: "},
        BadRecord{"Driver", "I 3 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 h",
                  "I 3 03ff 0 -1 -9223372036854775808 240 160 0 0 0 0 l",
                  "FIRST DIVERGENCE: frame 3 reached at the present hook but recorded at the runner loop"},
        BadRecord{"FrameNumber", "I 3 ", "I 4 ",
                  "FIRST DIVERGENCE: recorded input for frame 4 but the machine reached frame 3"},
        BadRecord{"UnknownRecord", "\nI 5 ", "\nQ 1\nI 5 ", "unexpected record: Q 1"},
        BadRecord{"ShortHash", "\nH 4 ", "\nH 4 12 ", "invalid fingerprint record: H 4 12 "},
        BadRecord{"TooManyHashes", "\nH 4 ", "\nH 4 0000000000000000 ",
                  "fingerprint layout differs from this build (5 recorded regions, 4 here)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayPlayback, PathsMustNameASixDigitSegment) {
    ScratchDir dir;
    const std::string base = record_quiet(dir.str(), 5);
    // The three names have too few digits, too many digits and a wrong ending, all built on a
    // recording that exists.
    for (const std::string& bad : {base + "-01.replay", base + "-0000001.replay", base + "-000001.replays"}) {
        std::string err;
        const PlayResult r = play_quiet(bad, &err);
        EXPECT_FALSE(r.started) << bad;
        EXPECT_NE(err.find("replay path must name a <stem>-NNNNNN.replay segment"), std::string::npos) << err;
    }
    std::string err;
    // This name has the right form, but five frames make only segment 1, so the start must fail on
    // the absent file.
    EXPECT_FALSE(play_quiet(base + "-000009.replay", &err).started);
}

TEST(ReplayRecording, AnEmptyCheckpointIsNeverWritten) {
    ScratchDir dir;
    SyntheticMachine m;
    m.empty_checkpoints = true;
    ReplaySession rec;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(rec.start_capture(config_for(dir.str()), m.hooks()));
    // The capture stops at the empty checkpoint, yet the loop goes on calling the recorder: a host
    // may do so after a stop, and it must do no harm.
    for (int i = 0; i < 5; ++i) {
        rec.record_frame_end();
        rec.record_input('h');
        m.step();
    }
    rec.finish();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The hook set no error text, so nothing more can be expected after the colon.
    EXPECT_NE(err.find("replay capture stopped: cannot serialize machine checkpoint: "), std::string::npos) << err;
    EXPECT_FALSE(rec.capturing);
    const auto text = read_text(segment_path(rec.base_path, 1));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("\nS "), std::string::npos) << *text;
}

TEST(ReplayRecording, TheBudgetDropsOldSegmentsButNeverTheCurrentOne) {
    ScratchDir dir;
    ReplayConfig cfg = config_for(dir.str());
    SyntheticMachine probe;
    // A checkpoint is 4680 bytes, so the budget is 7020: enough for one checkpoint but not for
    // two.
    cfg.checkpoint_budget = probe.serialize().size() * 3 / 2;
    cfg.text_files = {{"args\n", ".args.txt"}};
    // 1900 frames make three full segments and a fourth with 100 frames. Each dropped segment must
    // take its state file and its args text along.
    const std::string base = record_quiet(dir.str(), 1900, 0, &cfg);
    for (std::uint32_t s = 1; s <= 3; ++s) {
        EXPECT_FALSE(quenlo_test::exists(segment_path(base, s))) << s;
        EXPECT_FALSE(quenlo_test::exists(segment_path(base, s) + ".state")) << s;
        EXPECT_FALSE(quenlo_test::exists(segment_path(base, s) + ".args.txt")) << s;
    }
    EXPECT_TRUE(quenlo_test::exists(segment_path(base, 4)));
    EXPECT_EQ(read_text(segment_path(base, 4) + ".args.txt"), "args\n");
    std::string err;
    // The one segment left must play without the dropped ones, from its own checkpoint.
    const PlayResult r = play_quiet(segment_path(base, 4), &err);
    EXPECT_TRUE(r.ended) << err;
    EXPECT_EQ(r.matched, 100u) << err;
}

TEST(ReplayRecording, AWriterThatFellBehindResumesWithAGapAndANewSegment) {
    ScratchDir dir;
    ::setenv("CORVANTEL_DIAGNOSTICS_TEST_WRITER_DELAY_US", "30000", 1);
    SyntheticMachine m;
    // The ring has 33554431 usable bytes, so it cannot hold eight of these fingerprints. With the
    // disk thread slowed and a new frame about every 2 ms, the queue has to run full.
    m.ram.assign(4 << 20, 0);  // each fingerprint queues 4 MiB
    ReplaySession rec;
    ::testing::internal::CaptureStderr();
    const bool started = rec.start_capture(config_for(dir.str()), m.hooks());
    ASSERT_TRUE(started);
    for (int i = 0; i < 150; ++i) {
        m.keys = scripted_keys(m.frame);
        rec.record_frame_end();
        rec.record_input('h');
        m.step();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    rec.record_frame_end();
    rec.record_input('h');
    rec.finish();
    ::unsetenv("CORVANTEL_DIAGNOSTICS_TEST_WRITER_DELAY_US");
    const std::string err = ::testing::internal::GetCapturedStderr();
    // How many gaps occur depends on timing, so only the first is required, and the checks below
    // look just at the first resume.
    ASSERT_GE(rec.gaps, 1u) << err;
    EXPECT_NE(err.find("storage fell behind at frame "), std::string::npos) << err;
    EXPECT_NE(err.find("replay resumes with a new checkpoint (gaps=1)"), std::string::npos) << err;
    const auto first = read_text(segment_path(rec.base_path, 1));
    ASSERT_TRUE(first);
    // The G record marks the gap in the segment that was being written when the queue ran full.
    EXPECT_NE(first->find("\nG\n"), std::string::npos);
    const auto second = read_text(segment_path(rec.base_path, 2));
    ASSERT_TRUE(second) << err;
    // After the gap the second segment opens with a checkpoint of its own, in the usual place
    // behind the four header lines.
    EXPECT_EQ(lines_of(*second)[4].back(), 'C');
}

TEST(ReplayRecording, TwoCallsAtOneFrameRecordOnce) {
    ScratchDir dir;
    SyntheticMachine m;
    ReplaySession rec;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(rec.start_capture(config_for(dir.str()), m.hooks()));
    for (int i = 0; i < 3; ++i) {
        // The counter does not move between the two rounds, so the second pair of calls must add
        // no record. Otherwise a replay would find two inputs for one frame.
        for (int twice = 0; twice < 2; ++twice) {
            rec.record_frame_end();
            rec.record_input('h');
        }
        m.step();
    }
    rec.finish();
    ::testing::internal::GetCapturedStderr();
    const std::vector<std::string> l = lines_of(*read_text(segment_path(rec.base_path, 1)));
    std::size_t inputs = 0;
    for (const std::string& line : l) inputs += line[0] == 'I';
    // This loop has no closing boundary as record has, so the inputs are those of frames 0, 1 and
    // 2.
    EXPECT_EQ(inputs, 3u);
}

}  // namespace
