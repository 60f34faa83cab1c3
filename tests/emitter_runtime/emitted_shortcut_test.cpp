// The yield check and cycle charge that emitted code compiles against
// (generated_code.h) take shortcuts while nothing can be due. Each case
// starts from the same booted machine, makes the check, does what a guest
// instruction may do in between, charges and checks again: once through
// the shortcuts, once through the runtime's own check and charge. Both
// must leave the same answer and the same machine.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/harness/machine_harness.h"
#include "support/bios_halt.h"

extern const GuestDispatchEntry g_emitted_cpu_bound_table[];
extern const std::uint32_t g_emitted_cpu_bound_table_count;

namespace {

constexpr std::uint32_t kIe = 0x04000200u;
constexpr std::uint32_t kFrameCounter = 0x02000000u;  // the cartridge's VBlank handler counts here

struct Outcome {
    std::uint32_t answer = 0;
    GuestCpuState cpu{};
    std::uint64_t clock = 0, pending = 0, vblanks = 0;
    std::int64_t countdown = 0;
    std::uint16_t ie = 0, flags = 0;
    std::uint8_t halted = 0;
    std::uint32_t counter = 0;
};

struct Case {
    const char* name;
    std::function<void(gba::GbaBus&)> before;   // state the first check sees
    std::function<void(gba::GbaBus&)> between;  // what the instruction does
    std::function<std::uint32_t()> cycles;      // its charge
    std::uint32_t answer;                       // low byte of the second check
    bool flushed = false;                       // no cycles pending at the first check
};

// An I/O read brings the hardware up to date: no cycles are pending, so a
// write just after steps nothing and only the write itself can matter.
void flush(gba::GbaBus&) { (void)bus_read_u16(0x04000004u); }

// The cartridge booted and run interpreted into its Thumb loop, with its
// VBlank interrupt enabled.
std::unique_ptr<runtime_harness::Machine> booted() {
    runtime_harness::power_on_reset();
    auto machine = std::make_unique<runtime_harness::Machine>();
    std::string error;
    EXPECT_TRUE(machine->load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                              quenlo::fixtures::read_fixture("cart_cpu_bound.gba"), &error))
        << error;
    machine->attach();
    runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    for (int f = 0; f < 2; ++f) runtime_harness::run_frame_budget();
    runtime_harness::run_frame_budget(1000);  // away from the VBlank
    return machine;
}

Outcome run(const Case& c, bool shortcuts) {
    const auto machine = booted();
    gba::GbaBus& bus = machine->bus();
    EXPECT_GT(g_cpu.R[15], 0x08000000u);
    EXPECT_EQ(g_runtime_vblank_count, g_runtime_last_yield_vblank);
    if (c.before) c.before(bus);
    if (c.flushed) flush(bus);
    const std::uint64_t pending_at_check = g_runtime_pending_cycles;
    Outcome o;
    if (shortcuts) {
        EXPECT_EQ(runtime_emitted_should_yield() & 0xFFu, 0u);
        EXPECT_EQ(g_runtime_emitted_quiet, 1u) << "the first check found nothing due";
    } else {
        EXPECT_EQ((runtime_should_yield)() & 0xFFu, 0u);
    }
    if (c.flushed) {
        EXPECT_EQ(pending_at_check, 0u) << "the write steps no hardware";
    }
    if (c.between) c.between(bus);
    const std::uint32_t cycles = c.cycles();
    if (shortcuts) {
        runtime_emitted_tick(cycles);
        o.answer = runtime_emitted_should_yield() & 0xFFu;
    } else {
        (runtime_tick)(cycles);
        o.answer = (runtime_should_yield)() & 0xFFu;
    }
    o.cpu = g_cpu;
    o.clock = g_runtime_clock;
    o.pending = g_runtime_pending_cycles;
    o.countdown = g_runtime_event_countdown;
    o.vblanks = g_runtime_vblank_count;
    o.ie = bus.io.irq_enable();
    o.flags = bus.io.irq_flags();
    o.halted = bus.io.halt_requested;
    o.counter = bus_read_u32(kFrameCounter);
    runtime_use_generated_dispatch_tables();
    return o;
}

std::uint32_t cycles_to_vblank() {
    const std::uint32_t line = g_runtime_ppu->line;
    const std::uint32_t lines = line < 160 ? 160 - line : 228 - line + 160;
    return lines * 1232u;
}

const Case kCases[] = {
    {"NothingHappens", nullptr, nullptr, [] { return 3u; }, 0},
    {"ChargeReachesTheNextEvent", nullptr, nullptr,
     [] { return static_cast<std::uint32_t>(g_runtime_event_countdown) + 7u; }, 0},
    {"ChargeCrossesTheVBlank", nullptr, nullptr, [] { return cycles_to_vblank(); }, 1},
    {"HaltcntWritten", nullptr, [](gba::GbaBus&) { quenlo_test::halt_from_bios(); }, [] { return 4u; }, 1, true},
    // A timer interrupt flagged but not enabled: quiet; enabling it must
    // have the handler run at the charge.
    {"IeEnablesAFlaggedInterrupt", [](gba::GbaBus& bus) { bus.io.raise_irq(gba::kIrqTimer0); },
     [](gba::GbaBus&) { bus_write_u16(kIe, gba::kIrqVBlank | gba::kIrqTimer0); }, [] { return 4u; }, 0, true},
    {"DmaStarted", nullptr,
     [](gba::GbaBus&) {
         bus_write_u32(0x040000D4u, 0x02000100u);  // DMA3 from EWRAM
         bus_write_u32(0x040000D8u, 0x02000200u);  // to EWRAM
         bus_write_u32(0x040000DCu, 0x84000010u);  // 16 words, now
     },
     [] { return 4u; }, 0, true},
    {"PaletteVramOamWritten", nullptr,
     [](gba::GbaBus&) {
         bus_write_u16(0x05000002u, 0x7FFFu);
         bus_write_u8(0x05000005u, 0x1Fu);
         bus_write_u32(0x06000100u, 0x12345678u);
         bus_write_u16(0x07000008u, 0x00F0u);
     },
     [] { return 4u; }, 0, true},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EmittedShortcutTest : public ::testing::TestWithParam<Case> {};

TEST_P(EmittedShortcutTest, SameAsTheRuntimesOwnCheckAndCharge) {
    const Case& c = GetParam();
    const Outcome own = run(c, false);
    const Outcome fast = run(c, true);
    EXPECT_EQ(own.answer, c.answer);
    EXPECT_EQ(fast.answer, own.answer);
    EXPECT_EQ(std::memcmp(&fast.cpu, &own.cpu, sizeof(GuestCpuState)), 0)
        << "pc " << std::hex << fast.cpu.R[15] << " / " << own.cpu.R[15] << ", cpsr " << fast.cpu.cpsr << " / "
        << own.cpu.cpsr;
    EXPECT_EQ(fast.clock, own.clock);
    EXPECT_EQ(fast.pending, own.pending);
    EXPECT_EQ(fast.countdown, own.countdown);
    EXPECT_EQ(fast.vblanks, own.vblanks);
    EXPECT_EQ(fast.ie, own.ie);
    EXPECT_EQ(fast.flags, own.flags);
    EXPECT_EQ(fast.halted, own.halted);
    EXPECT_EQ(fast.counter, own.counter);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmittedShortcutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Palette RAM, VRAM and OAM take plain stores, so the spell holds over
// them as over work RAM's; an I/O store may start anything and ends it.
TEST(EmittedShortcutTest, PlainVideoMemoryStoresKeepTheSpell) {
    struct Store {
        const char* name;
        std::uint32_t address, value, width;
        std::uint32_t quiet;     // after the store
        std::uint32_t read_at;   // where the stored bytes are read back
        std::uint32_t expected;  // the halfword read there
    };
    const Store stores[] = {
        {"palette halfword", 0x05000010u, 0x7C1Fu, 2, 1, 0x05000010u, 0x7C1Fu},
        {"palette byte, on both halves", 0x05000021u, 0x3Au, 1, 1, 0x05000020u, 0x3A3Au},
        {"VRAM word", 0x06000200u, 0xBEEF1234u, 4, 1, 0x06000202u, 0xBEEFu},
        {"VRAM mirror", 0x06018004u, 0x5555u, 2, 1, 0x06010004u, 0x5555u},
        {"OAM halfword", 0x07000010u, 0x0123u, 2, 1, 0x07000010u, 0x0123u},
        {"I/O store", 0x04000050u, 0x0000u, 2, 0, 0x04000050u, 0x0000u},
    };
    for (const Store& c : stores) {
        SCOPED_TRACE(c.name);
        const auto machine = booted();
        ASSERT_EQ(runtime_emitted_should_yield() & 0xFFu, 0u);
        ASSERT_EQ(g_runtime_emitted_quiet, 1u);
        if (c.width == 4) bus_write_u32(c.address, c.value);
        else if (c.width == 2) bus_write_u16(c.address, c.value);
        else bus_write_u8(c.address, c.value);
        EXPECT_EQ(g_runtime_emitted_quiet, c.quiet);
        EXPECT_EQ(machine->bus().read16(c.read_at), c.expected);
        g_runtime_emitted_quiet = 0;
        runtime_use_generated_dispatch_tables();
    }
}

// Emitted code drops its trace tests inside a spell, so no spell may start
// while either trace is on; with both off the same check starts one.
TEST(EmittedShortcutTest, NoSpellStartsWhileATraceIsOn) {
    struct Traces {
        const char* name;
        std::uint32_t insn, events, quiet;
    };
    const Traces cases[] = {
        {"both off", 0, 0, 1},
        {"instruction ring", 1, 0, 0},
        {"trace events", 0, 1, 0},
        {"both on", 1, 1, 0},
    };
    for (const Traces& c : cases) {
        SCOPED_TRACE(c.name);
        const auto machine = booted();
        runtime_trace_init();
        g_runtime_insn_trace = c.insn;
        g_runtime_trace_enabled = c.events;
        EXPECT_EQ(runtime_emitted_should_yield() & 0xFFu, 0u);
        EXPECT_EQ(g_runtime_emitted_quiet, c.quiet);
        g_runtime_insn_trace = 0;
        g_runtime_trace_enabled = 0;
        g_runtime_emitted_quiet = 0;
        runtime_use_generated_dispatch_tables();
    }
}

// Host code may set a yield condition between two runs while the shortcut
// is still armed from the last check; the next run enters through the
// dispatcher, which ends the shortcut, so a break PC stops it at once.
TEST(EmittedShortcutTest, BreakPcSetBetweenRunsStopsTheNextRunAtOnce) {
    const auto machine = booted();
    runtime_set_dispatch_tables(g_emitted_cpu_bound_table, g_emitted_cpu_bound_table_count, nullptr, 0);
    runtime_harness::run_frame_budget();  // now inside the emitted functions, stopped at a VBlank yield
    const std::uint32_t pc = g_cpu.R[15];
    ASSERT_GE(pc, 0x0800011Cu);
    ASSERT_LT(pc, 0x08000146u);
    // The VBlank flag may still be in the synchroniser's window here, which
    // keeps the shortcut off; acknowledged, the check arms it.
    gba::IoBlock& io = runtime_get_bus()->io;
    io.write16(gba::io_reg::IF, io.irq_flags());
    ASSERT_EQ(runtime_emitted_should_yield() & 0xFFu, 0u);
    ASSERT_EQ(g_runtime_emitted_quiet, 1u);
    const GuestCpuState before = g_cpu;
    const std::uint64_t clock = g_runtime_clock;
    g_runtime_break_pc = pc;
    runtime_harness::step();
    g_runtime_break_pc = 0;
    EXPECT_EQ(std::memcmp(&g_cpu, &before, sizeof before), 0) << "ran on to " << std::hex << g_cpu.R[15];
    EXPECT_EQ(g_runtime_clock, clock);
    runtime_use_generated_dispatch_tables();
}

// Emitted transfers keep their table answers over a spell; a hook that a
// dispatch asks first, set between two runs, must still be asked at the
// next run's transfers.
TEST(EmittedShortcutTest, HookSetBetweenRunsIsAskedAtTheNextRunsTransfers) {
    const auto machine = booted();
    runtime_set_dispatch_tables(g_emitted_cpu_bound_table, g_emitted_cpu_bound_table_count, nullptr, 0);
    runtime_harness::run_frame_budget();  // the transfer sites hold their answers now
    static std::uint32_t step_calls = 0;
    step_calls = 0;
    g_runtime_force_interp_predicate = [](std::uint32_t pc, std::uint32_t) {
        if (pc == 0x08000138u) ++step_calls;  // bound_step
        return 0;
    };
    runtime_harness::run_frame_budget(40000);  // some 500 calls of bound_step
    g_runtime_force_interp_predicate = nullptr;
    EXPECT_GT(step_calls, 100u);
    runtime_use_generated_dispatch_tables();
}

}  // namespace
