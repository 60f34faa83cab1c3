// A state saved between the rise of an interrupt and the moment the CPU may
// take it (the synchroniser's 4 cycles, HALT's 7-cycle wake-up) must take it
// at the cycle the uninterrupted run takes it, in a machine whose hardware
// has run for a different time; a state without the "IRQ0" section loads
// with the rises forgotten, as states always did.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/snapshot/snapshot.h"
#include "diagnostics/snapshot_machine.h"
#include "runtime/runtime_machine_fixture.h"
#include "support/bios_halt.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using snapshot_test::Container;

// Charges taken after the save point until the event, and the clock then.
struct Outcome {
    int charges = -1;
    std::uint64_t clock = 0;
    bool operator==(const Outcome&) const = default;
};

class SnapshotIrqRisesTest : public runtime_test::RuntimeMachineTest {
protected:
    void SetUp() override {
        RuntimeMachineTest::SetUp();
        runtime_tick(1);  // past the sound unit's first step, due at once
        arm();
        g_cpu.R[15] = 0x03000010;
    }

    void arm() {
        install_returning_irq_handler([this] { taken_at = g_runtime_clock; });
    }

    SnapshotContext context() {
        SnapshotContext ctx;
        ctx.bus = bus;
        ctx.ppu = ppu;
        return ctx;
    }

    Bytes save() {
        Bytes out;
        EXPECT_TRUE(write_snapshot(out, context()));
        return out;
    }

    // A new console whose hardware has run `lead` cycles, then the state.
    void load_into_fresh_machine(const Bytes& state, std::uint64_t lead) {
        runtime_attach_bus(nullptr);
        runtime_set_ppu(nullptr);
        runtime_test::reset_core_globals();
        console = std::make_unique<gba::Console>();
        bus = &console->bus();
        ppu = &console->ppu();
        runtime_attach_bus(bus);
        runtime_set_ppu(ppu);
        g_runtime_core_links.native_dispatch = runtime_test::fake_native_dispatch;
        runtime_test::reset_cpu_running();
        runtime_resync_now();
        charge(lead);
        irq_handler_runs = 0;
        taken_at = 0;
        arm();
        std::string error;
        ASSERT_TRUE(read_snapshot(state.data(), state.size(), context(), &error)) << error;
    }

    // Timer 0 at prescaler 1 with its interrupt enabled; charges up to the
    // cycle at which its overflow raises IF.
    void run_to_timer_flag() {
        set_io16(0x200, 0x0008);
        set_io16(0x100, 0xFF00);
        set_io16(0x102, 0x00C0);
        const std::uint32_t t = bus->io.cycles_to_timer_overflow();
        ASSERT_GT(t, 1u);
        charge(t - 1);
        ASSERT_EQ(bus->io.irq_flags() & 8u, 0u);
        charge(1);
        ASSERT_EQ(bus->io.irq_flags() & 8u, 8u);
    }

    Outcome charge_until_taken(std::uint32_t step) {
        Outcome o;
        for (int n = 1; n <= 64; ++n) {
            runtime_tick(step);
            if (irq_handler_runs != 0) return {n, taken_at};
        }
        return o;
    }

    Outcome charge_until_awake(std::uint32_t step) {
        for (int n = 1; n <= 64; ++n) {
            runtime_tick(step);
            if (bus->io.halt_requested == 0) return {n, g_runtime_clock};
        }
        return {};
    }

    std::uint64_t taken_at = 0;
};

struct LineCase {
    const char* name;
    std::uint32_t age;   // cycles charged after the rise before the save
    std::uint32_t step;  // cycles per charge after the save
};

class SnapshotIrqLineTest : public SnapshotIrqRisesTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SnapshotIrqLineTest, InterruptIsTakenAtTheSameCycleAfterALoad) {
    const LineCase c = GetParam();
    set_io16(0x208, 1);
    run_to_timer_flag();
    charge(c.age);
    ASSERT_EQ(irq_handler_runs, 0);  // still inside the synchroniser's latency
    const Bytes state = save();
    ASSERT_TRUE(Container::split(state).payload(kTagIrqRises).size() == kRuntimeRisesPayloadSize);

    const Outcome reference = charge_until_taken(c.step);
    ASSERT_GT(reference.charges, 0);
    EXPECT_EQ(reference.charges, static_cast<int>((4 - c.age + c.step - 1) / c.step));

    for (std::uint64_t lead : {0u, 5000u}) {
        load_into_fresh_machine(state, lead);
        EXPECT_EQ(charge_until_taken(c.step), reference) << "lead " << lead;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SnapshotIrqLineTest,
                         ::testing::Values(LineCase{"AtTheRiseOneCycleSteps", 0, 1},
                                           LineCase{"OneCycleAfterOneCycleSteps", 1, 1},
                                           LineCase{"AtTheRiseTwoCycleSteps", 0, 2}),
                         [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

// IE AND IF is up (IME off, so nothing is taken) when the CPU halts: the
// wake-up ends 7 cycles after the halt, not 7 cycles after the first charge
// that follows the load.
TEST_F(SnapshotIrqRisesTest, HaltWakeUpEndsAtTheSameCycleAfterALoad) {
    run_to_timer_flag();
    charge(3);
    quenlo_test::halt_from_bios();
    ASSERT_EQ(bus->io.halt_requested, 1);
    const std::uint64_t halted_at = g_runtime_clock;
    const Bytes state = save();

    const Outcome reference = charge_until_awake(2);
    EXPECT_EQ(reference, (Outcome{1, halted_at + 7}));

    for (std::uint64_t lead : {0u, 5000u}) {
        load_into_fresh_machine(state, lead);
        EXPECT_EQ(charge_until_awake(2), reference) << "lead " << lead;
    }
    EXPECT_EQ(irq_handler_runs, 0);
}

// The prescaler divides a clock that runs from reset whether a timer runs or
// not. A state saved while every timer is off still fixes that phase: a
// timer at prescaler 256 started after the load ticks at the cycles the
// uninterrupted run ticks at (the clock stood at 48, 47 cycles past the
// setup's charge, so a phase lost at the load moves every tick by 48).
TEST_F(SnapshotIrqRisesTest, TimerStartedAfterALoadTicksInTheClocksPhase) {
    charge(47);
    const Bytes state = save();
    const auto ticks = [this] {
        set_io16(0x102, 0x0082);  // timer 0 on, prescaler 256
        std::vector<std::uint16_t> counts;
        for (int n = 0; n < 64; ++n) {
            charge(16);
            counts.push_back(bus->io.timers().counter(0));
        }
        return counts;
    };
    const std::vector<std::uint16_t> reference = ticks();
    ASSERT_EQ(reference.back(), 4);  // 1,024 cycles at 256 each
    for (std::uint64_t lead : {0u, 5000u}) {
        load_into_fresh_machine(state, lead);
        EXPECT_EQ(ticks(), reference) << "lead " << lead;
    }
}

// Without the section the rises are unknown: a raised line counts as
// synchronised and the wake-up counts from the first charge after the load.
TEST_F(SnapshotIrqRisesTest, StateWithoutTheSectionLoadsAsBefore) {
    set_io16(0x208, 1);
    run_to_timer_flag();
    Container line = Container::split(save());
    line.remove(kTagIrqRises);
    load_into_fresh_machine(line.join(), 100);
    EXPECT_EQ(charge_until_taken(1).charges, 1);  // with the section: 4

    load_into_fresh_machine(line.join(), 0);
    set_io16(0x208, 0);
    quenlo_test::halt_from_bios();
    Container halt = Container::split(save());
    halt.remove(kTagIrqRises);
    load_into_fresh_machine(halt.join(), 100);
    const std::uint64_t halted_at = g_runtime_clock;
    EXPECT_EQ(charge_until_awake(2), (Outcome{1, halted_at + 2 + 7}));
}

TEST_F(SnapshotIrqRisesTest, SectionIsWrittenOnlyWhileARiseIsNoted) {
    auto tags = [](const Bytes& state) {
        std::vector<std::uint32_t> out;
        for (const auto& s : Container::split(state).sections) out.push_back(s.first);
        return out;
    };
    const std::vector<std::uint32_t> plain = {kTagCpu,  kTagBus, kTagIo,   kTagAudio,
                                              kTagSave, kTagPpu, kTagMeta, kTagTime};
    EXPECT_EQ(tags(save()), plain);
    run_to_timer_flag();  // IE AND IF rises; IME is off, so the line stays down
    std::vector<std::uint32_t> with = plain;
    with.push_back(kTagIrqRises);
    const Bytes state = save();
    EXPECT_EQ(tags(state), with);
    EXPECT_EQ(Container::split(state).payload(kTagIrqRises),
              (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    set_io16(0x202, 0x0008);  // acknowledged: nothing left to carry
    runtime_tick(1);
    EXPECT_EQ(tags(save()), plain);
}

// Rises long past are kept at one age, so a state loaded into a machine
// whose hardware has run for another time saves the same section again.
TEST_F(SnapshotIrqRisesTest, LoadedRisesSaveTheSameSectionAgain) {
    set_io16(0x208, 1);
    g_cpu.cpsr |= CPSR_I_BIT;  // the line stays up untaken
    run_to_timer_flag();
    charge(1);
    quenlo_test::halt_from_bios();
    const Bytes section = Container::split(save()).payload(kTagIrqRises);
    for (std::uint64_t lead : {0u, 3u, 5000u}) {
        charge(40);
        Container state = Container::split(save());
        load_into_fresh_machine(state.join(), lead);
        EXPECT_EQ(Container::split(save()).payload(kTagIrqRises), state.payload(kTagIrqRises)) << "lead " << lead;
    }
    EXPECT_EQ(section.size(), kRuntimeRisesPayloadSize);
    EXPECT_EQ(section[0], 7u);  // flag, line and halt all noted
}

struct RefusalCase {
    const char* name;
    Bytes payload;
    const char* message;
};

Bytes rises_payload(std::uint32_t present, std::int64_t flag, std::int64_t line, std::int64_t halt) {
    Bytes out;
    append_u32_le(out, present);
    for (std::int64_t v : {flag, line, halt}) append_u64_le(out, static_cast<std::uint64_t>(v));
    return out;
}

class SnapshotIrqRefusalTest : public SnapshotIrqRisesTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SnapshotIrqRefusalTest, BadSectionIsRefusedBeforeAnythingChanges) {
    const RefusalCase c = GetParam();
    run_to_timer_flag();
    Container state = Container::split(save());
    state.payload(kTagIrqRises) = c.payload;
    const Bytes edited = state.join();
    bus->iwram[0x100] = 0x5A;
    std::string error;
    EXPECT_FALSE(read_snapshot(edited.data(), edited.size(), context(), &error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(bus->iwram[0x100], 0x5A);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotIrqRefusalTest,
    ::testing::Values(
        RefusalCase{"Short", Bytes(27, 0), "snapshot: invalid interrupt timing section size"},
        RefusalCase{"Long", Bytes(29, 0), "snapshot: invalid interrupt timing section size"},
        RefusalCase{"UnknownPositionBit", rises_payload(8, 0, 0, 0), "snapshot: invalid interrupt timing"},
        RefusalCase{"AgeBeyondTheCap", rises_payload(1, kRuntimeRiseAgeCap + 1, 0, 0),
                    "snapshot: invalid interrupt timing"},
        RefusalCase{"RiseMoreThanAFrameAhead", rises_payload(2, 0, -280897, 0), "snapshot: invalid interrupt timing"}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST_F(SnapshotIrqRisesTest, EdgeValuesAreAccepted) {
    run_to_timer_flag();
    Container state = Container::split(save());
    for (const Bytes& payload : {rises_payload(7, kRuntimeRiseAgeCap, -280896, 0), rises_payload(0, 0, 0, 0)}) {
        state.payload(kTagIrqRises) = payload;
        const Bytes edited = state.join();
        std::string error;
        EXPECT_TRUE(read_snapshot(edited.data(), edited.size(), context(), &error)) << error;
    }
}

}  // namespace
