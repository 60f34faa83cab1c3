// The GBAS container: layout, round trip and section handling.
#include <gtest/gtest.h>

#include "diagnostics/snapshot/snapshot.h"
#include "snapshot_machine.h"

namespace {

using snapshot_test::Container;
using snapshot_test::Machine;

// Each test starts from a filled machine and saves it to a byte vector with save(). A test then
// reads the bytes directly, or takes them apart with Container, edits the sections and joins them
// again for read_snapshot. Whether a load worked is judged by comparing image() with a copy taken
// earlier. The clock, the call stack and the SWI ledger are reached through global runtime
// functions rather than the Machine object, so tests set or read them separately.
class SnapshotContainerTest : public ::testing::Test {
protected:
    void SetUp() override { a.fill(1); }
    // A failure is recorded with EXPECT, because ASSERT needs a void function. The test then goes
    // on with whatever the writer left in the vector.
    std::vector<std::uint8_t> save(Machine& m, const char* sha = snapshot_test::kRomSha1) {
        std::vector<std::uint8_t> out;
        std::string error;
        EXPECT_TRUE(write_snapshot(&out, m.context(sha), &error)) << error;
        return out;
    }
    Machine a;
};

TEST_F(SnapshotContainerTest, HeaderHoldsMagicVersionShaAndCount) {
    const auto bytes = save(a);
    // The header is 4 bytes of magic, 4 of version, 40 of SHA text and 4 of section count, 52 in
    // all. ASSERT stops here so that the fixed offsets below are not read past the end.
    ASSERT_GE(bytes.size(), 52u);
    const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 8);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{'G', 'B', 'A', 'S', 5, 0, 0, 0}));
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 48), snapshot_test::kRomSha1);
    EXPECT_EQ(Container::u32(&bytes[48]), 8u);
}

TEST_F(SnapshotContainerTest, SectionsStandInWriterOrderWithTheirFixedSizes) {
    const Container c = Container::split(save(a));
    const std::vector<std::string> expected = {"CPU0", "BUS0", "IO_0", "AUD0", "SAV0", "PPU0", "META", "TIME"};
    ASSERT_EQ(c.sections.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The tag is viewed as four characters in memory. The length 4 is passed because no
        // terminator follows them.
        const std::uint32_t tag = c.sections[i].first;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&tag), 4), expected[i]);
    }
    // The size of CPU0 varies with the two lists, so it is worked out from the live runtime. The
    // fixed 188 bytes are 45 words and two counts; a depth of 2 and one ledger entry would give
    // 188 + 8 + 8 = 204.
    const std::uint32_t depth = runtime_call_stack_depth();
    std::vector<std::uint64_t> ledger;
    runtime_swi_ledger_save(ledger);
    EXPECT_EQ(c.sections[0].second.size(), 188 + 4 * depth + 8 * ledger.size());
    EXPECT_EQ(c.sections[2].second.size(), 1169u);    // I/O block
    EXPECT_EQ(c.sections[5].second.size(), 115223u);  // PPU timing + native picture
    EXPECT_EQ(c.sections[6].second.size(), 24u);
    EXPECT_EQ(c.sections[7].second.size(), 40u);
    // The container ends with the last section.
    std::size_t total = 52;
    // Each section costs 8 bytes besides its payload. Comparing the sum with the real size shows
    // up trailing bytes that the split would not count.
    for (const auto& s : c.sections) total += 8 + s.second.size();
    EXPECT_EQ(total, save(a).size());
}

TEST_F(SnapshotContainerTest, MetaAndTimeHoldTheCountersLittleEndian) {
    // The bytes within each of these two values differ, so a wrong byte order or two swapped
    // counters cannot pass.
    a.steps = 0x1122334455667788ull;
    a.cycles = 0x0102030405060708ull;
    a.sync_frames = 9;
    // 280896 is 0x44940 and is stored as 40 49 04 followed by zeros, while -1 fills its eight
    // bytes with FF. The clock is global, so it has to be loaded before save() runs.
    RuntimeClockState clock{0xA1A2A3A4A5A6A7A8ull, 5, 4, 280896, -1};
    runtime_clock_load(clock);
    Container c = Container::split(save(a));
    EXPECT_EQ(c.payload(kTagMeta),
              (std::vector<std::uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 8, 7, 6, 5,
                                         4,    3,    2,    1,    9,    0,    0,    0,    0, 0, 0, 0}));
    EXPECT_EQ(c.payload(kTagTime), (std::vector<std::uint8_t>{
                                       0xA8, 0xA7, 0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1, 5,    0,    0,    0,    0,    0,
                                       0,    0,    4,    0,    0,    0,    0,    0,    0,    0,    0x40, 0x49, 0x04, 0,
                                       0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST_F(SnapshotContainerTest, ShaFieldTakesFortyCharactersAndZeroFillsShorterText) {
    const std::string long_text = std::string(snapshot_test::kRomSha1) + "9";  // 41 characters
    auto bytes = save(a, long_text.c_str());
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 48), snapshot_test::kRomSha1);
    std::string error;
    // The container holds 40 characters, yet loading with the same 41-character text must still
    // count as a match.
    EXPECT_TRUE(read_snapshot(bytes.data(), bytes.size(), a.context(long_text.c_str()), &error)) << error;

    bytes = save(a, "abc");
    std::vector<std::uint8_t> field(bytes.begin() + 8, bytes.begin() + 48);
    std::vector<std::uint8_t> expected(40, 0);
    expected[0] = 'a', expected[1] = 'b', expected[2] = 'c';
    EXPECT_EQ(field, expected);
    // A null SHA is no error for the writer; the field then holds 40 zero bytes.
    bytes = save(a, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.begin() + 48), std::vector<std::uint8_t>(40, 0));
}

TEST_F(SnapshotContainerTest, RoundTripRestoresTheWholeMachineByteForByte) {
    const auto original_image = a.image();
    const auto bytes = save(a);
    a.fill(2);  // a different machine in the same objects
    // Without a real difference here, the comparison after the load would pass even if the reader
    // did nothing.
    ASSERT_FALSE(a.image() == original_image);

    std::string error;
    ASSERT_TRUE(read_snapshot(bytes.data(), bytes.size(), a.context(), &error)) << error;
    EXPECT_TRUE(a.image() == original_image);
    // Saving once more compares the machine as the container sees it, in addition to what image()
    // covers.
    EXPECT_EQ(save(a), bytes);
}

TEST_F(SnapshotContainerTest, LoadsIntoAFreshMachine) {
    const auto original_image = a.image();
    const auto bytes = save(a);
    Machine b;
    b.fill(7);
    std::string error;
    ASSERT_TRUE(read_snapshot(bytes.data(), bytes.size(), b.context(), &error)) << error;
    EXPECT_TRUE(b.image() == original_image);
}

// A save that changed the machine, or wrote bytes not derived from its state, would make the two
// results differ.
TEST_F(SnapshotContainerTest, WritingTwiceGivesIdenticalContainers) { EXPECT_EQ(save(a), save(a)); }

TEST_F(SnapshotContainerTest, SectionOrderIsFreeAndUnknownTagsAreSkipped) {
    const auto original_image = a.image();
    Container c = Container::split(save(a));
    std::reverse(c.sections.begin(), c.sections.end());
    // After the reversal the order is TIME, META, PPU0, SAV0 and so on, so the unknown section
    // lands between PPU0 and SAV0. The reader has to step over its three bytes by the stored
    // length to find the sections behind it.
    c.sections.insert(c.sections.begin() + 3, {snapshot_tag("XTRA"), {1, 2, 3}});
    const auto bytes = c.join();
    a.fill(3);
    std::string error;
    ASSERT_TRUE(read_snapshot(bytes.data(), bytes.size(), a.context(), &error)) << error;
    EXPECT_TRUE(a.image() == original_image);
}

TEST_F(SnapshotContainerTest, MissingMetaKeepsTheCountersAndShortMetaReadsZeros) {
    Container c = Container::split(save(a));
    c.remove(kTagMeta);
    auto bytes = c.join();
    // The counters change after the save, so values that survive the load can be told from saved
    // ones.
    a.steps = 11, a.cycles = 22, a.sync_frames = 33;
    std::string error;
    ASSERT_TRUE(read_snapshot(bytes.data(), bytes.size(), a.context(), &error)) << error;
    EXPECT_EQ(a.steps, 11u);
    EXPECT_EQ(a.cycles, 22u);
    EXPECT_EQ(a.sync_frames, 33u);

    c = Container::split(save(a));
    // Ten bytes cover steps and two bytes of cycles. Steps becomes 0x8000000000000001, cycles is
    // completed with zeros to 0x1234, and sync_frames, with no bytes at all, becomes 0 instead of
    // keeping 33.
    c.payload(kTagMeta) = {1, 0, 0, 0, 0, 0, 0, 0x80, 0x34, 0x12};
    bytes = c.join();
    ASSERT_TRUE(read_snapshot(bytes.data(), bytes.size(), a.context(), &error)) << error;
    EXPECT_EQ(a.steps, 0x8000000000000001ull);
    EXPECT_EQ(a.cycles, 0x1234u);
    EXPECT_EQ(a.sync_frames, 0u);
}

TEST_F(SnapshotContainerTest, NullCounterPointersWriteZeroAndAreNotStored) {
    SnapshotContext ctx = a.context();
    ctx.steps = ctx.cycles = ctx.sync_frames = nullptr;
    std::vector<std::uint8_t> out;
    ASSERT_TRUE(write_snapshot(&out, ctx));
    EXPECT_EQ(Container::split(out).payload(kTagMeta), std::vector<std::uint8_t>(24, 0));
    // The pointer and the size come from two separate saves. That works because equal state gives
    // equal containers, and both temporaries live until the call has returned.
    EXPECT_TRUE(read_snapshot(save(a).data(), save(a).size(), ctx));
}

TEST_F(SnapshotContainerTest, TimeIsAppliedLastFromTheContainer) {
    const auto bytes = save(a);
    RuntimeClockState saved;
    runtime_clock_save(saved);
    // The global clock is overwritten between save and load, so the expected values can come only
    // from the container.
    runtime_clock_load(RuntimeClockState{1, 2, 3, 4, 5});
    ASSERT_TRUE(read_snapshot(bytes.data(), bytes.size(), a.context()));
    RuntimeClockState now;
    runtime_clock_save(now);
    EXPECT_EQ(now.clock, saved.clock);
    EXPECT_EQ(now.countdown, saved.countdown);
    EXPECT_EQ(now.pending_cycles, saved.pending_cycles);
}

TEST_F(SnapshotContainerTest, WriterFailuresLeaveTheOutputAlone) {
    std::string error = "old";
    EXPECT_FALSE(write_snapshot(nullptr, a.context(), &error));
    EXPECT_EQ(error, "snapshot: output buffer not provided");
    // The vector starts with contents, so a writer that cleared it before checking the context
    // would be caught.
    std::vector<std::uint8_t> out{1, 2, 3};
    SnapshotContext ctx = a.context();
    ctx.ppu = nullptr;
    EXPECT_FALSE(write_snapshot(&out, ctx, &error));
    EXPECT_EQ(error, "snapshot: bus/ppu not wired");
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
    // Success leaves the error text as it was.
    error = "kept";
    // Callers must go by the return value, since an old error text survives a successful call.
    EXPECT_TRUE(write_snapshot(&out, a.context(), &error));
    EXPECT_EQ(error, "kept");
}

}  // namespace
