// The clock state as snapshots carry it ("TIME", 40 bytes little-endian) and
// the host-pump gate (one host clock reading per 16,384 charges).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock_time.h"
#include "runtime_machine_fixture.h"

namespace runtime_test {
namespace {

// clock 0x0102030405060708, vblanks 0x11, last yield 0x10, pending 0x2C4, countdown -3.
const std::vector<std::uint8_t> kPayload = {
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  //
    0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0xC4, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
    0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

// Makes a payload by restoring the state and letting the real writer store it. Neither step checks
// ranges, so it can also produce payloads the reader must refuse. The live clock is left holding
// these values, so callers set their own state afterwards.
std::vector<std::uint8_t> payload_with(std::uint64_t pending, std::int64_t countdown) {
    RuntimeClockState s{7, 2, 1, pending, countdown};
    runtime_clock_restore(s);
    SnapshotBytes out;
    runtime_clock_write_payload(out);
    return out;
}

using SchedulerClockTest = RuntimeMachineTest;

// The eight different bytes of the clock reveal any change in byte order, and the countdown of -3
// shows a negative value stored as 64-bit two's complement, FD followed by seven FF bytes. The
// writer accepts it although the reader refuses negative countdowns.
TEST_F(SchedulerClockTest, TimePayloadIsTheFiveValuesLittleEndian) {
    runtime_clock_restore({0x0102030405060708ull, 0x11, 0x10, 0x2C4, -3});
    SnapshotBytes out;
    runtime_clock_write_payload(out);
    EXPECT_EQ(out, kPayload);
}

TEST_F(SchedulerClockTest, TimeRoundTripRestoresTheClockAndMarksALoad) {
    // 280896 is one frame and the largest pending value accepted; 280897 is refused further down.
    const auto bytes = payload_with(280896, 12);
    // Clears the values payload_with left behind, so the ones checked below can only come from the
    // payload.
    runtime_clock_restore({});
    const std::uint64_t generation = g_runtime_state_generation;
    const std::uint64_t syncs = g_runtime_io_sync_count;
    // A remembered read with a nonzero width, so that the load's clearing of it can be seen as
    // width 0.
    g_runtime_last_io_read = {0x08000100, 2, 0x04000006};
    std::string error;
    ASSERT_TRUE(runtime_clock_read_payload(bytes.data(), bytes.size(), &error)) << error;
    RuntimeClockState s;
    runtime_clock_save(s);
    EXPECT_EQ(s.clock, 7u);
    EXPECT_EQ(s.vblank_count, 2u);
    EXPECT_EQ(s.last_yield_vblank, 1u);
    EXPECT_EQ(s.pending_cycles, 280896u);
    EXPECT_EQ(s.countdown, 12);
    EXPECT_EQ(g_runtime_state_generation, generation + 1);
    EXPECT_EQ(g_runtime_io_sync_count, syncs + 1);
    EXPECT_EQ(g_runtime_last_io_read.width, 0u);
}

// The counterpart of the load above: a plain restore leaves the generation, the sync count and the
// remembered I/O read alone. Only reading a payload counts as loading a state.
TEST_F(SchedulerClockTest, RestoreSetsOnlyTheFiveValues) {
    const std::uint64_t generation = g_runtime_state_generation;
    const std::uint64_t syncs = g_runtime_io_sync_count;
    g_runtime_last_io_read = {0x08000100, 2, 0x04000006};
    runtime_clock_restore({1, 2, 3, 4, 5});
    EXPECT_EQ(g_runtime_state_generation, generation);
    EXPECT_EQ(g_runtime_io_sync_count, syncs);
    EXPECT_EQ(g_runtime_last_io_read.width, 2u);
    EXPECT_EQ(g_runtime_event_countdown, 5);
}

struct RefusalCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* message;
};

// A refusal must happen before anything is stored, so clock, countdown and generation are compared
// with their values before the call.
TEST_F(SchedulerClockTest, RefusedPayloadsChangeNothing) {
    std::vector<RefusalCase> cases;
    const std::vector<std::uint8_t> shortened(kPayload.begin(), kPayload.begin() + 39);
    std::vector<std::uint8_t> longer(kPayload.begin(), kPayload.end());
    longer.insert(longer.end(), std::uint8_t{0});
    // kPayload also has a negative countdown, so getting the size message here shows that the size
    // is checked first.
    cases.push_back({"39 bytes", shortened, "snapshot: invalid timing section size"});
    cases.push_back({"41 bytes", longer, "snapshot: invalid timing section size"});
    // These payloads are made while the list is built, before the loop sets the state that has to
    // survive.
    cases.push_back({"negative countdown", payload_with(0, -1), "snapshot: invalid pending device timing"});
    cases.push_back({"pending above a frame", payload_with(280897, 0), "snapshot: invalid pending device timing"});
    cases.push_back({"countdown above a frame", payload_with(0, 280897), "snapshot: invalid pending device timing"});
    for (const RefusalCase& c : cases) {
        // Five different values, none of which appear in the refused payloads' clock or countdown,
        // so a partial load would show.
        runtime_clock_restore({99, 98, 97, 96, 95});
        const std::uint64_t generation = g_runtime_state_generation;
        std::string error;
        EXPECT_FALSE(runtime_clock_read_payload(c.bytes.data(), c.bytes.size(), &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        RuntimeClockState s;
        runtime_clock_save(s);
        EXPECT_EQ(s.clock, 99u) << c.name;
        EXPECT_EQ(s.countdown, 95) << c.name;
        EXPECT_EQ(g_runtime_state_generation, generation) << c.name;
    }
}

TEST_F(SchedulerClockTest, HostPumpReadsTheClockOncePer16384Charges) {
    std::vector<std::int64_t> pumps;
    runtime_set_host_pump_hook([&](std::int64_t ns) { pumps.push_back(ns); });
    const std::uint32_t base = g_runtime_host_pump_ticks;
    // Align the counter to a multiple of 16,384 so the crossings are known.
    charge((16384 - (base & 0x3FFF)) & 0x3FFF);
    ASSERT_EQ(g_runtime_host_pump_ticks & 0x3FFF, 0u);
    charge(16384);  // the first reading only starts the measure (or finds little time passed)
    pumps.clear();

    // Moving the last reading back by 50 ms makes the time appear to have passed without sleeping.
    // The hook then receives at least that much.
    g_runtime_host_pump_last_ns = corvantel::platform::steady_nanoseconds() - 50'000'000;
    charge(16383);
    EXPECT_TRUE(pumps.empty()) << "no multiple of 16,384 crossed yet";
    charge(1);
    ASSERT_EQ(pumps.size(), 1u);
    EXPECT_GE(pumps[0], 50'000'000);

    charge(16384);  // far less than 8 ms since the pump
    EXPECT_EQ(pumps.size(), 1u);
    // Puts the last reading 8 ms further back, enough for the next crossing to pump whatever
    // little time has really passed.
    g_runtime_host_pump_last_ns -= 8'000'000;
    charge(16383);
    EXPECT_EQ(pumps.size(), 1u);
    charge(1);
    EXPECT_EQ(pumps.size(), 2u);
}

TEST_F(SchedulerClockTest, HostPumpCountsChargesNotCycles) {
    std::vector<std::int64_t> pumps;
    runtime_set_host_pump_hook([&](std::int64_t ns) { pumps.push_back(ns); });
    // Aligns the counter as in the test above, again with charges of one cycle.
    charge((16384 - (g_runtime_host_pump_ticks & 0x3FFF)) & 0x3FFF);
    charge(16384);
    pumps.clear();
    g_runtime_host_pump_last_ns = corvantel::platform::steady_nanoseconds() - 50'000'000;
    // This is 1,048,512 cycles, far more than 16,384, so a gate counting cycles would have pumped
    // many times. The single charge after it is the 16,384th.
    charge(16383 * 64, 64);  // 16,383 charges of 64 cycles
    EXPECT_TRUE(pumps.empty());
    runtime_tick(64);
    EXPECT_EQ(pumps.size(), 1u);
}

TEST_F(SchedulerClockTest, NoHookNoPumpButTheCounterStillMoves) {
    const std::uint32_t before = g_runtime_host_pump_ticks;
    // Called directly, the check adds its argument to the counter even though there is nobody to
    // call.
    runtime_host_pump_check(5);
    EXPECT_EQ(g_runtime_host_pump_ticks, before + 5);
    runtime_tick(3);  // without a hook the per-charge path does not count
    EXPECT_EQ(g_runtime_host_pump_ticks, before + 5);
}

}  // namespace
}  // namespace runtime_test
