// HALT and interrupt delivery through the charge path. On the console HALT
// ends as soon as an enabled interrupt is flagged (IE AND IF), whatever IME
// and CPSR.I say; the interrupt is then taken only with IME set and I clear.
#include <gtest/gtest.h>

#include "runtime_machine_fixture.h"
#include "support/bios_halt.h"

namespace runtime_test {
namespace {

class IrqHaltTest : public RuntimeMachineTest {
protected:
    void SetUp() override {
        RuntimeMachineTest::SetUp();
        runtime_tick(1);  // past the sound unit's first step, due at once
        install_returning_irq_handler();
        g_cpu.R[15] = 0x03000010;
    }
    void enter_halt() { quenlo_test::halt_from_bios(); }
};

struct HaltCase {
    const char* name;
    bool ime;
    bool cpsr_i;
    std::uint16_t ie;
    std::uint16_t iflags;
    bool wakes;
    bool taken;
};

class HaltWakeTest : public IrqHaltTest, public ::testing::WithParamInterface<HaltCase> {};

TEST_P(HaltWakeTest, WakeAndDeliveryFollowTheConsole) {
    const HaltCase c = GetParam();
    set_io16(0x200, c.ie);
    set_io16(0x208, c.ime ? 1 : 0);
    if (c.cpsr_i) g_cpu.cpsr |= CPSR_I_BIT;
    enter_halt();
    ASSERT_EQ(bus->io.halt_requested, 1);
    EXPECT_EQ(runtime_should_yield() & 0xFF, 1u);  // a halted CPU unwinds

    bus->io.raise_irq(c.iflags);
    const std::uint64_t before = g_runtime_clock;
    runtime_tick(2);
    EXPECT_EQ(bus->io.halt_requested, c.wakes ? 0 : 1);
    // The charge, the wake-up and, when taken, the entry's 2S + 1N in IWRAM.
    EXPECT_EQ(g_runtime_clock - before, c.wakes ? 2u + 7u + (c.taken ? 3u : 0u) : 2u);
    EXPECT_EQ(irq_handler_runs, c.taken ? 1 : 0);
    if (c.taken) {
        EXPECT_EQ(g_runtime_irq_from_halt, 1u);
    }
    EXPECT_EQ(g_cpu.R[15], 0x03000010u);
}

INSTANTIATE_TEST_SUITE_P(Cases, HaltWakeTest,
                         ::testing::Values(HaltCase{"ImeOnIClear", true, false, 0x0001, 0x0001, true, true},
                                           HaltCase{"ImeOff", false, false, 0x0001, 0x0001, true, false},
                                           HaltCase{"CpsrIrqMasked", true, true, 0x0001, 0x0001, true, false},
                                           HaltCase{"ImeOffAndMasked", false, true, 0x0008, 0x0008, true, false},
                                           HaltCase{"FlagOfDisabledSource", true, false, 0x0001, 0x0002, false, false},
                                           HaltCase{"NothingEnabled", true, false, 0x0000, 0x0001, false, false}),
                         [](const ::testing::TestParamInfo<HaltCase>& i) { return std::string(i.param.name); });

TEST_F(IrqHaltTest, WakeCostGoesToTheHardwareDirectly) {
    set_io16(0x200, 0x0001);
    set_io16(0x208, 1);
    enter_halt();
    bus->io.raise_irq(1);
    const std::uint64_t before = g_runtime_clock;
    runtime_tick(3);
    EXPECT_EQ(g_runtime_clock - before, 13u);  // 3 charged + 7 to wake + 3 for the entry
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
    EXPECT_EQ(ppu->dot * 4 + ppu->dot_cycles, g_runtime_clock);
}

TEST_F(IrqHaltTest, HaltedCpuIdlesForwardUntilTheVBlankInterrupt) {
    set_io16(0x004, 0x0008);
    set_io16(0x200, 0x0001);
    set_io16(0x208, 1);
    enter_halt();
    std::uint64_t ticks = 0;
    while (bus->io.halt_requested && ticks < 300000) {
        runtime_tick(runtime_next_event_distance(bus, ppu));
        ++ticks;
    }
    EXPECT_EQ(irq_handler_runs, 1);
    IrqLogRecord r{};
    ASSERT_GE(runtime_irq_log_copy(&r, 1), 1u);
    EXPECT_EQ(r.source, 1u);
    EXPECT_EQ(r.from_halt, 1u);
    EXPECT_EQ(r.cycles, 160u * 1232u + 7u);
}

TEST_F(IrqHaltTest, VBlankInterruptWaitsOnlyForTheVBlankDma) {
    set_io16(0x004, 0x0008);
    set_io16(0x200, 0x0001);
    set_io16(0x208, 1);
    bus_write_u32(0x040000D4, 0x03000000);
    bus_write_u32(0x040000D8, 0x03000100);
    bus_write_u16(0x040000DC, 4);
    bus_write_u16(0x040000DE, 0x9000);  // enable, VBlank, halfwords
    while (irq_handler_runs == 0 && g_runtime_clock < 170u * 1232u) runtime_tick(1);
    IrqLogRecord r{};
    ASSERT_EQ(runtime_irq_log_copy(&r, 1), 1u);
    // The DMA (2N + 6S + 2I, 10 cycles in IWRAM) stalls the CPU past the
    // synchroniser's 4 cycles: the interrupt is taken as soon as it ends.
    EXPECT_EQ(r.cycles, 160u * 1232u + 10u);
}

TEST_F(IrqHaltTest, PendingInterruptIsTakenAtTheNextChargeWithoutAnEvent) {
    set_io16(0x200, 0x0004);
    set_io16(0x208, 1);
    bus->io.raise_irq(4);
    const std::int64_t countdown = g_runtime_event_countdown;
    runtime_tick(1);
    EXPECT_EQ(irq_handler_runs, 1);
    EXPECT_EQ(g_runtime_irq_from_halt, 0u);
    EXPECT_EQ(g_runtime_event_countdown, countdown - 1 - 3);  // the charge and the entry's 2S + 1N
}

TEST_F(IrqHaltTest, MaskedInterruptIsNotTakenAndStaysPending) {
    set_io16(0x200, 0x0004);
    set_io16(0x208, 1);
    g_cpu.cpsr |= CPSR_I_BIT;
    bus->io.raise_irq(4);
    runtime_tick(1);
    EXPECT_EQ(irq_handler_runs, 0);
    g_cpu.cpsr &= ~CPSR_I_BIT;
    runtime_tick(1);
    EXPECT_EQ(irq_handler_runs, 1);
}

TEST_F(IrqHaltTest, ZeroCycleChargeTakesNothing) {
    set_io16(0x200, 0x0004);
    set_io16(0x208, 1);
    bus->io.raise_irq(4);
    runtime_tick(0);
    EXPECT_EQ(irq_handler_runs, 0);
}

TEST_F(IrqHaltTest, TimerOverflowInterruptArrivesFourCyclesAfterTheOverflow) {
    set_io16(0x200, 0x0008);
    set_io16(0x100, 0xFF00);
    set_io16(0x102, 0x00C0);  // start, IRQ, prescaler 1
    const std::uint32_t t = bus->io.cycles_to_timer_overflow();
    ASSERT_GT(t, 1u);
    ASSERT_LE(t, 0x102u);
    EXPECT_EQ(g_runtime_event_countdown, static_cast<std::int64_t>(t));  // the write resynced
    charge(t - 1);
    EXPECT_EQ(bus->io.irq_flags() & 8u, 0u);
    EXPECT_EQ(irq_handler_runs, 0);
    set_io16(0x208, 1);
    charge(1);
    // IF rose with this charge; the core takes it 4 cycles later.
    EXPECT_EQ(bus->io.irq_flags() & 8u, 8u);
    EXPECT_EQ(irq_handler_runs, 0);
    for (int i = 0; i < 3; ++i) {
        charge(1);
        EXPECT_EQ(irq_handler_runs, 0);
    }
    charge(1);
    EXPECT_EQ(irq_handler_runs, 1);
    IrqLogRecord r{};
    ASSERT_EQ(runtime_irq_log_copy(&r, 1), 1u);
    EXPECT_EQ(r.source, 8u);
}

TEST_F(IrqHaltTest, ImmediateDmaStealsItsCyclesFromTheCpu) {
    for (std::uint32_t i = 0; i < 16; ++i) bus_write_u32(0x02000000 + 4 * i, 0x11110000u + i);
    bus_write_u32(0x040000D4, 0x02000000);  // DMA3 source
    bus_write_u32(0x040000D8, 0x03003000);
    bus_write_u16(0x040000DC, 16);
    const std::uint64_t before = g_runtime_clock;
    const std::uint32_t expected = bus->io.dma_cycles(0x02000000, 0x03003000, true, 16);
    bus_write_u16(0x040000DE, 0x8000 | 0x0400);  // immediate, 32-bit
    EXPECT_EQ(bus_read_u32(0x0300303C), 0u);     // the CPU runs on during the start-up
    runtime_tick(gba::DmaController::kImmediateStartDelay);
    EXPECT_EQ(bus_read_u32(0x0300303C), 0x1111000Fu);
    EXPECT_GT(expected, 16u);
    EXPECT_EQ(g_runtime_clock - before, expected + gba::DmaController::kImmediateStartDelay);
    EXPECT_EQ(bus->io.pending_dma_cycles, 0u);
    runtime_flush_pending_cycles();
    EXPECT_EQ(ppu->dot * 4 + ppu->dot_cycles, g_runtime_clock);
}

TEST_F(IrqHaltTest, AttachBindsTheWaitTablesAndDetachRestoresPowerOn) {
    EXPECT_EQ(bus->waits, &g_runtime_waits);
    EXPECT_EQ(gba::current_bus(), bus);
    set_io16(0x204, 0x4317);
    EXPECT_EQ(g_runtime_waits.n16[8], 3);
    EXPECT_EQ(g_runtime_waits.s16[8], 1);
    EXPECT_EQ(g_runtime_ram_code_memory.ewram, bus->ewram);
    EXPECT_EQ(g_runtime_ram_code_memory.iwram, bus->iwram);
    runtime_attach_bus(nullptr);
    EXPECT_EQ(gba::current_bus(), nullptr);
    EXPECT_EQ(bus->waits, &bus->own_waits);
    EXPECT_EQ(bus->own_waits.n16[8], 3);
    EXPECT_EQ(g_runtime_waits.n16[8], 4);  // power-on WS0 first access
    EXPECT_EQ(g_runtime_ram_code_memory.ewram, nullptr);
    EXPECT_EQ(g_runtime_guest_memory_view, &runtime_guest_memory_view);
}

}  // namespace
}  // namespace runtime_test
