// The replay writer queue and its disk thread: the ring's layout at its
// end, the refusals that latch status 2, finishing, and the files the disk
// thread makes from queued records.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "diagnostics/replay/fingerprint_hash.h"
#include "diagnostics/replay/replay_writer.h"
#include "support/scratch_dir.h"
#include "support/special_files.h"

namespace {

using namespace corvantel::debug;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;

// Waits up to about five seconds for the disk thread to take everything from the ring. An empty
// ring has one byte less free than its size. The check ends only this helper when it fails; the
// calling test goes on.
void wait_empty(ReplayWriter& w) {
    for (int i = 0; i < 5000 && w.free_bytes() != kReplayRingMask; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(w.free_bytes(), kReplayRingMask);
}

// Moves the producer cursor to `target` with line records that the disk
// thread appends to an open segment.
void advance_cursor_to(ReplayWriter& w, const std::string& segment, std::uint64_t target) {
    ASSERT_TRUE(w.open_segment(segment, "", {}, {}));
    std::uint64_t at = w.queue().producer_cursor;
    while (at != target) {
        // Far from the target each record moves the cursor by 1 MiB plus its header, so more than
        // 3 MiB are left when this stops. The last record then takes the exact rest, which is
        // never too short for a header.
        const std::uint64_t left = target - at;
        const std::uint64_t payload = left > 4 * 1048576 ? 1048576 : left - kReplayHeaderSize;
        // With less than a header left, the subtraction above would wrap to a huge length, so the
        // helper must stop before the payload is used.
        ASSERT_TRUE(left >= kReplayHeaderSize);
        // The ring is drained before each record, so the next one, of at most 4 MiB, has room.
        wait_empty(w);
        ASSERT_TRUE(w.write_line(std::string(payload, 'x')));
        at = w.queue().producer_cursor;
    }
    wait_empty(w);
}

// Copies bytes out of the ring and wraps at its end. It works even after the disk thread has taken
// the record, since the bytes stay in place until later records overwrite them.
std::vector<std::uint8_t> ring_bytes(ReplayWriter& w, std::uint64_t at, std::uint64_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::uint64_t i = 0; i < n; ++i) out[i] = w.queue().ring[(at + i) & kReplayRingMask];
    return out;
}

TEST(ReplayWriter, NewWriterIsEmptyAndOk) {
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->free_bytes(), 33554431u);
    EXPECT_EQ(w->state(), ReplayWriterState::ok);
    EXPECT_EQ(w->error_text(), nullptr);
    EXPECT_EQ(w->finish(), nullptr);
}

struct WrapCase {
    const char* name;
    std::uint64_t header_start;  // cursor before the record
};

class ReplayWriterWrap : public ::testing::TestWithParam<WrapCase> {};

// Checks the ring bytes, the cursor and the file for a record at the ring's end. Starting 10 bytes
// before the end, the header splits into 10 and 126 bytes and the payload starts at 126. Starting
// 140 before it, the header fits and the 13 bytes of text split into 4 and 9.
TEST_P(ReplayWriterWrap, HeaderAndPayloadSplitAtTheRingEnd) {
    ScratchDir dir;
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    const std::uint64_t start = GetParam().header_start;
    advance_cursor_to(*w, dir / "s.replay", start);
    const std::string text = "wrapped line\n";
    ASSERT_TRUE(w->write_line(text));
    ReplayQueueHeader h;
    // Kind 3 is a line record; the fields not set here keep their defaults, which the writer must
    // also leave in place.
    h.kind = 3;
    h.payload_length = text.size();
    std::uint8_t expected[kReplayHeaderSize];
    encode_queue_header(h, expected);
    EXPECT_EQ(ring_bytes(*w, start, kReplayHeaderSize), std::vector<std::uint8_t>(expected, expected + 136));
    const std::uint64_t payload = (start + kReplayHeaderSize) & kReplayRingMask;
    EXPECT_EQ(ring_bytes(*w, payload, text.size()), std::vector<std::uint8_t>(text.begin(), text.end()));
    // The cursor wraps with the payload: in the last case it starts 4 bytes before the end and the
    // cursor comes to rest at 9.
    EXPECT_EQ(w->queue().producer_cursor, (payload + text.size()) & kReplayRingMask);
    ASSERT_TRUE(w->close_segment());
    EXPECT_EQ(w->finish(), nullptr);
    const auto file = read_text(dir / "s.replay");
    ASSERT_TRUE(file);
    // The file also holds the long filler lines that moved the cursor, so only its end is
    // compared.
    EXPECT_EQ(file->substr(file->size() - text.size()), text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplayWriterWrap,
                         ::testing::Values(WrapCase{"HeaderTenBytesBeforeTheEnd", kReplayRingSize - 10},
                                           WrapCase{"HeaderEndsAtTheEnd", kReplayRingSize - 136},
                                           WrapCase{"PayloadWraps", kReplayRingSize - 140}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReplayWriter, TheLargestRecordFitsAnEmptyRingAndOneByteMoreIsInvalid) {
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    // With the header of 136 bytes this makes 33554432, one byte more than an empty ring has free.
    // The accepted write below is one byte shorter and fills the ring exactly.
    std::vector<std::uint8_t> bytes(33554296, 0x5A);
    EXPECT_FALSE(w->write_checkpoint(bytes.data(), bytes.size(), 'C'));
    EXPECT_EQ(w->state(), ReplayWriterState::invalid);
    EXPECT_STREQ(w->error_text(), "invalid or oversized replay write");
    EXPECT_FALSE(w->close_segment());  // every push refused from now on
    EXPECT_STREQ(w->finish(), "invalid or oversized replay write");

    auto fits = ReplayWriter::create();
    ASSERT_TRUE(fits);
    ScratchDir dir;
    ASSERT_TRUE(fits->open_segment(dir / "big.replay", "", {}, {}));
    // The open record must have left the ring first, because the largest checkpoint needs every
    // free byte.
    wait_empty(*fits);
    EXPECT_TRUE(fits->write_checkpoint(bytes.data(), bytes.size() - 1, 'C'));
    EXPECT_EQ(fits->finish(), nullptr);
    const auto segment = read_text(dir / "big.replay");
    ASSERT_TRUE(segment);
    char line[80];
    // The fields are the offset in the state file, the length, the hash of the bytes and the kind.
    std::snprintf(line, sizeof line, "S 0 33554295 %016llx C\n",
                  static_cast<unsigned long long>(fingerprint_hash(bytes.data(), bytes.size() - 1)));
    EXPECT_EQ(*segment, line);
}

TEST(ReplayWriter, FingerprintRefusalsAndEmptyForms) {
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    ScratchDir dir;
    ASSERT_TRUE(w->open_segment(dir / "f.replay", "HEAD\n", {}, {}));
    const std::uint8_t a[5] = {1, 2, 3, 4, 5};
    ReplayFingerprintSpan spans[13];
    // No spans at all is a valid fingerprint and gives a line with just the frame number.
    EXPECT_TRUE(w->write_fingerprint(7, spans, 0));
    spans[0] = {a, sizeof a, false};
    spans[1] = {nullptr, 0, true};  // never hashed in this segment: sixteen zeros
    EXPECT_TRUE(w->write_fingerprint(8, spans, 2));
    spans[0] = {nullptr, 0, true};  // repeats the hash of a
    EXPECT_TRUE(w->write_fingerprint(9, spans, 1));
    ASSERT_TRUE(w->close_segment());
    // The accepted records are on disk before the refused one latches its status, so the file
    // compared below does not depend on what happens to queued records after that.
    wait_empty(*w);
    // Too many spans are refused as a whole and, like an oversized record, latch the invalid
    // status.
    EXPECT_FALSE(w->write_fingerprint(10, spans, 13));
    EXPECT_EQ(w->state(), ReplayWriterState::invalid);
    EXPECT_STREQ(w->finish(), "invalid or oversized replay write");
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fingerprint_hash(a, sizeof a)));
    EXPECT_EQ(read_text(dir / "f.replay"),
              "HEAD\nH 7\nH 8 " + std::string(hash) + " 0000000000000000\nH 9 " + hash + "\n");
}

TEST(ReplayWriter, NullBytesForAPayloadAreInvalid) {
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    // A null pointer is refused here because the length is not 0.
    EXPECT_FALSE(w->write_checkpoint(nullptr, 4, 'C'));
    EXPECT_EQ(w->state(), ReplayWriterState::invalid);
    EXPECT_EQ(w->free_bytes(), kReplayRingMask);  // nothing published
}

TEST(ReplayWriter, FinishIsOnceAndLaterPushesAreRefused) {
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->finish(), nullptr);
    EXPECT_EQ(w->finish(), nullptr);
    // Unlike an oversized write, a push after finish is refused without changing the status, which
    // stays ok.
    EXPECT_FALSE(w->close_segment());
    EXPECT_EQ(w->free_bytes(), kReplayRingMask);
    EXPECT_EQ(w->state(), ReplayWriterState::ok);
}

TEST(ReplayWriter, ALineWithoutASegmentFailsTheDiskThread) {
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    // The push succeeds because queueing does not check for an open segment. The failure appears
    // later on the disk thread, so the test polls for it for about two seconds.
    ASSERT_TRUE(w->write_line("I 0\n"));
    for (int i = 0; i < 2000 && w->state() != ReplayWriterState::write_failed; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(w->state(), ReplayWriterState::write_failed);
    EXPECT_FALSE(w->close_segment());
    EXPECT_STREQ(w->finish(), "replay file write failed");
}

// Follows one segment through each kind of record. A companion whose source is missing and a
// deletion of a file that is not there are both passed over without failing the writer.
TEST(ReplayWriter, SegmentOpenWritesHeaderCopiesAndTextsPrivately) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "config.ini", "[Diagnostics]\n");
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    const std::string seg = dir / "r-000001.replay";
    ASSERT_TRUE(w->open_segment(seg, "CORVANTEL-REPLAY 1\n",
                                {{dir / "config.ini", seg + ".config.ini"}, {dir / "missing.sav", seg + ".sav"}},
                                {{"prog\n--frames\n", seg + ".args.txt"}}));
    const std::uint8_t cp[3] = {9, 8, 7};
    ASSERT_TRUE(w->write_checkpoint(cp, 3, 'C'));
    // The second checkpoint is appended to the same state file, so its record gives offset 3 and
    // length 2, and the file holds five bytes.
    ASSERT_TRUE(w->write_checkpoint(cp, 2, 'R'));
    ASSERT_TRUE(w->delete_file(dir / "never-there"));
    ASSERT_TRUE(w->close_segment());
    EXPECT_EQ(w->finish(), nullptr);
    char expect[200];
    std::snprintf(expect, sizeof expect, "CORVANTEL-REPLAY 1\nS 0 3 %016llx C\nS 3 2 %016llx R\n",
                  static_cast<unsigned long long>(fingerprint_hash(cp, 3)),
                  static_cast<unsigned long long>(fingerprint_hash(cp, 2)));
    EXPECT_EQ(read_text(seg), expect);
    EXPECT_EQ(read_text(seg + ".state"), std::string("\x09\x08\x07\x09\x08", 5));
    EXPECT_EQ(read_text(seg + ".config.ini"), "[Diagnostics]\n");
    EXPECT_EQ(read_text(seg + ".args.txt"), "prog\n--frames\n");
    EXPECT_FALSE(quenlo_test::exists(seg + ".sav"));
    namespace fs = std::filesystem;
    for (const std::string& f : {seg, seg + ".state", seg + ".config.ini", seg + ".args.txt"}) {
        const fs::perms p = fs::status(f).permissions();
        // No bit for group or others may be set on the segment or on any file made beside it.
        EXPECT_EQ(p & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << f;
    }
}

// A companion that is no regular file within its cap is not copied and
// fails nothing: a pipe never holds the disk thread, /dev/zero is never read.
TEST(ReplayWriter, CompanionsAreCopiedOnlyAsRegularFilesWithinTheirCap) {
    ScratchDir dir;
    const std::string seg = dir / "r-000001.replay";
    ReplayFileCopies copies;
    std::vector<std::string> left_out;
    for (const quenlo_test::SpecialFile& f : quenlo_test::special_files(3221225472ull, kReplayCopyDefaultLimit)) {
        const std::string source = dir / f.kind;
        f.plant(source);
        left_out.push_back(seg + "." + f.kind);
        copies.push_back({source, left_out.back(), kReplayCopyDefaultLimit});
    }
    // The cap is inclusive: with a cap of 100 the file of 101 bytes is left out and the one of
    // exactly 100 bytes is copied.
    quenlo_test::write_text(dir / "big.ini", std::string(101, 'x'));
    copies.push_back({dir / "big.ini", seg + ".big", 100});
    left_out.push_back(seg + ".big");
    quenlo_test::write_text(dir / "fits.ini", std::string(100, 'y'));
    copies.push_back({dir / "fits.ini", seg + ".fits", 100});
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->open_segment(seg, "CORVANTEL-REPLAY 1\n", copies, {}));
    ASSERT_TRUE(w->close_segment());
    // The left-out companions must not show up as an error, and finish has to return although some
    // sources are no regular files.
    EXPECT_EQ(w->finish(), nullptr);
    EXPECT_EQ(read_text(seg), "CORVANTEL-REPLAY 1\n");
    EXPECT_EQ(read_text(seg + ".fits"), std::string(100, 'y'));
    for (const std::string& f : left_out) EXPECT_FALSE(quenlo_test::exists(f)) << f;
}

TEST(ReplayWriter, DeletesTheFilesItIsGiven) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "old.replay", "x");
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->delete_file(dir / "old.replay"));
    // The deletion runs on the disk thread; finish returns after the queue is worked off, so the
    // file can be checked at once.
    EXPECT_EQ(w->finish(), nullptr);
    EXPECT_FALSE(quenlo_test::exists(dir / "old.replay"));
}

}  // namespace

namespace {

// A 64 KiB tmpfs fills after a few lines: the disk thread latches status 3,
// every later push is refused and finish says why.
TEST(ReplayWriterDisk, AFullDiskFailsWithItsReason) {
    ScratchDir dir;
    const std::string mount = dir / "tiny";
    std::filesystem::create_directory(mount);
    // Mounting usually needs privileges, so the test is skipped where the system refuses it.
    if (std::system(("mount -t tmpfs -o size=64k tmpfs '" + mount + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "mount refused";
    auto w = ReplayWriter::create();
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->open_segment(mount + "/full-000001.replay", "CORVANTEL-REPLAY 1\n", {}, {}));
    bool refused = false;
    // Three lines of 16385 bytes fit into 65536 bytes and the fourth does not. The error comes
    // from the disk thread some time after the push, so the loop goes on with short pauses until a
    // push is refused.
    for (int i = 0; i < 400 && !refused; ++i) {
        refused = !w->write_line(std::string(16384, 'x') + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(w->state(), ReplayWriterState::write_failed);
    EXPECT_STREQ(w->error_text(), "replay file write failed");
    EXPECT_STREQ(w->finish(), "replay file write failed");
    // Done after finish, because a file still open on the mount would keep it busy, and before the
    // scratch directory goes out of scope.
    std::system(("umount '" + mount + "'").c_str());
}

}  // namespace
