// Every console switch lands in its own option field, with the rule it has
// always been read with; no switch touches another field.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/config/environment_options.h"
#include "support/env_guard.h"

namespace {

// Every name here is unset before a case runs, so a switch in the developer's own shell cannot
// change a result. A new switch read by the console or process options belongs in this list as
// well, or the tests would depend on the surroundings.
constexpr const char* kConsoleSwitches[] = {
    "CORVANTEL_LOG_UNMAPPED",
    "QUENLO_SOLAR_OFF",
    "QUENLO_SOLAR_FIXED",
    "QUENLO_RTC_EPOCH",
    "QUENLO_TRACE_RTC",
    "QUENLO_RTC_OFF",
    "CORVANTEL_GYRO_TEST",
    "CORVANTEL_AUDIO_SHADOW",
    "CORVANTEL_AUDIO_FIFO_TRACE",
    "CORVANTEL_DMA_WATCH_ADDR",
    "CORVANTEL_VERBOSE_IO_WARNINGS",
    "CORVANTEL_MMIO_CAP",
    "CORVANTEL_MMIO_DUMP",
};

// Keeps an absent number apart from a stored 0, which matters for switches where a text without
// digits still stores 0.
template <typename T>
std::string shown(const std::optional<T>& v) {
    return v ? std::to_string(*v) : "none";
}

// All fields as text, the unmapped-access request as asked now.
std::string describe(const gba::ConsoleOptions& o) {
    // The options are compared through this text, so a failure shows all of the listed fields side
    // by side. A field not written here is not checked, so a new option needs its entry.
    // log_unmapped is something to call, not a value, so it is asked for its answer, after a test
    // that it is set at all. audio_shadow has three states and prints on, off or none.
    std::ostringstream out;
    out << "log_unmapped=" << (o.log_unmapped && o.log_unmapped()) << " solar_off=" << o.solar_off
        << " solar_fixed=" << shown(o.solar_fixed) << " rtc_epoch=" << shown(o.rtc_epoch)
        << " rtc_trace=" << o.rtc_trace << " rtc_off=" << o.rtc_off << " gyro_sweep=" << o.gyro_sweep
        << " gyro_offset=" << shown(o.gyro_offset)
        << " audio_shadow=" << (o.audio_shadow ? (*o.audio_shadow ? "on" : "off") : "none")
        << " dma_watch=" << shown(o.dma_watch_address);
    return out.str();
}

std::string describe(const gba::ProcessOptions& o) {
    std::ostringstream out;
    out << "audio_fifo_trace=" << o.audio_fifo_trace << " verbose_io=" << o.verbose_io_warnings
        << " mmio_capture=" << o.mmio_capture;
    return out.str();
}

// One switch, one value and the change it should make. The expectation is a function that edits a
// default record, so a row names only the field that should move and an empty function says that
// the value is ignored.
template <typename Options>
struct Case {
    const char* name;
    const char* value;
    std::function<void(Options&)> expect;  // applied to the defaults
};

// Each switch alone, all the others unset: `read` gives `expect` applied to
// the defaults.
template <typename Options>
void expect_cases(const std::vector<Case<Options>>& cases, Options (*read)()) {
    for (const Case<Options>& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EnvGuard env;
        for (const char* name : kConsoleSwitches) env.unset(name);
        env.set(c.name, c.value);
        // Starts from the defaults, so the comparison also fails when the switch changes some
        // other field that describe prints.
        Options expected;
        c.expect(expected);
        // The read and the comparison have to happen while the variable is still set: describe
        // calls log_unmapped, which looks at the environment at that moment.
        EXPECT_EQ(describe(read()), describe(expected));
    }
}

// The switches follow several different rules. Some need only be present, so even an empty value
// or 0 turns them on. Others are numbers, and those differ in whether trailing text is allowed and
// whether a 0x or 0 prefix changes the base.
TEST(EnvironmentOptionsTest, EachConsoleSwitchSetsItsField) {
    // QUENLO_SOLAR_FIXED must be a number as a whole: 010 is octal 8, but 20x is refused.
    // QUENLO_RTC_EPOCH takes the leading decimal part, so -86400xyz is -86400 and 0x10 stops after
    // the 0. For CORVANTEL_GYRO_TEST only the exact word sweep selects the sweep; sweeping is read
    // as a number without digits and stores 0. CORVANTEL_AUDIO_SHADOW is off only for exactly 0.
    // CORVANTEL_DMA_WATCH_ADDR reads 0100junk as octal 64, stores 0 for an empty text and wraps -1
    // to the largest 64-bit value.
    const std::vector<Case<gba::ConsoleOptions>> cases = {
        {"CORVANTEL_LOG_UNMAPPED", "", [](auto& o) { o.log_unmapped = [] { return true; }; }},
        {"CORVANTEL_LOG_UNMAPPED", "0", [](auto& o) { o.log_unmapped = [] { return true; }; }},
        {"QUENLO_SOLAR_OFF", "", [](auto& o) { o.solar_off = true; }},
        {"QUENLO_SOLAR_OFF", "0", [](auto& o) { o.solar_off = true; }},
        {"QUENLO_SOLAR_FIXED", "0x40", [](auto& o) { o.solar_fixed = 64; }},
        {"QUENLO_SOLAR_FIXED", "010", [](auto& o) { o.solar_fixed = 8; }},
        {"QUENLO_SOLAR_FIXED", "300", [](auto& o) { o.solar_fixed = 300; }},  // range checked by the sensor
        {"QUENLO_SOLAR_FIXED", "-1", [](auto& o) { o.solar_fixed = -1; }},
        {"QUENLO_SOLAR_FIXED", "20x", [](auto&) {}},
        {"QUENLO_SOLAR_FIXED", "bright", [](auto&) {}},
        {"QUENLO_SOLAR_FIXED", "", [](auto&) {}},
        {"QUENLO_RTC_EPOCH", "1000000000", [](auto& o) { o.rtc_epoch = 1000000000; }},
        {"QUENLO_RTC_EPOCH", "-86400xyz", [](auto& o) { o.rtc_epoch = -86400; }},
        {"QUENLO_RTC_EPOCH", "+5", [](auto& o) { o.rtc_epoch = 5; }},
        {"QUENLO_RTC_EPOCH", "0x10", [](auto& o) { o.rtc_epoch = 0; }},  // decimal only
        {"QUENLO_RTC_EPOCH", "x12", [](auto&) {}},
        {"QUENLO_RTC_EPOCH", "", [](auto&) {}},
        {"QUENLO_TRACE_RTC", "", [](auto& o) { o.rtc_trace = true; }},
        {"QUENLO_RTC_OFF", "0", [](auto& o) { o.rtc_off = true; }},
        {"CORVANTEL_GYRO_TEST", "sweep", [](auto& o) { o.gyro_sweep = true; }},
        {"CORVANTEL_GYRO_TEST", "0x100", [](auto& o) { o.gyro_offset = 256; }},
        {"CORVANTEL_GYRO_TEST", "-20", [](auto& o) { o.gyro_offset = -20; }},
        {"CORVANTEL_GYRO_TEST", "5000", [](auto& o) { o.gyro_offset = 5000; }},  // clamped by the gyro
        {"CORVANTEL_GYRO_TEST", "sweeping", [](auto& o) { o.gyro_offset = 0; }},
        {"CORVANTEL_GYRO_TEST", "", [](auto&) {}},
        {"CORVANTEL_AUDIO_SHADOW", "0", [](auto& o) { o.audio_shadow = false; }},
        {"CORVANTEL_AUDIO_SHADOW", "00", [](auto& o) { o.audio_shadow = true; }},
        {"CORVANTEL_AUDIO_SHADOW", "1", [](auto& o) { o.audio_shadow = true; }},
        {"CORVANTEL_AUDIO_SHADOW", "", [](auto& o) { o.audio_shadow = true; }},
        {"CORVANTEL_DMA_WATCH_ADDR", "0x03000004", [](auto& o) { o.dma_watch_address = 0x03000004; }},
        {"CORVANTEL_DMA_WATCH_ADDR", "0100junk", [](auto& o) { o.dma_watch_address = 64; }},
        {"CORVANTEL_DMA_WATCH_ADDR", "", [](auto& o) { o.dma_watch_address = 0; }},
        {"CORVANTEL_DMA_WATCH_ADDR", "-1", [](auto& o) { o.dma_watch_address = UINT64_MAX; }},
    };
    expect_cases(cases, corvantel::console_options_from_environment);
}

TEST(EnvironmentOptionsTest, EachProcessSwitchSetsItsField) {
    // Here an empty value or 0 leaves a flag off, unlike the console switches that need only be
    // present. Two variables lead to mmio_capture: CORVANTEL_MMIO_CAP as a flag, and
    // CORVANTEL_MMIO_DUMP, where naming a file is enough to turn capturing on.
    const std::vector<Case<gba::ProcessOptions>> cases = {
        {"CORVANTEL_AUDIO_FIFO_TRACE", "1", [](auto& o) { o.audio_fifo_trace = true; }},
        {"CORVANTEL_AUDIO_FIFO_TRACE", "0", [](auto&) {}},
        {"CORVANTEL_AUDIO_FIFO_TRACE", "", [](auto&) {}},
        {"CORVANTEL_VERBOSE_IO_WARNINGS", "yes", [](auto& o) { o.verbose_io_warnings = true; }},
        {"CORVANTEL_VERBOSE_IO_WARNINGS", "0", [](auto&) {}},
        {"CORVANTEL_MMIO_CAP", "1", [](auto& o) { o.mmio_capture = true; }},
        {"CORVANTEL_MMIO_CAP", "0", [](auto&) {}},
        {"CORVANTEL_MMIO_DUMP", "mmio.csv", [](auto& o) { o.mmio_capture = true; }},
        {"CORVANTEL_MMIO_DUMP", "", [](auto&) {}},
    };
    expect_cases(cases, corvantel::process_options_from_environment);
}

// Guards the shared starting point of the tables: with every listed name unset, both readers must
// return records that print like default ones.
TEST(EnvironmentOptionsTest, NothingSetGivesTheDefaults) {
    EnvGuard env;
    for (const char* name : kConsoleSwitches) env.unset(name);
    EXPECT_EQ(describe(corvantel::console_options_from_environment()), describe(gba::ConsoleOptions{}));
    EXPECT_EQ(describe(corvantel::process_options_from_environment()), describe(gba::ProcessOptions{}));
}

// The record is read once and is const, yet its answer goes from false to true and back. So
// log_unmapped looks the variable up on each call and does not keep what it found when the options
// were made, while the presence rule still holds: an empty value counts as set.
TEST(EnvironmentOptionsTest, UnmappedLoggingFollowsTheEnvironmentLive) {
    EnvGuard env;
    env.unset("CORVANTEL_LOG_UNMAPPED");
    const gba::ConsoleOptions o = corvantel::console_options_from_environment();
    // Has to hold before the calls below, which need something to call.
    ASSERT_NE(o.log_unmapped, nullptr);
    EXPECT_FALSE(o.log_unmapped());
    env.set("CORVANTEL_LOG_UNMAPPED", "");
    EXPECT_TRUE(o.log_unmapped());
    env.unset("CORVANTEL_LOG_UNMAPPED");
    EXPECT_FALSE(o.log_unmapped());
}

}  // namespace

namespace {

// The names cleared before each runtime case. CORVANTEL_HEAL_LAND_STEPS is among them although the
// big table has no row for it; its own test sets it and relies on this list to clear the rest.
constexpr const char* kRuntimeSwitches[] = {
    "CORVANTEL_RUNTIME_TRACE",
    "CORVANTEL_TRACE_ON_DISPATCH_MISS",
    "CORVANTEL_ABORT_ON_BIOS_WRITE",
    "CORVANTEL_ABORT_ON_MEM_WRITE_ADDR",
    "CORVANTEL_ABORT_ON_MEM_WRITE_MIN_FRAME",
    "CORVANTEL_ABORT_ON_MEM_WRITE_VALUE",
    "CORVANTEL_ABORT_ON_MEM_READ_HIGH",
    "CORVANTEL_ABORT_AFTER_BRANCHES",
    "CORVANTEL_ABORT_ON_BRANCH_PC",
    "CORVANTEL_TRACE_DUMP_DEPTH",
    "CORVANTEL_INSN_TRACE",
    "CORVANTEL_YIELD_ON_VBLANK",
    "CORVANTEL_PRESENT_IN_PLACE_CALL_DEPTH",
    "CORVANTEL_PRESENT_IN_PLACE_STACK_KB",
    "CORVANTEL_ABORT_ON_IRQ_DEPTH",
    "CORVANTEL_SWI_LOG",
    "CORVANTEL_SAMPLE",
    "CORVANTEL_SELFHEAL_VERBOSE",
    "CORVANTEL_SYNC_OVERLAY_HEAL",
    "CORVANTEL_RAM_OVERLAY_HEAL",
    "CORVANTEL_HEAL_LAND_STEPS",
    "CORVANTEL_MISS_EWRAM_DUMP",
    "CORVANTEL_MISS_IWRAM_DUMP",
    "CORVANTEL_BRIDGE_ENTRY_FP",
    "CORVANTEL_BRIDGE_ABORT_FP",
    "CORVANTEL_FORCE_INTERP",
    "CORVANTEL_SAMPLE_LIVE_SECONDS",
    "CORVANTEL_HANG_WATCHDOG",
    "CORVANTEL_HANG_SECONDS",
    "CORVANTEL_CYC_LO",
    "CORVANTEL_CYC_HI",
    "CORVANTEL_PHASE_PROF",
};

// Leaves out the heal_land fields on purpose of use: the landing test checks those one by one and
// uses this text to show that everything else kept its default.
std::string describe(const RuntimeOptions& o) {
    std::ostringstream out;
    out << "trace_events=" << o.trace_events << " insn_trace=" << o.insn_trace
        << " bios_write=" << o.abort_on_bios_write << " write_addr=" << shown(o.abort_on_mem_write_addr)
        << " write_min_frame=" << o.abort_on_mem_write_min_frame << " write_value=" << shown(o.abort_on_mem_write_value)
        << " dump_depth=" << o.trace_dump_depth << " read_high=" << o.abort_on_mem_read_high
        << " branches=" << shown(o.abort_after_branches) << " branch_pc=" << shown(o.abort_on_branch_pc)
        << " yield_on_vblank=" << o.yield_on_vblank << " call_depth=" << o.present_call_depth_limit
        << " stack=" << o.present_stack_budget << " irq_depth=" << o.abort_on_irq_depth << " swi_log=" << o.swi_log
        << " sample=" << o.sample << " verbose=" << o.selfheal_verbose << " sync_heal=" << o.sync_overlay_heal
        << " ram_heal=" << o.ram_overlay_heal << " miss_trace_all=" << o.dispatch_miss_trace_all
        << " miss_trace_pc=" << shown(o.dispatch_miss_trace_pc) << " ewram_dump=" << o.miss_ewram_dump
        << " iwram_dump=" << o.miss_iwram_dump << " entry_ring=" << o.bridge_entry_ring
        << " abort_ring=" << o.bridge_abort_ring << " force_interp=" << o.force_interp
        << " live_seconds=" << o.sample_live_seconds << " hang_watchdog=" << o.hang_watchdog
        << " hang_seconds=" << o.hang_seconds << " cyc_lo=" << o.cycprobe_lo << " cyc_hi=" << o.cycprobe_hi
        << " phase_prof=" << o.phase_prof;
    return out.str();
}

// The same shape as the Case template above, fixed to RuntimeOptions.
struct RuntimeCase {
    const char* name;
    const char* value;
    std::function<void(RuntimeOptions&)> expect;  // applied to the defaults
};

// A row has the switch, its text and the fields expected to differ from the defaults; a function
// that does nothing means the text must have no effect. Several switches also turn on trace_events
// besides their own field, so those rows set both.
TEST(EnvironmentOptionsTest, EachRuntimeSwitchSetsItsField) {
    // The flag switches fall into groups. CORVANTEL_SWI_LOG and CORVANTEL_SAMPLE are on even for
    // 0. CORVANTEL_FORCE_INTERP and CORVANTEL_HANG_WATCHDOG are off for an empty text and for
    // texts beginning with 0, so 0x1 and 01 leave them off. CORVANTEL_PHASE_PROF is off only for
    // exactly 0, so 00 and an empty text turn it on. CORVANTEL_YIELD_ON_VBLANK starts out on, and
    // exactly 0 turns it off.
    const RuntimeCase cases[] = {
        {"CORVANTEL_RUNTIME_TRACE", "1", [](auto& o) { o.trace_events = true; }},
        {"CORVANTEL_RUNTIME_TRACE", "yes", [](auto& o) { o.trace_events = true; }},
        {"CORVANTEL_RUNTIME_TRACE", "0", [](auto&) {}},
        {"CORVANTEL_RUNTIME_TRACE", "", [](auto&) {}},
        // The miss and abort switches turn the ring on whatever their value.
        {"CORVANTEL_TRACE_ON_DISPATCH_MISS", "", [](auto& o) { o.trace_events = true; }},
        {"CORVANTEL_TRACE_ON_DISPATCH_MISS", "1",
         [](auto& o) {
             // The text 1 does double duty: it selects every pc and is also stored as the number
             // 1.
             o.trace_events = o.dispatch_miss_trace_all = true;
             o.dispatch_miss_trace_pc = 1;
         }},
        {"CORVANTEL_TRACE_ON_DISPATCH_MISS", "0x08000100",
         [](auto& o) {
             // Any other number selects a single pc and leaves the flag for all of them off.
             o.trace_events = true;
             o.dispatch_miss_trace_pc = 0x08000100;
         }},
        {"CORVANTEL_TRACE_ON_DISPATCH_MISS", "0x1",
         [](auto& o) {
             o.trace_events = true;
             o.dispatch_miss_trace_pc = 1;
         }},  // only "1" means every pc
        {"CORVANTEL_TRACE_ON_DISPATCH_MISS", "0x108000100x",
         [](auto& o) {
             // The value is 0x108000100 with a trailing x. The x ends the number, and cutting to
             // 32 bits drops the leading 1, leaving 0x08000100.
             o.trace_events = true;
             o.dispatch_miss_trace_pc = 0x08000100;
         }},  // low 32 bits
        {"CORVANTEL_TRACE_ON_DISPATCH_MISS", "pc",
         [](auto& o) {
             // A text without digits still stores a pc, namely 0. Only an empty text leaves the pc
             // unset while turning the ring on.
             o.trace_events = true;
             o.dispatch_miss_trace_pc = 0;
         }},
        {"CORVANTEL_ABORT_ON_BIOS_WRITE", "0", [](auto& o) { o.trace_events = o.abort_on_bios_write = true; }},
        {"CORVANTEL_ABORT_ON_MEM_WRITE_ADDR", "0x03000000",
         [](auto& o) {
             // The address is stored along with the ring being turned on. The next row shows the
             // empty text, which turns on the ring but sets no address.
             o.trace_events = true;
             o.abort_on_mem_write_addr = 0x03000000;
         }},
        {"CORVANTEL_ABORT_ON_MEM_WRITE_ADDR", "", [](auto& o) { o.trace_events = true; }},
        {"CORVANTEL_ABORT_ON_MEM_WRITE_MIN_FRAME", "010", [](auto& o) { o.abort_on_mem_write_min_frame = 8; }},
        {"CORVANTEL_ABORT_ON_MEM_WRITE_VALUE", "0x5", [](auto& o) { o.abort_on_mem_write_value = 5; }},
        {"CORVANTEL_ABORT_ON_MEM_READ_HIGH", "", [](auto& o) { o.trace_events = o.abort_on_mem_read_high = true; }},
        {"CORVANTEL_ABORT_AFTER_BRANCHES", "010",
         [](auto& o) {
             // Decimal, so 010 means 10 here, while CORVANTEL_ABORT_ON_MEM_WRITE_MIN_FRAME reads
             // the same text as octal 8. The base belongs to each switch and is not shared.
             o.trace_events = true;
             o.abort_after_branches = 10;
         }},
        {"CORVANTEL_ABORT_ON_BRANCH_PC", "0x08000000",
         [](auto& o) {
             // The hex prefix is understood here, in contrast to the branch count just above.
             o.trace_events = true;
             o.abort_on_branch_pc = 0x08000000;
         }},
        {"CORVANTEL_TRACE_DUMP_DEPTH", "0x10", [](auto& o) { o.trace_dump_depth = 16; }},
        {"CORVANTEL_INSN_TRACE", "1", [](auto& o) { o.insn_trace = true; }},
        {"CORVANTEL_INSN_TRACE", "0", [](auto&) {}},
        {"CORVANTEL_YIELD_ON_VBLANK", "0", [](auto& o) { o.yield_on_vblank = false; }},
        {"CORVANTEL_YIELD_ON_VBLANK", "00", [](auto&) {}},
        {"CORVANTEL_YIELD_ON_VBLANK", "", [](auto&) {}},
        {"CORVANTEL_PRESENT_IN_PLACE_CALL_DEPTH", "0x10", [](auto& o) { o.present_call_depth_limit = 16; }},
        {"CORVANTEL_PRESENT_IN_PLACE_CALL_DEPTH", "1024", [](auto&) {}},  // outside 1..1023
        {"CORVANTEL_PRESENT_IN_PLACE_STACK_KB", "64", [](auto& o) { o.present_stack_budget = 64 * 1024; }},
        {"CORVANTEL_PRESENT_IN_PLACE_STACK_KB", "63", [](auto&) {}},
        {"CORVANTEL_ABORT_ON_IRQ_DEPTH", "010", [](auto& o) { o.abort_on_irq_depth = 10; }},  // decimal
        {"CORVANTEL_ABORT_ON_IRQ_DEPTH", "", [](auto&) {}},
        {"CORVANTEL_SWI_LOG", "", [](auto& o) { o.swi_log = true; }},
        {"CORVANTEL_SWI_LOG", "0", [](auto& o) { o.swi_log = true; }},
        {"CORVANTEL_SAMPLE", "0", [](auto& o) { o.sample = true; }},
        {"CORVANTEL_SELFHEAL_VERBOSE", "1", [](auto& o) { o.selfheal_verbose = true; }},
        {"CORVANTEL_SELFHEAL_VERBOSE", "0", [](auto&) {}},
        {"CORVANTEL_SELFHEAL_VERBOSE", "", [](auto&) {}},
        {"CORVANTEL_SYNC_OVERLAY_HEAL", "1", [](auto& o) { o.sync_overlay_heal = true; }},
        {"CORVANTEL_SYNC_OVERLAY_HEAL", "0", [](auto&) {}},
        {"CORVANTEL_RAM_OVERLAY_HEAL", "yes", [](auto& o) { o.ram_overlay_heal = true; }},
        {"CORVANTEL_RAM_OVERLAY_HEAL", "", [](auto&) {}},
        {"CORVANTEL_MISS_EWRAM_DUMP", "e.bin", [](auto& o) { o.miss_ewram_dump = "e.bin"; }},
        {"CORVANTEL_MISS_EWRAM_DUMP", "", [](auto&) {}},
        {"CORVANTEL_MISS_IWRAM_DUMP", "i.bin", [](auto& o) { o.miss_iwram_dump = "i.bin"; }},
        {"CORVANTEL_BRIDGE_ENTRY_FP", "in.ring", [](auto& o) { o.bridge_entry_ring = "in.ring"; }},
        {"CORVANTEL_BRIDGE_ENTRY_FP", "", [](auto&) {}},
        {"CORVANTEL_BRIDGE_ABORT_FP", "out.ring", [](auto& o) { o.bridge_abort_ring = "out.ring"; }},
        {"CORVANTEL_FORCE_INTERP", "1", [](auto& o) { o.force_interp = true; }},
        {"CORVANTEL_FORCE_INTERP", "yes", [](auto& o) { o.force_interp = true; }},
        {"CORVANTEL_FORCE_INTERP", "0", [](auto&) {}},
        {"CORVANTEL_FORCE_INTERP", "0x1", [](auto&) {}},
        {"CORVANTEL_FORCE_INTERP", "", [](auto&) {}},
        // Decimal numbers from their leading sign and digits; no digits count as 0.
        {"CORVANTEL_SAMPLE_LIVE_SECONDS", "3", [](auto& o) { o.sample_live_seconds = 3; }},
        {"CORVANTEL_SAMPLE_LIVE_SECONDS", "010s", [](auto& o) { o.sample_live_seconds = 10; }},
        {"CORVANTEL_SAMPLE_LIVE_SECONDS", "-2", [](auto& o) { o.sample_live_seconds = -2; }},
        {"CORVANTEL_SAMPLE_LIVE_SECONDS", "x5", [](auto&) {}},
        {"CORVANTEL_HANG_WATCHDOG", "1", [](auto& o) { o.hang_watchdog = true; }},
        {"CORVANTEL_HANG_WATCHDOG", "yes", [](auto& o) { o.hang_watchdog = true; }},
        {"CORVANTEL_HANG_WATCHDOG", "0", [](auto&) {}},
        {"CORVANTEL_HANG_WATCHDOG", "01", [](auto&) {}},
        {"CORVANTEL_HANG_WATCHDOG", "", [](auto&) {}},
        {"CORVANTEL_HANG_SECONDS", "9", [](auto& o) { o.hang_seconds = 9; }},
        {"CORVANTEL_HANG_SECONDS", "+2x", [](auto& o) { o.hang_seconds = 2; }},
        {"CORVANTEL_HANG_SECONDS", "0x10", [](auto&) {}},  // decimal: reads as 0, which gives 4
        {"CORVANTEL_HANG_SECONDS", "0", [](auto&) {}},
        {"CORVANTEL_HANG_SECONDS", "-3", [](auto&) {}},
        {"CORVANTEL_HANG_SECONDS", "", [](auto&) {}},
        {"CORVANTEL_CYC_LO", "100", [](auto& o) { o.cycprobe_lo = 100; }},
        {"CORVANTEL_CYC_LO", "-5", [](auto& o) { o.cycprobe_lo = -5; }},
        {"CORVANTEL_CYC_HI", "200", [](auto& o) { o.cycprobe_hi = 200; }},
        {"CORVANTEL_CYC_HI", "99999999999999999999", [](auto& o) { o.cycprobe_hi = INT64_MAX; }},
        {"CORVANTEL_CYC_HI", "clk", [](auto&) {}},
        {"CORVANTEL_PHASE_PROF", "1", [](auto& o) { o.phase_prof = true; }},
        {"CORVANTEL_PHASE_PROF", "", [](auto& o) { o.phase_prof = true; }},
        {"CORVANTEL_PHASE_PROF", "00", [](auto& o) { o.phase_prof = true; }},
        {"CORVANTEL_PHASE_PROF", "0", [](auto&) {}},
    };
    // The numeric rows also pin the limits. The stack size is given in KiB and stored in bytes, 64
    // becoming 65,536, and 63 is ignored. A hang time of zero or less leaves the default in place.
    // A CORVANTEL_CYC_HI too large for 64 bits stops at INT64_MAX and does not wrap.
    for (const RuntimeCase& c : cases) {
        // Puts the switch and its text into each failure message, since all rows share the same
        // comparison line.
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EnvGuard env;
        // Clearing first and setting one name afterwards keeps the case to a single switch; in the
        // opposite order the loop would remove the value again.
        for (const char* name : kRuntimeSwitches) env.unset(name);
        env.set(c.name, c.value);
        RuntimeOptions expected;
        c.expect(expected);
        EXPECT_EQ(describe(corvantel::runtime_options_from_environment()), describe(expected));
    }
}

// Compares with a freshly made RuntimeOptions, so the reader must not bring in defaults of its own
// that differ from the record's.
TEST(EnvironmentOptionsTest, NoRuntimeSwitchGivesTheDefaults) {
    EnvGuard env;
    for (const char* name : kRuntimeSwitches) env.unset(name);
    EXPECT_EQ(describe(corvantel::runtime_options_from_environment()), describe(RuntimeOptions{}));
}

// The landing switch takes "STEPS[,SPREAD[,SEED]]" in decimal, whole; any
// other value is refused with one line and heals land when done, as unset.
TEST(EnvironmentOptionsTest, HealLandingStepsTakeOnlyWholeDecimalPartsInRange) {
    // One text with the three numbers it should give, or zeros and a piece of the refusal message.
    struct LandingCase {
        const char* value;
        bool taken;
        // All three are 0 in refused rows, even where the first part alone was fine:
        // 1,2,4294967296 must not leave steps at 1. The value is taken whole or not at all.
        std::uint32_t steps, spread, seed;
        // Empty for accepted rows, where standard error has to stay silent.
        const char* reason;  // part of the refusal line
    };
    // STEPS runs from 1 to 1,000,000, SPREAD from 0 to 1,000,000 and SEED over the full 32-bit
    // range. Leading zeros stay decimal, so 007 is 7. A number far too long for any integer type
    // must be reported as above the limit and not wrap into range. Signs, spaces, prefixes and
    // empty parts are refused, even though the other number switches accept some of them.
    const LandingCase cases[] = {
        {"40", true, 40, 0, 0, ""},
        {"1,8000,12", true, 1, 8000, 12, ""},
        {"1,300", true, 1, 300, 0, ""},
        {"1000000,1000000,4294967295", true, 1000000, 1000000, 4294967295u, ""},
        {"007", true, 7, 0, 0, ""},
        {"0", false, 0, 0, 0, "STEPS must be 1 or more"},
        {"0,5,5", false, 0, 0, 0, "STEPS must be 1 or more"},
        {"1000001", false, 0, 0, 0, "above 1000000 steps"},
        {"99999999999999999999999", false, 0, 0, 0, "above 1000000 steps"},
        {"1,1000001", false, 0, 0, 0, "above 1000000 steps"},
        {"1,2,4294967296", false, 0, 0, 0, "SEED above 4294967295"},
        {"-3", false, 0, 0, 0, "decimal number"},
        {"+3", false, 0, 0, 0, "decimal number"},
        {"0x10", false, 0, 0, 0, "decimal number"},
        {"5x", false, 0, 0, 0, "decimal number"},
        {" 5", false, 0, 0, 0, "decimal number"},
        {"5,", false, 0, 0, 0, "decimal number"},
        {"5,,3", false, 0, 0, 0, "decimal number"},
        {",5", false, 0, 0, 0, "decimal number"},
        {"1,2,3,4", false, 0, 0, 0, "at most three numbers"},
        {"steps", false, 0, 0, 0, "decimal number"},
    };
    for (const LandingCase& c : cases) {
        SCOPED_TRACE(std::string("CORVANTEL_HEAL_LAND_STEPS=") + c.value);
        EnvGuard env;
        for (const char* name : kRuntimeSwitches) env.unset(name);
        env.set("CORVANTEL_HEAL_LAND_STEPS", c.value);
        // Capturing starts just before the read and stops right after it, so err holds only what
        // the reader printed and later test output goes to the real stream again.
        testing::internal::CaptureStderr();
        const RuntimeOptions o = corvantel::runtime_options_from_environment();
        const std::string err = testing::internal::GetCapturedStderr();
        // Checked directly, because describe does not print the landing fields.
        EXPECT_EQ(o.heal_land_steps, c.steps);
        EXPECT_EQ(o.heal_land_spread, c.spread);
        EXPECT_EQ(o.heal_land_seed, c.seed);
        // Everything else as with nothing set.
        EXPECT_EQ(describe(o), describe(RuntimeOptions{}));
        if (c.taken) {
            EXPECT_EQ(err, "");
        } else {
            // The refusal has to quote the variable and the value exactly as given, so the user
            // can see which text was meant.
            EXPECT_NE(err.find("CORVANTEL_HEAL_LAND_STEPS=\"" + std::string(c.value) + "\" refused"), std::string::npos)
                << err;
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
            // One newline means one line for each refused value, with no second message for a
            // further bad part.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
    // Empty is unset.
    EnvGuard env;
    for (const char* name : kRuntimeSwitches) env.unset(name);
    env.set("CORVANTEL_HEAL_LAND_STEPS", "");
    // Zero steps is what a record has with the switch unset; no accepted text can give it, as
    // STEPS must be at least 1.
    EXPECT_EQ(corvantel::runtime_options_from_environment().heal_land_steps, 0u);
}

}  // namespace

namespace {

using corvantel::HostOptions;

// The names cleared before each host case. Some of them are read by other option groups as well:
// CORVANTEL_SWI_LOG is a flag for the runtime options and a file name here, and
// CORVANTEL_MMIO_DUMP also turns on capturing in the process options.
constexpr const char* kHostSwitches[] = {
    "CORVANTEL_STRICT_STATIC",    "CORVANTEL_VIEW_WIDTH",   "CORVANTEL_WIDESCREEN",    "CORVANTEL_SOLAR",
    "CORVANTEL_SAVE_TYPE",        "CORVANTEL_MISS_FRAG",    "CORVANTEL_COVERAGE_JSON", "CORVANTEL_ASSIST_SCRIPT",
    "CORVANTEL_PRESENT_IN_PLACE", "CORVANTEL_DEMO_INPUT",   "CORVANTEL_BOSS_STRATEGY", "CORVANTEL_MMIO_DUMP",
    "CORVANTEL_CHEATS",           "CORVANTEL_WRAM_TRACE",   "CORVANTEL_WRAM_TRACE_LO", "CORVANTEL_WRAM_TRACE_HI",
    "CORVANTEL_INPUT_RECORD",     "CORVANTEL_INPUT_REPLAY", "CORVANTEL_FP_SAVE",       "CORVANTEL_IRQ_LOG",
    "CORVANTEL_SWI_LOG",          "CORVANTEL_IWRAM_DUMP",
};

// The quotes keep an empty text apart from an unset one, '' against none. This plain overload is
// preferred to the template above, whose std::to_string does not take strings.
std::string shown(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "none"; }

// Optional fields show unset and empty differently. The plain string fields, such as cheats or
// input_record, have no such third state and are printed in quotes as they are.
std::string describe(const HostOptions& o) {
    std::ostringstream out;
    out << "strict_static=" << o.strict_static << " view_width=" << shown(o.view_width)
        << " widescreen=" << shown(o.widescreen) << " solar=" << o.solar << " save_type=" << shown(o.save_type)
        << " miss_frag=" << shown(o.miss_frag) << " coverage_json=" << shown(o.coverage_json) << " assist_script='"
        << o.assist_script << "' present_in_place=" << o.present_in_place << " demo_input=" << shown(o.demo_input)
        << " boss_strategy='" << o.boss_strategy << "' mmio_dump='" << o.mmio_dump << "' cheats='" << o.cheats
        << "' wram_trace=" << shown(o.wram_trace) << " wram_low=" << shown(o.wram_trace_low)
        << " wram_high=" << shown(o.wram_trace_high) << " input_record='" << o.input_record << "' input_replay='"
        << o.input_replay << "' fp_save=" << shown(o.fp_save) << " irq_log=" << shown(o.irq_log)
        << " swi_log=" << shown(o.swi_log) << " iwram_dump=" << shown(o.iwram_dump);
    return out.str();
}

// Again the table row of switch, text and expected change, this time for HostOptions.
struct HostCase {
    const char* name;
    const char* value;
    std::function<void(HostOptions&)> expect;  // applied to the defaults
};

// Most texts are stored unjudged, so wide is kept as a view width and Walk keeps its capital. For
// many switches an empty text is itself a setting and is stored, while for others, such as the
// cheats or the input files, it counts as unset.
TEST(EnvironmentOptionsTest, EachHostSwitchSetsItsField) {
    // CORVANTEL_PRESENT_IN_PLACE starts out on and goes off for a leading 0, so 0junk turns it off
    // but the word off does not. The trace bounds accept hex, octal and trailing text: 010 is 8,
    // 12junk is 12, and a text without digits stores 0 and does not leave the bound unset. Both
    // 0x1ffffffff and -1 end up as 0xFFFFFFFF. An empty CORVANTEL_BOSS_STRATEGY replaces the
    // default name with nothing.
    const HostCase cases[] = {
        {"CORVANTEL_STRICT_STATIC", "1", [](auto& o) { o.strict_static = true; }},
        {"CORVANTEL_STRICT_STATIC", "yes", [](auto& o) { o.strict_static = true; }},
        {"CORVANTEL_STRICT_STATIC", "0", [](auto&) {}},
        {"CORVANTEL_STRICT_STATIC", "0x1", [](auto&) {}},
        {"CORVANTEL_STRICT_STATIC", "", [](auto&) {}},
        // View texts are judged (and echoed) when the view is chosen.
        {"CORVANTEL_VIEW_WIDTH", "0x1e0", [](auto& o) { o.view_width = "0x1e0"; }},
        {"CORVANTEL_VIEW_WIDTH", "wide", [](auto& o) { o.view_width = "wide"; }},
        {"CORVANTEL_VIEW_WIDTH", "", [](auto& o) { o.view_width = ""; }},
        {"CORVANTEL_WIDESCREEN", "120", [](auto& o) { o.widescreen = "120"; }},
        {"CORVANTEL_WIDESCREEN", "", [](auto& o) { o.widescreen = ""; }},
        {"CORVANTEL_SOLAR", "on", [](auto& o) { o.solar = true; }},
        {"CORVANTEL_SOLAR", "0", [](auto&) {}},
        {"CORVANTEL_SOLAR", "", [](auto&) {}},
        // An empty save type is refused later with its own message.
        {"CORVANTEL_SAVE_TYPE", "Flash1M", [](auto& o) { o.save_type = "Flash1M"; }},
        {"CORVANTEL_SAVE_TYPE", "", [](auto& o) { o.save_type = ""; }},
        {"CORVANTEL_MISS_FRAG", "m.frag", [](auto& o) { o.miss_frag = "m.frag"; }},
        {"CORVANTEL_MISS_FRAG", "", [](auto& o) { o.miss_frag = ""; }},
        {"CORVANTEL_COVERAGE_JSON", "c.json", [](auto& o) { o.coverage_json = "c.json"; }},
        {"CORVANTEL_COVERAGE_JSON", "", [](auto& o) { o.coverage_json = ""; }},
        {"CORVANTEL_ASSIST_SCRIPT", "10:fast_on", [](auto& o) { o.assist_script = "10:fast_on"; }},
        {"CORVANTEL_ASSIST_SCRIPT", "", [](auto&) {}},
        {"CORVANTEL_PRESENT_IN_PLACE", "0", [](auto& o) { o.present_in_place = false; }},
        {"CORVANTEL_PRESENT_IN_PLACE", "0junk", [](auto& o) { o.present_in_place = false; }},
        {"CORVANTEL_PRESENT_IN_PLACE", "", [](auto&) {}},
        {"CORVANTEL_PRESENT_IN_PLACE", "off", [](auto&) {}},
        {"CORVANTEL_DEMO_INPUT", "walk", [](auto& o) { o.demo_input = "walk"; }},
        {"CORVANTEL_DEMO_INPUT", "Walk", [](auto& o) { o.demo_input = "Walk"; }},
        {"CORVANTEL_DEMO_INPUT", "", [](auto& o) { o.demo_input = ""; }},  // still arms the driver
        {"CORVANTEL_BOSS_STRATEGY", "rush", [](auto& o) { o.boss_strategy = "rush"; }},
        {"CORVANTEL_BOSS_STRATEGY", "", [](auto& o) { o.boss_strategy = ""; }},
        {"CORVANTEL_MMIO_DUMP", "mmio.csv", [](auto& o) { o.mmio_dump = "mmio.csv"; }},
        {"CORVANTEL_MMIO_DUMP", "", [](auto&) {}},
        {"CORVANTEL_CHEATS", "2000000:8:ff;bad", [](auto& o) { o.cheats = "2000000:8:ff;bad"; }},
        {"CORVANTEL_CHEATS", "", [](auto&) {}},
        {"CORVANTEL_WRAM_TRACE", "t.jsonl", [](auto& o) { o.wram_trace = "t.jsonl"; }},
        {"CORVANTEL_WRAM_TRACE", "", [](auto& o) { o.wram_trace = ""; }},  // the default file
        {"CORVANTEL_WRAM_TRACE_LO", "0x02000010", [](auto& o) { o.wram_trace_low = 0x02000010u; }},
        {"CORVANTEL_WRAM_TRACE_LO", "010", [](auto& o) { o.wram_trace_low = 8u; }},
        {"CORVANTEL_WRAM_TRACE_LO", "12junk", [](auto& o) { o.wram_trace_low = 12u; }},
        {"CORVANTEL_WRAM_TRACE_LO", "junk", [](auto& o) { o.wram_trace_low = 0u; }},
        {"CORVANTEL_WRAM_TRACE_LO", "", [](auto& o) { o.wram_trace_low = 0u; }},
        {"CORVANTEL_WRAM_TRACE_HI", "0x1ffffffff", [](auto& o) { o.wram_trace_high = 0xFFFFFFFFu; }},
        {"CORVANTEL_WRAM_TRACE_HI", "-1", [](auto& o) { o.wram_trace_high = 0xFFFFFFFFu; }},
        {"CORVANTEL_WRAM_TRACE_HI", "0x03007fff", [](auto& o) { o.wram_trace_high = 0x03007FFFu; }},
        {"CORVANTEL_INPUT_RECORD", "keys.txt", [](auto& o) { o.input_record = "keys.txt"; }},
        {"CORVANTEL_INPUT_RECORD", "", [](auto&) {}},
        {"CORVANTEL_INPUT_REPLAY", "keys.txt", [](auto& o) { o.input_replay = "keys.txt"; }},
        {"CORVANTEL_INPUT_REPLAY", "", [](auto&) {}},
        {"CORVANTEL_FP_SAVE", "fp.bin", [](auto& o) { o.fp_save = "fp.bin"; }},
        {"CORVANTEL_FP_SAVE", "", [](auto& o) { o.fp_save = ""; }},
        {"CORVANTEL_IRQ_LOG", "irq.csv", [](auto& o) { o.irq_log = "irq.csv"; }},
        {"CORVANTEL_SWI_LOG", "swi.csv", [](auto& o) { o.swi_log = "swi.csv"; }},
        {"CORVANTEL_SWI_LOG", "", [](auto& o) { o.swi_log = ""; }},
        {"CORVANTEL_IWRAM_DUMP", "iwram.bin", [](auto& o) { o.iwram_dump = "iwram.bin"; }},
        {"CORVANTEL_IWRAM_DUMP", "", [](auto& o) { o.iwram_dump = ""; }},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        EnvGuard env;
        for (const char* name : kHostSwitches) env.unset(name);
        env.set(c.name, c.value);
        HostOptions expected;
        c.expect(expected);
        // Kept in a variable so that the text and the equality check below judge the same read.
        const HostOptions got = corvantel::host_options_from_environment();
        EXPECT_EQ(describe(got), describe(expected));
        // The text gives a readable difference; the equality operator is a second check that does
        // not depend on describe printing every field.
        EXPECT_TRUE(got == expected);
    }
}

// With no switch set, the reader must hand back the record's own defaults.
TEST(EnvironmentOptionsTest, NoHostSwitchGivesTheDefaults) {
    EnvGuard env;
    for (const char* name : kHostSwitches) env.unset(name);
    const HostOptions got = corvantel::host_options_from_environment();
    EXPECT_EQ(describe(got), describe(HostOptions{}));
    // This and the next default are also pinned by value: the comparison with HostOptions{} would
    // follow any change to the defaults and still pass.
    EXPECT_TRUE(got.present_in_place);
    EXPECT_EQ(got.boss_strategy, "golem_attempt");
}

}  // namespace
