// The built-in serial transfer as the scheduler drives it: an internally
// clocked transfer started by SIOCNT takes 4 cycles of start-up and 8 or 32
// bits at 64 cycles a bit (256 KHz) or 8 (2 MHz), then clears the busy bit
// and raises IF bit 7 when SIOCNT asks for the interrupt, whatever the size
// of the charges.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime_machine_fixture.h"

namespace runtime_test {
namespace {

constexpr std::uint16_t kBusy = 0x80, kIrqSerial = 0x80;

struct TransferCase {
    std::uint16_t control;  // internal clock, start, IRQ; bit 1: 2 MHz, bit 12: 32-bit
    std::uint32_t cycles;
} const kTransfers[] = {{0x4081, 4 + 8 * 64}, {0x4083, 4 + 8 * 8}, {0x5081, 4 + 32 * 64}, {0x5083, 4 + 32 * 8}};

class SchedulerSerialTest : public RuntimeMachineTest {
protected:
    void start_transfer_at(std::uint64_t at, std::uint16_t control) {
        charge(at - g_runtime_clock, 1000);
        set_io16(0x128, control);
    }
    std::uint16_t flags() { return static_cast<std::uint16_t>(bus_read_u16(0x04000202)); }
    std::uint16_t control() { return static_cast<std::uint16_t>(bus_read_u16(0x04000128)); }
};

TEST_F(SchedulerSerialTest, TransferEndsAfterItsWireTime) {
    for (const std::uint32_t step : {1u, 7u, 100u}) {
        for (const auto& c : kTransfers) {
            for (const std::uint32_t after : {c.cycles - 1, c.cycles}) {
                TearDown();
                SetUp();
                start_transfer_at(1000, c.control);
                charge(after, step);
                const bool done = after == c.cycles;
                const std::uint16_t seen_flags = flags();
                EXPECT_EQ(control() & kBusy, done ? 0 : kBusy)
                    << "control " << c.control << " after " << after << " step " << step;
                EXPECT_EQ(seen_flags & kIrqSerial, done ? kIrqSerial : 0)
                    << "control " << c.control << " after " << after << " step " << step;
            }
        }
    }
}

// Charges alone, no I/O access: the interrupt comes from the scheduler's
// deadline for the transfer, on the first charge reaching 4 cycles after
// the flag rose.
TEST_F(SchedulerSerialTest, TransferInterruptIsTakenOnTimeWithoutAnyIoAccess) {
    for (const std::uint32_t step : {1u, 3u, 7u}) {
        TearDown();
        SetUp();
        irq_handler_runs = 0;
        install_returning_irq_handler();
        set_io16(0x200, kIrqSerial);
        set_io16(0x208, 1);
        start_transfer_at(1000, 0x4083);  // 68 cycles: ends at 1068, away from display and sound events
        std::uint64_t reached = g_runtime_clock;
        while (irq_handler_runs == 0 && reached < 2000) {
            runtime_tick(step);
            reached += step;
        }
        ASSERT_EQ(irq_handler_runs, 1) << "step " << step;
        EXPECT_GE(reached, 1072u) << "step " << step;
        EXPECT_LT(reached - step, 1072u) << "step " << step;
    }
}

}  // namespace
}  // namespace runtime_test
