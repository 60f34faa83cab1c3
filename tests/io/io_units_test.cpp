// The timers, DMA channels and serial port on their own, over a bare register
// image: what they are bound to is all they talk to.
#include <gtest/gtest.h>

#include <cstdint>

#include "gba/dma/dma.h"
#include "gba/serial/serial_port.h"
#include "gba/timer/timers.h"
#include "io_test_support.h"

namespace {

struct Units {
    alignas(4) std::uint8_t regs[1024] = {};
    armv4t::Bus* bus = nullptr;
    gba::Apu* apu = nullptr;
    std::uint32_t stolen = 0;
    gba::DmaController dma{gba::RegisterImage(regs), bus, stolen};
    gba::Timers timers{gba::RegisterImage(regs), apu, dma};
    gba::SerialPort serial{gba::RegisterImage(regs)};

    std::uint16_t reg16(std::uint32_t offset) const {
        return static_cast<std::uint16_t>(regs[offset] | (regs[offset + 1] << 8));
    }
};

TEST(IoUnitsTest, TimerOverflowRaisesItsInterruptInTheImage) {
    Units u;
    u.timers.write16(0x104, 0xFFFE);
    u.timers.write16(0x106, 0x00C0);  // timer 1, prescaler 1, interrupt, start
    EXPECT_EQ(u.reg16(0x104), 0xFFFE);
    EXPECT_EQ(u.timers.cycles_to_overflow(), 4u);  // the first increment comes in the 3rd cycle after the start
    u.timers.advance(5);
    EXPECT_EQ(u.timers.counter(1), 0xFFFF);
    EXPECT_EQ(u.reg16(0x104), 0xFFFF);
    EXPECT_EQ(u.reg16(0x202), 0x0010);
}

TEST(IoUnitsTest, DmaFollowsTheBusBoundAfterConstructionAndBillsTheBoundCounter) {
    Units u;
    iotest::ArrayBus bus;
    bus.put32(0x02000000, 0xCAFEF00D);
    gba::RegisterImage image(u.regs);
    image.store32(0x0D4, 0x02000000);
    image.store32(0x0D8, 0x03000000);
    image.store16(0x0DC, 1);
    u.dma.run_immediate(3);  // no bus yet: nothing moves
    EXPECT_EQ(u.dma.state().dma_runs[3], 0u);

    u.bus = &bus;
    u.dma.write_control(3, 0xC400);  // enable, 32-bit, interrupt, immediate
    u.dma.advance(gba::DmaController::kImmediateStartDelay);
    EXPECT_EQ(bus.peek(0x03000000, 4), 0xCAFEF00Du);
    EXPECT_EQ(u.dma.state().dma_runs[3], 1u);
    EXPECT_EQ(u.stolen, u.dma.cycles(0x02000000, 0x03000000, true, 1));
    EXPECT_NE(u.stolen, 0u);
    EXPECT_EQ(u.reg16(0x0DE) & 0x8000, 0);  // an immediate transfer ends disabled
    EXPECT_EQ(u.reg16(0x202), 0x0800);      // DMA 3 interrupt
}

TEST(IoUnitsTest, SerialTransferEndsWithNoPartnerAndCancelDropsIt) {
    Units u;
    u.serial.write_control(0x4083);  // start, internal 2 MHz clock, interrupt
    ASSERT_TRUE(u.serial.busy());
    EXPECT_EQ(u.serial.cycles_to_event(), 4u + 64u);  // start-up, then 8 bits of 8 cycles
    u.serial.advance(4 + 64);
    EXPECT_FALSE(u.serial.busy());
    EXPECT_EQ(u.reg16(0x120), 0xFFFF);
    EXPECT_EQ(u.reg16(0x128) & 0x80, 0);
    EXPECT_EQ(u.reg16(0x202), 0x0080);

    u.serial.write_control(0x0003);
    u.serial.write_control(0x0083);
    ASSERT_TRUE(u.serial.busy());
    u.serial.cancel();
    EXPECT_EQ(u.serial.cycles_to_event(), 0xFFFFFFFFu);
    u.serial.advance(100000);
    EXPECT_EQ(u.reg16(0x128) & 0x80, 0x80);  // nothing completes a dropped transfer
}

}  // namespace
