// dispatch_miss: what it records, prints and captures, and where it sends
// the pc.
#include <memory>
#include <vector>

#include "dispatch_test_support.h"
#include "gba/bus/gba_bus.h"
#include "runtime/options/runtime_options.h"
#include "runtime/scheduler/scheduler.h"

namespace {

// The arguments of one call to the interpreter bridge, kept so that tests can see where a miss was
// sent.
struct BridgeCall {
    std::uint32_t pc, thumb, stop;
    std::uint64_t limit;
};
std::vector<BridgeCall> g_bridged;
// Stands in for the interpreter. The 7 is an arbitrary mark by which miss() knows that
// dispatch_miss passes the bridge's result back.
int bridge_probe(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop, std::uint64_t limit) {
    g_bridged.push_back({pc, thumb, stop, limit});
    return 7;
}

class DispatchMissTest : public ::testing::Test {
protected:
    // Starts from default options and an unset strict variable, so the surrounding environment
    // cannot make a miss fatal. The probe is installed after the core reset, and tracing is
    // initialised last, when the options it reads are in place.
    void SetUp() override {
        unsetenv("CORVANTEL_STRICT_STATIC");
        saved_ = runtime_options();
        runtime_set_options({});
        core_test::reset_core_state();
        g_runtime_miss_bridge = bridge_probe;
        g_bridged.clear();
        runtime_trace_init();
    }
    void TearDown() override {
        unsetenv("CORVANTEL_STRICT_STATIC");
        runtime_set_options(saved_);
        // A test may have attached a bus of its own that is already destroyed by now, so the
        // global pointer is dropped.
        g_runtime_bus = nullptr;
        core_test::reset_core_state();
    }
    // Changes the options in force from here on.
    template <typename Change>
    static void change(Change apply) {
        // Works on a copy of the current options, so successive changes add up and fields not
        // touched keep their values.
        RuntimeOptions o = runtime_options();
        apply(o);
        runtime_set_options(o);
    }
    // dispatch_miss takes the instruction set from the CPSR and not from the target, so the T bit
    // is set or cleared first. Returns what was printed to stderr.
    static std::string miss(std::uint32_t target, bool thumb = false) {
        if (thumb) g_cpu.cpsr |= CPSR_T_BIT;
        else g_cpu.cpsr &= ~CPSR_T_BIT;
        testing::internal::CaptureStderr();
        EXPECT_EQ(dispatch_miss(target), 7);
        return testing::internal::GetCapturedStderr();
    }
    core_test::TempDir dir;
    RuntimeOptions saved_;
};

// Bit 0 is cleared before the pc is recorded or bridged, so 0x08000201 and 0x08000200 share one
// record with a count of 2. Stop and limit are passed as 0.
TEST_F(DispatchMissTest, EveryMissIsCountedAndBridgedWithTheDefaultStop) {
    miss(0x08000201, true);
    miss(0x08000200, true);
    ASSERT_EQ(g_bridged.size(), 2u);
    EXPECT_EQ(g_bridged[1].pc, 0x08000200u);
    EXPECT_EQ(g_bridged[1].thumb, 1u);
    EXPECT_EQ(g_bridged[1].stop, 0u);
    EXPECT_EQ(g_bridged[1].limit, 0u);
    EXPECT_EQ(g_runtime_dispatch_misses.size(), 1u);
    EXPECT_EQ(g_runtime_dispatch_misses[0x08000200].count, 2u);
}

// A record can exist before any miss was counted. First is therefore decided by the count and not
// by the presence of the key, and the flag already in the record must survive.
TEST_F(DispatchMissTest, RecordMadeByATopLevelBridgeCountsItsFirstMiss) {
    g_runtime_dispatch_misses[0x08000400] = DispatchMissRecord{0, 0, 1};
    const std::string err = miss(0x08000400);
    EXPECT_NE(err.find("self_heal: NOT_STATIC"), std::string::npos);
    EXPECT_EQ(g_runtime_dispatch_misses[0x08000400].count, 1u);
    EXPECT_EQ(g_runtime_dispatch_misses[0x08000400].top_level_logged, 1);
}

// Without verbose output the second pc stays silent although it is new. With it each new pc gets
// its own line: 0x08000021 is reported as 0x08000020, which is gf_start_vector + 0x20. A BIOS
// address such as 0x100 gets different instructions at the end.
TEST_F(DispatchMissTest, NoticeOncePerProcessUnlessVerbose) {
    const std::string first = miss(0x08000000);
    EXPECT_EQ(first,
              "self_heal: NOT_STATIC; missing static coverage detected; interpreter bridge active, recording a TOML "
              "proposal. Set CORVANTEL_SELFHEAL_VERBOSE=1 for per-PC diagnostics.\n");
    EXPECT_EQ(miss(0x08000010), "");
    static const GuestFunctionName names[] = {{0x08000000, "gf_start_vector"}};
    runtime_set_guest_names(names, 1);
    change([](RuntimeOptions& o) { o.selfheal_verbose = true; });
    EXPECT_EQ(miss(0x08000021, true),
              "runtime_arm: SELF-HEAL dispatch miss for pc=0x08000020 <near gf_start_vector+0x20> (thumb) - no "
              "generated function; bridging through the interpreter and recording for a TOML proposal (Stage-1 "
              "self-healing; NOT fully static). Merge the proposal into game.toml and regenerate.\n");
    EXPECT_NE(miss(0x00000100)
                  .find("(arm) - no generated function; bridging through the interpreter and recording "
                        "for a TOML proposal (Stage-1 self-healing; NOT fully static). Re-run `tarnmill "
                        "--bios bios/gba_bios.bin --config bios/gba_bios.toml` after merging the "
                        "proposal.\n"),
              std::string::npos);
}

TEST_F(DispatchMissTest, TraceDumpForTheChosenPcOnly) {
    change([](RuntimeOptions& o) {
        o.trace_events = true;
        o.dispatch_miss_trace_pc = 0x08000100;
    });
    // The trace switch is taken from the options here, so changing them alone would not turn
    // tracing on.
    runtime_trace_init();
    EXPECT_EQ(g_runtime_trace_enabled, 1u);
    // Puts one event in the buffer for the dump to report.
    runtime_trace_event(RUNTIME_TRACE_BRANCH, 1, 2, 0, 0);
    EXPECT_EQ(miss(0x08000080).find("dispatch-miss trace"), std::string::npos);
    const std::string err = miss(0x08000101);
    EXPECT_NE(err.find("runtime_trace: dispatch-miss trace for pc=0x08000100\nruntime_trace: last 1 event(s)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(miss(0x08000100).find("dispatch-miss trace"), std::string::npos);  // not a first miss

    // Tracing stays on from the earlier change. With a depth of 0 the heading is still printed.
    change([](RuntimeOptions& o) {
        o.dispatch_miss_trace_all = true;
        o.trace_dump_depth = 0;
    });
    EXPECT_NE(miss(0x08000300).find("dispatch-miss trace for pc=0x08000300"), std::string::npos);
}

TEST_F(DispatchMissTest, FirstMissInRamCapturesItOncePerProcess) {
    auto bus = std::make_unique<gba::GbaBus>();
    // A pattern instead of zeros makes the dump recognisable: byte 3 is 3 * 7 = 21.
    for (std::size_t i = 0; i < sizeof bus->ewram; ++i) bus->ewram[i] = static_cast<std::uint8_t>(i * 7);
    bus->iwram[5] = 0x5A;
    g_runtime_bus = bus.get();
    const std::string ewram = dir.file("ewram.bin");
    const std::string iwram = dir.file("iwram.bin");
    change([&](RuntimeOptions& o) {
        o.miss_ewram_dump = ewram;
        o.miss_iwram_dump = iwram;
    });
    // A miss in ROM captures nothing and does not use up the one capture.
    EXPECT_EQ(miss(0x08000000).find("captured"), std::string::npos);
    const std::string err = miss(0x02000400);
    EXPECT_NE(err.find("runtime_arm: captured live EWRAM at RAM dispatch miss pc=0x02000400 path=\"" + ewram + "\"\n"),
              std::string::npos);
    const std::string image = core_test::read_text(ewram);
    ASSERT_EQ(image.size(), 262144u);
    EXPECT_EQ(static_cast<std::uint8_t>(image[3]), 21);
    // With the file gone, a second capture would show by bringing it back.
    std::filesystem::remove(ewram);
    EXPECT_EQ(miss(0x02000500).find("captured"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(ewram));
    // IWRAM has its own one-time capture, which the EWRAM one has not spent.
    EXPECT_NE(miss(0x03000100).find("captured live IWRAM"), std::string::npos);
    EXPECT_EQ(core_test::read_text(iwram).size(), 32768u);
}

using DispatchMissDeathTest = DispatchMissTest;

// The death statement runs in a child process, so neither its environment change nor its miss
// reaches this one. That is why a single bridged call is expected after the second part, where a
// value of 0 counts as not strict.
TEST_F(DispatchMissDeathTest, StrictStaticMissIsFatal) {
    EXPECT_DEATH(
        {
            setenv("CORVANTEL_STRICT_STATIC", "1", 1);
            g_cpu.cpsr |= CPSR_T_BIT;
            dispatch_miss(0x08000123);
        },
        "runtime_arm: STRICT_STATIC dispatch miss for pc=0x08000122 \\(thumb\\) .* interpreter and overlay fallback "
        "are "
        "disabled. Add reviewed static discovery/code-copy metadata and regenerate.\n");
    setenv("CORVANTEL_STRICT_STATIC", "0", 1);
    miss(0x08000124);
    EXPECT_EQ(g_bridged.size(), 1u);
}

}  // namespace
