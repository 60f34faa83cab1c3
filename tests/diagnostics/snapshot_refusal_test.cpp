// Containers that read_snapshot refuses: each with its message, and each
// leaving the whole machine (and the next container written) as it was.
#include <gtest/gtest.h>

#include <functional>

#include "diagnostics/snapshot/snapshot.h"
#include "snapshot_machine.h"

namespace {

using snapshot_test::Container;
using snapshot_test::Machine;
using Bytes = std::vector<std::uint8_t>;

// Holds one Machine and two of its states: good is the container of seed 4, while before and
// before_bytes describe seed 5, the state the machine is left in. Since the two differ, a refused
// load that applied part of good would show. expect_refused() needs the machine to be in the seed
// 5 state still, so a load that succeeds must come last in a test.
class SnapshotRefusalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The container comes from one machine state; the machine then holds
        // another, which a refused load must leave exactly as it is.
        m.fill(4);
        EXPECT_TRUE(write_snapshot(&good, m.context()));
        m.fill(5);
        before = m.image();
        EXPECT_TRUE(write_snapshot(&before_bytes, m.context()));
    }

    void expect_refused(const Bytes& bytes, const std::string& message, const char* sha = snapshot_test::kRomSha1) {
        // The preset text shows that a refusal replaces the string and does not leave or extend
        // it.
        std::string error = "previous";
        EXPECT_FALSE(read_snapshot(bytes.data(), bytes.size(), m.context(sha), &error));
        EXPECT_EQ(error, message);
        EXPECT_TRUE(m.image() == before) << "a refused container changed the machine";
        Bytes after;
        // A container written again also covers sections with no field of their own in the image,
        // such as the sound one.
        ASSERT_TRUE(write_snapshot(&after, m.context()));
        EXPECT_TRUE(after == before_bytes);
    }

    // Each call starts from a fresh split of good, so edits do not pile up. A count of 0 or more
    // goes into the header even if false; -1 keeps the true one.
    Bytes edited(const std::function<void(Container&)>& edit, long long count = -1) {
        Container c = Container::split(good);
        edit(c);
        return c.join(count);
    }

    static void put32(Bytes& v, std::size_t at, std::uint32_t x) { Container::put32(v, at, x); }

    Machine m;
    Bytes good, before_bytes;
    snapshot_test::MachineImage before;
};

TEST_F(SnapshotRefusalTest, HeaderChecksInOrder) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* sha;
        std::string message;
    };
    Bytes bad_magic = good;
    bad_magic[0] = 'X';
    Bytes version4 = good;
    put32(version4, 4, 4);
    Bytes other_rom = good;
    other_rom[20] ^= 1;
    Bytes header_only(good.begin(), good.begin() + 52);
    put32(header_only, 48, 0);
    // Holds 22 of the 40 SHA-1 characters (30 - 8). With a text to compare, the mismatch is
    // reported first; with an empty or null one the reader gets as far as the missing bytes.
    const Bytes cut_in_sha(good.begin(), good.begin() + 30);
    // The SHA-1 text ends at 48, so this file matches the ROM and breaks off halfway through the
    // four count bytes.
    const Bytes no_count(good.begin(), good.begin() + 50);
    // The rows follow the order of the checks: magic, version, ROM, header length, sections. The
    // four-byte file has no version field, which is reported as v0.
    const Case cases[] = {
        {"three bytes", Bytes{'G', 'B', 'A'}, snapshot_test::kRomSha1, "snapshot: bad magic (not a GBAS file)"},
        {"bad magic", bad_magic, snapshot_test::kRomSha1, "snapshot: bad magic (not a GBAS file)"},
        {"magic only", Bytes{'G', 'B', 'A', 'S'}, snapshot_test::kRomSha1,
         "snapshot: version mismatch (file v0, runtime v5)"},
        {"version 4", version4, snapshot_test::kRomSha1, "snapshot: version mismatch (file v4, runtime v5)"},
        {"other cartridge", other_rom, snapshot_test::kRomSha1,
         "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
        {"cut in SHA-1 field", cut_in_sha, snapshot_test::kRomSha1,
         "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)"},
        {"cut in SHA-1 field, unchecked", cut_in_sha, "", "snapshot: truncated header"},
        {"cut in SHA-1 field, no text", cut_in_sha, nullptr, "snapshot: truncated header"},
        {"cut in count", no_count, snapshot_test::kRomSha1, "snapshot: truncated header"},
        {"no sections", header_only, snapshot_test::kRomSha1, "snapshot: missing required section"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_refused(c.bytes, c.message, c.sha);
    }
}

TEST_F(SnapshotRefusalTest, EmptyInputAndUnwiredContext) {
    std::string error;
    EXPECT_FALSE(read_snapshot(nullptr, 10, m.context(), &error));
    EXPECT_EQ(error, "snapshot: empty/unreadable memory state");
    EXPECT_FALSE(read_snapshot(good.data(), 0, m.context(), &error));
    EXPECT_EQ(error, "snapshot: empty/unreadable memory state");
    SnapshotContext ctx = m.context();
    ctx.bus = nullptr;
    EXPECT_FALSE(read_snapshot(good.data(), good.size(), ctx, &error));
    EXPECT_EQ(error, "snapshot: bus/ppu not wired");
    EXPECT_TRUE(m.image() == before);
    // Without an error string the refusal is silent.
    EXPECT_FALSE(read_snapshot(good.data(), 0, m.context()));
}

TEST_F(SnapshotRefusalTest, SectionTableChecks) {
    const std::size_t n = Container::split(good).sections.size();
    // One more than the real count makes the reader look for a section header where the file has
    // ended; one fewer leaves the last section over as trailing data.
    expect_refused(edited([](Container&) {}, static_cast<long long>(n + 1)), "snapshot: truncated section header");
    expect_refused(edited([](Container&) {}, static_cast<long long>(n - 1)), "snapshot: trailing container data");
    // That many 8-byte section headers would take about 16 GiB, so the count is refused as such,
    // not as a truncated section.
    expect_refused(edited([](Container&) {}, 0x7FFFFFFF), "snapshot: impossible section count");
    Bytes overrun = good;
    // Added in 32 bits to the body's start at 60, this length would wrap round to 44 and seem to
    // fit, so the case also catches a bounds check that overflows.
    put32(overrun, 52 + 4, 0xFFFFFFF0u);  // CPU0's length
    expect_refused(overrun, "snapshot: section overruns file");
    expect_refused(edited([](Container& c) {
                       c.sections.push_back({snapshot_tag("XTRA"), {1}});
                       c.sections.push_back({snapshot_tag("XTRA"), {2}});
                   }),
                   "snapshot: duplicate section");
    Bytes trailing = good;
    trailing.push_back(0);
    expect_refused(trailing, "snapshot: trailing container data");
}

TEST_F(SnapshotRefusalTest, EveryRequiredSectionIsRequired) {
    // One section is dropped at a time, so each must be missed on its own. kTagMeta is not in the
    // list, so this test settles nothing about a container without it.
    for (std::uint32_t tag : {kTagCpu, kTagBus, kTagIo, kTagAudio, kTagSave, kTagPpu, kTagTime}) {
        SCOPED_TRACE(tag);
        expect_refused(edited([&](Container& c) { c.remove(tag); }), "snapshot: missing required section");
    }
}

TEST_F(SnapshotRefusalTest, ModsSectionCannotBeCheckedWithoutAModCatalog) {
    expect_refused(edited([](Container& c) {
                       c.sections.push_back({kTagMods, {0, 0, 0, 0}});
                   }),
                   "snapshot: MODS preflight failed");
}

TEST_F(SnapshotRefusalTest, TimeSectionSizeAndRange) {
    auto with_time = [&](Bytes payload) { return edited([&](Container& c) { c.payload(kTagTime) = payload; }); };
    // The payload is 40 bytes: the 64-bit pending cycles start at 24 and the signed countdown at
    // 32. put32 writes them as two halves, low half first.
    Bytes time = Container::split(good).payload(kTagTime);
    Bytes t39(time.begin(), time.end() - 1), t41 = time;
    t41.push_back(0);
    expect_refused(with_time(t39), "snapshot: invalid timing section size");
    expect_refused(with_time(t41), "snapshot: invalid timing section size");
    Bytes pending = time;
    // One cycle above a frame of 280,896.
    put32(pending, 24, 280897);
    put32(pending, 28, 0);
    expect_refused(with_time(pending), "snapshot: invalid pending device timing");
    Bytes negative = time;
    // Eight 0xFF bytes read as a countdown of -1.
    for (int i = 32; i < 40; ++i) negative[i] = 0xFF;
    expect_refused(with_time(negative), "snapshot: invalid pending device timing");

    // Exactly one frame of pending cycles and countdown is accepted.
    Bytes edge = time;
    put32(edge, 24, 280896);
    put32(edge, 28, 0);
    put32(edge, 32, 280896);
    put32(edge, 36, 0);
    const Bytes ok = with_time(edge);
    // This load succeeds and overwrites the seed 5 state, so no expect_refused() may follow it.
    EXPECT_TRUE(read_snapshot(ok.data(), ok.size(), m.context()));
    RuntimeClockState clock;
    runtime_clock_save(clock);
    EXPECT_EQ(clock.pending_cycles, 280896u);
    EXPECT_EQ(clock.countdown, 280896);
}

TEST_F(SnapshotRefusalTest, InvalidCpuContinuation) {
    auto with_cpu = [&](const std::function<void(Bytes&)>& edit) {
        return edited([&](Container& c) { edit(c.payload(kTagCpu)); });
    };
    expect_refused(with_cpu([](Bytes& p) { p.push_back(0); }), "snapshot: invalid CPU continuation");
    expect_refused(with_cpu([](Bytes& p) { p.resize(100); }), "snapshot: invalid CPU continuation");
    // Offset 180 is just past the size of the 45 four-byte words that fill() copies into g_cpu.
    // The payload keeps its length, so the value alone causes the refusal.
    expect_refused(with_cpu([](Bytes& p) { put32(p, 180, 1025); }), "snapshot: invalid CPU continuation");
}

// A section that its reader would not take whole is refused before any
// section is applied: short, oversized, or with state its owner refuses.
TEST_F(SnapshotRefusalTest, MachineSectionsThatWouldNotReadWhole) {
    struct Case {
        std::uint32_t tag;
        std::function<void(Bytes&)> edit;
        std::string message;
    };
    // In the last two rows 228 and 308 are one past the last line and dot, 227 and 307; the
    // section keeps its length, so only a check of the values can catch them.
    const Case cases[] = {
        {kTagBus, [](Bytes& p) { p.pop_back(); }, "snapshot: truncated BUS0 section"},
        {kTagBus, [](Bytes& p) { p.resize(1000); }, "snapshot: "},
        {kTagBus, [](Bytes& p) { p.push_back(0); }, "snapshot: BUS0 payload of"},
        {kTagIo, [](Bytes& p) { p.pop_back(); }, "snapshot: truncated IO_0 section (1168 of 1169 bytes)"},
        {kTagIo, [](Bytes& p) { p.push_back(0); },
         "snapshot: IO_0 section of 1170 bytes is longer than its 1169-byte layout"},
        {kTagAudio, [](Bytes& p) { p.pop_back(); }, "snapshot: truncated AUD0 section"},
        {kTagAudio, [](Bytes& p) { p.push_back(0); }, "snapshot: AUD0 section of"},
        {kTagSave, [](Bytes& p) { p.pop_back(); }, "snapshot: truncated SAV0 section"},
        {kTagSave, [](Bytes& p) { p.push_back(0); }, "snapshot: SAV0 section has 1 bytes past its end"},
        {kTagSave, [](Bytes& p) { p.clear(); }, "snapshot: truncated SAV0 section"},
        {kTagPpu, [](Bytes& p) { p.pop_back(); }, "snapshot: truncated PPU0 section (115222 of 115223 bytes)"},
        {kTagPpu, [](Bytes& p) { p.push_back(0); },
         "snapshot: PPU0 section of 115224 bytes is longer than its 115223-byte layout"},
        {kTagPpu, [](Bytes& p) { put32(p, 0, 228); }, "snapshot: invalid display timing in PPU0"},
        {kTagPpu, [](Bytes& p) { put32(p, 4, 308); }, "snapshot: invalid display timing in PPU0"},
    };
    for (const Case& c : cases) {
        const Bytes bytes = edited([&](Container& k) { c.edit(k.payload(c.tag)); });
        std::string error;
        SCOPED_TRACE(c.message);
        EXPECT_FALSE(read_snapshot(bytes.data(), bytes.size(), m.context(), &error));
        // rfind from position 0 matches only at the start, so a row may give just the beginning of
        // a message; the bare "snapshot: " accepts any refusal.
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_TRUE(m.image() == before);
    }
}

// The owners' own checks run in the validation phase too.
TEST_F(SnapshotRefusalTest, OwnerChecksRefuseBeforeAnythingIsApplied) {
    const Bytes bad_audio = edited([](Container& c) {
        Bytes& p = c.payload(kTagAudio);
        // The length stays the same, so a size check cannot be what refuses this section; its
        // values must.
        std::fill(p.begin(), p.end(), 0xFF);
    });
    std::string error;
    EXPECT_FALSE(read_snapshot(bad_audio.data(), bad_audio.size(), m.context(), &error));
    EXPECT_EQ(error.rfind("snapshot: ", 0), 0u) << error;
    EXPECT_TRUE(m.image() == before);

    const Bytes bad_save = edited([](Container& c) {
        Bytes& p = c.payload(kTagSave);
        // Only the value changes, not the length, so the refusal has to come from the check of the
        // save state itself, which the "SAV0 refused" prefix marks.
        put32(p, 2, 1234);  // EEPROM size
    });
    EXPECT_FALSE(read_snapshot(bad_save.data(), bad_save.size(), m.context(), &error));
    EXPECT_EQ(error.rfind("snapshot: SAV0 refused: ", 0), 0u) << error;
    EXPECT_TRUE(m.image() == before);
}

}  // namespace
