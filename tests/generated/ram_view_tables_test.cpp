// The view index as the generator builds it, registered with the runtime on a
// machine: a longer view wins over one it contains, resume offsets, the
// IWRAM wrap, a rewritten live immediate and a changed byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "generated/ram_view_tables.h"
#include "runtime/bridge/bridge.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/misses/dispatch_miss.h"

namespace {

// Checks which view function the runtime picks for the bytes lying in RAM, and what it is handed.
// The fixture builds the entry index from four records and registers both on a fresh machine, with
// the dispatch tables emptied and the miss bridge replaced by a recorder. A dispatch case writes
// code through the bus and dispatches a pc, which ends either in a view function noting its
// number, base and resume value or in the recorder noting the pc. Those two lists are file-wide,
// so they are cleared before each dispatch. The last test needs no machine: it feeds single
// records to the fault check.
struct Run {
    int view;
    std::uint32_t base;
    std::uint32_t resume;
};
std::vector<Run> g_runs;
std::vector<std::uint32_t> g_bridged;

// The number is a template argument because a record holds only a function pointer; each instance
// can then report which record ran. The resume value is noted before it is cleared, since left set
// it would still be there at the next dispatch.
template <int N>
void view_fn() {
    g_runs.push_back({N, g_runtime_native_ram_base, g_runtime_resume_pc});
    g_runtime_resume_pc = 0;
}
// Installed as the miss bridge by SetUp, so a pc that no view matches ends up in g_bridged instead
// of reaching bridge_run.
int record_bridge(std::uint32_t pc, std::uint32_t, std::uint32_t, std::uint64_t) {
    g_bridged.push_back(pc);
    return 1;
}

// MOV R0,#0; ADD R0,#1; CMP R0,#0; BX LR, and its first half as a view of its own.
constexpr std::uint8_t kLong[] = {0x00, 0x20, 0x01, 0x30, 0x00, 0x28, 0x70, 0x47};
constexpr std::uint8_t kShort[] = {0x00, 0x20, 0x01, 0x30};
// ANDS R0,R0,#1; MOV R2,#0x30 (immediate rewritten by the game); BX LR.
constexpr std::uint8_t kArm[] = {0x01, 0x00, 0x10, 0xE2, 0x30, 0x20, 0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1};
// Lines up byte for byte with kArm, low byte first. In the second word 0x00, 0xF0 drop bits 0 to
// 11, the immediate and its rotation, and keep bits 12 to 15, the destination register: 0xE3A02030
// and 0xE3A02044 both reduce to 0xE3A02000.
constexpr std::uint8_t kArmMask[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// 32 bytes of distinct Thumb units, for the wrap at the end of IWRAM.
constexpr std::uint8_t kWide[] = {0x01, 0x21, 0x02, 0x21, 0x03, 0x21, 0x04, 0x21, 0x05, 0x21, 0x06, 0x21, 0x07,
                                  0x21, 0x08, 0x21, 0x09, 0x21, 0x0A, 0x21, 0x0B, 0x21, 0x0C, 0x21, 0x0D, 0x21,
                                  0x0E, 0x21, 0x0F, 0x21, 0x10, 0x21};

// The short view comes first, so only the length order lets the long one win.
const RamCodeViewRecord kRecords[] = {
    {kShort, sizeof kShort, 1, view_fn<0>, nullptr, nullptr},
    {kLong, sizeof kLong, 1, view_fn<1>, nullptr, nullptr},
    {kArm, sizeof kArm, 0, view_fn<2>, nullptr, kArmMask},
    {kWide, sizeof kWide, 1, view_fn<3>, nullptr, nullptr},
};

class RamViewTables : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(machine_.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                                  quenlo::fixtures::read_fixture("cart_cpu_work.gba"), &error))
            << error;
        machine_.attach();
        entries_ = build_ram_code_view_entries(kRecords, std::size(kRecords));
        // The runtime is given pointers into entries_. It is a fixture member, so its storage
        // outlives the test body and is still there when TearDown withdraws the registration.
        runtime_set_ram_code_views(kRecords, std::size(kRecords), entries_.data(),
                                   static_cast<std::uint32_t>(entries_.size()));
        // With these tables empty no table entry can answer a pc, which leaves the RAM views and
        // the miss bridge.
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        g_runtime_miss_bridge = record_bridge;
        g_runs.clear();
        g_bridged.clear();
        testing::internal::CaptureStderr();  // the miss handler's first notice
    }
    void TearDown() override {
        (void)testing::internal::GetCapturedStderr();
        // These settings are global, so bridge, views and tables are put back for whatever test
        // runs next, and the views go before entries_ is destroyed.
        g_runtime_miss_bridge = bridge_run;
        runtime_set_ram_code_views(nullptr, 0, nullptr, 0);
        runtime_use_generated_dispatch_tables();
        machine_.detach();
    }
    static void place(std::uint32_t address, const std::uint8_t* bytes, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) bus_write_u8(address + static_cast<std::uint32_t>(i), bytes[i]);
    }
    // Takes the pc without a Thumb marker in bit 0; the instruction set comes from the T bit, so
    // cpsr is set before the dispatch.
    static void dispatch(std::uint32_t pc, bool thumb) {
        g_cpu.cpsr = CPU_MODE_SYSTEM | (thumb ? CPSR_T_BIT : 0u);
        g_cpu.R[15] = pc;
        runtime_dispatch(pc);
    }

    runtime_harness::Machine machine_;
    std::vector<RamCodeViewEntry> entries_;
};

TEST_F(RamViewTables, EntriesOnePerUnitInMatcherOrder) {
    EXPECT_TRUE(ram_code_view_record_faults(kRecords, std::size(kRecords)).empty());
    // One entry per instruction: 4/2, 8/2, 12/4 and 32/2, 25 in all.
    ASSERT_EQ(entries_.size(), 2u + 4u + 3u + 16u);
    for (std::size_t i = 1; i < entries_.size(); ++i) {
        const RamCodeViewEntry& a = entries_[i - 1];
        const RamCodeViewEntry& b = entries_[i];
        ASSERT_LE(a.key, b.key) << i;
        // The short and long views share the keys of 0x2000 and 0x3001, so this branch is really
        // reached.
        if (a.key == b.key) {
            EXPECT_GE(kRecords[a.view].length, kRecords[b.view].length) << i;
        }
    }
    // The masked word's key keeps everything but the rotation and immediate.
    EXPECT_EQ(ram_code_view_key(kRecords[2], 4), std::uint64_t{0xE3A02000u} << 1);
    // The low bit marks Thumb, so a halfword and an ARM word of equal value still get different
    // keys.
    EXPECT_EQ(ram_code_view_key(kRecords[1], 2), (std::uint64_t{0x3001u} << 1) | 1u);
}

TEST_F(RamViewTables, MatchedViewRunsWithItsBaseAndResumeOffset) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> memory;
        std::uint32_t pc;
        bool thumb;
        int view;  // -1: no view, the miss path
        std::uint32_t base, resume;
    };
    const std::vector<std::uint8_t> long_code(kLong, kLong + sizeof kLong);
    const std::vector<std::uint8_t> short_then_other = {0x00, 0x20, 0x01, 0x30, 0x00, 0x28, 0x00, 0x00};
    std::vector<std::uint8_t> arm_rewritten(kArm, kArm + sizeof kArm);
    arm_rewritten[4] = 0x44;  // MOV R2,#0x44
    std::vector<std::uint8_t> arm_other_register = arm_rewritten;
    // 0xB0 makes the word 0xE3B02044, MOVS in place of MOV. That bit lies under a 0xFF mask byte,
    // so the view must be refused even though the dispatch enters at the untouched first word.
    arm_other_register[6] = 0xA0 ^ 0x10;  // opcode bits outside the mask changed
    const std::vector<std::uint8_t> wide(kWide, kWide + sizeof kWide);
    // A resume value is 0x03000000 plus the offset into the view: pc 0x03000506 in code at
    // 0x03000500 gives 0x03000006, while entry at the first instruction gives 0. Memory is not
    // reset between cases. The last one relies on that: it rewrites only 0x03000000, turning 0x09
    // into 0x11, and the other bytes of the wrapped view are left from the case before it.
    const Case cases[] = {
        {"whole long view present: the long one", {{0x02001000u, long_code}}, 0x02001000u, true, 1, 0x02001000u, 0},
        {"only the short one's bytes", {{0x02001100u, short_then_other}}, 0x02001100u, true, 0, 0x02001100u, 0},
        {"second instruction", {{0x03000400u, long_code}}, 0x03000402u, true, 1, 0x03000400u, 0x03000002u},
        {"last instruction", {{0x03000500u, long_code}}, 0x03000506u, true, 1, 0x03000500u, 0x03000006u},
        {"rewritten live immediate", {{0x03000600u, arm_rewritten}}, 0x03000604u, false, 2, 0x03000600u, 0x03000004u},
        {"masked word, other bits changed", {{0x03000700u, arm_other_register}}, 0x03000700u, false, -1, 0, 0},
        {"ARM pc not a multiple of 4", {{0x03000800u, arm_rewritten}}, 0x03000802u, false, -1, 0, 0},
        {"across the end of IWRAM",
         {{0x03007FF0u, {wide.begin(), wide.begin() + 16}}, {0x03000000u, {wide.begin() + 16, wide.end()}}},
         0x03007FF0u, true, 3, 0x03007FF0u, 0},
        {"across the end of IWRAM, a wrapped byte changed",
         {{0x03007FF0u, {wide.begin(), wide.begin() + 16}}, {0x03000000u, {0x11, 0x21}}},
         0x03007FF2u, true, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [address, bytes] : c.memory) place(address, bytes.data(), bytes.size());
        g_runs.clear();
        g_bridged.clear();
        dispatch(c.pc, c.thumb);
        if (c.view < 0) {
            EXPECT_TRUE(g_runs.empty());
            // A miss must report the pc once and exactly as dispatched, including the ARM pc
            // 0x03000802.
            EXPECT_EQ(g_bridged, std::vector<std::uint32_t>{c.pc});
            continue;
        }
        ASSERT_EQ(g_runs.size(), 1u);
        EXPECT_EQ(g_runs[0].view, c.view);
        EXPECT_EQ(g_runs[0].base, c.base);
        EXPECT_EQ(g_runs[0].resume, c.resume);
    }
}

TEST(RamViewRecords, FaultsTheMatcherCouldNotUse) {
    struct Case {
        RamCodeViewRecord record;
        const char* expected;
    };
    // Sixty-six bytes let the longest record below point at real storage, so its length is all
    // that is wrong with it.
    static const std::uint8_t bytes[66] = {};
    // Each record is checked alone, hence index 0 in the texts; a null text means no fault. Length
    // 6 is within the range but is one and a half ARM words. Length 2 is accepted for Thumb, yet
    // gives the range text for ARM.
    const Case cases[] = {
        {{nullptr, 4, 1, view_fn<0>, nullptr, nullptr}, "view 0 has no bytes"},
        {{bytes, 4, 1, nullptr, nullptr, nullptr}, "view 0 has no function"},
        {{bytes, 66, 1, view_fn<0>, nullptr, nullptr}, "view 0 length outside 2..64"},
        {{bytes, 0, 1, view_fn<0>, nullptr, nullptr}, "view 0 length outside 2..64"},
        {{bytes, 2, 0, view_fn<0>, nullptr, nullptr}, "view 0 length outside 2..64"},
        {{bytes, 6, 0, view_fn<0>, nullptr, nullptr}, "view 0 length not a whole number of instructions"},
        {{bytes, 64, 0, view_fn<0>, nullptr, nullptr}, nullptr},
        {{bytes, 2, 1, view_fn<0>, nullptr, nullptr}, nullptr},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> faults = ram_code_view_record_faults(&c.record, 1);
        if (c.expected == nullptr) {
            EXPECT_TRUE(faults.empty()) << c.record.length;
        } else {
            // Comparing the whole list also shows that one fault does not bring a second message
            // with it.
            EXPECT_EQ(faults, std::vector<std::string>{c.expected});
        }
    }
}

}  // namespace
