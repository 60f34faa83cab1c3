#pragma once
// The environment switches read at the edge: one call each turns them into
// the options records the console model, the execution core and the session
// host are given.
#include <cstdint>
#include <optional>
#include <string>

#include "gba/options/console_options.h"
#include "runtime/options/runtime_options.h"

namespace corvantel {

// CORVANTEL_LOG_UNMAPPED, QUENLO_SOLAR_*, QUENLO_RTC_*, QUENLO_TRACE_RTC,
// CORVANTEL_GYRO_TEST, CORVANTEL_AUDIO_SHADOW and CORVANTEL_DMA_WATCH_ADDR,
// each with the rule it has always had.
gba::ConsoleOptions console_options_from_environment();

// CORVANTEL_AUDIO_FIFO_TRACE, CORVANTEL_VERBOSE_IO_WARNINGS and
// CORVANTEL_MMIO_CAP / _DUMP.
gba::ProcessOptions process_options_from_environment();

// CORVANTEL_RUNTIME_TRACE, CORVANTEL_INSN_TRACE, the CORVANTEL_ABORT_* and
// CORVANTEL_TRACE_* triggers, CORVANTEL_YIELD_ON_VBLANK,
// CORVANTEL_PRESENT_IN_PLACE_CALL_DEPTH / _STACK_KB, CORVANTEL_SWI_LOG,
// CORVANTEL_SAMPLE, CORVANTEL_SELFHEAL_VERBOSE, CORVANTEL_SYNC_OVERLAY_HEAL,
// CORVANTEL_RAM_OVERLAY_HEAL, CORVANTEL_HEAL_LAND_STEPS, CORVANTEL_MISS_*_DUMP,
// CORVANTEL_BRIDGE_*_FP and CORVANTEL_FORCE_INTERP. CORVANTEL_STRICT_STATIC
// and CORVANTEL_BREAK_FP are read by the core at every use instead.
RuntimeOptions runtime_options_from_environment();

// CORVANTEL_HEAL_LAND_STEPS' value, "STEPS[,SPREAD[,SEED]]": decimal digits
// only, STEPS 1..1000000, SPREAD 0..1000000, SEED 0..4294967295. Any other
// text gives nothing, with the reason in `why`.
struct HealLandingSteps {
    std::uint32_t steps = 0;
    std::uint32_t spread = 0;
    std::uint32_t seed = 0;
};
std::optional<HealLandingSteps> heal_landing_from_text(const char* text, std::string* why = nullptr);

// The session host's own switches. A text the session judges later (and may
// print back in a message) is kept as given; "set" means present with any
// value, "non-empty" that an empty value counts as unset (empty field).
struct HostOptions {
    bool strict_static = false;                    // CORVANTEL_STRICT_STATIC on
    std::optional<std::string> view_width;         // CORVANTEL_VIEW_WIDTH when set
    std::optional<std::string> widescreen;         // CORVANTEL_WIDESCREEN when set
    bool solar = false;                            // CORVANTEL_SOLAR on
    std::optional<std::string> save_type;          // CORVANTEL_SAVE_TYPE when set
    std::optional<std::string> miss_frag;          // CORVANTEL_MISS_FRAG when set
    std::optional<std::string> coverage_json;      // CORVANTEL_COVERAGE_JSON when set
    std::string assist_script;                     // CORVANTEL_ASSIST_SCRIPT, non-empty
    bool present_in_place = true;                  // off when CORVANTEL_PRESENT_IN_PLACE begins with '0'
    std::optional<std::string> demo_input;         // CORVANTEL_DEMO_INPUT when set (any value arms the driver)
    std::string boss_strategy = "golem_attempt";   // CORVANTEL_BOSS_STRATEGY when set
    std::string mmio_dump;                         // CORVANTEL_MMIO_DUMP, non-empty
    std::string cheats;                            // CORVANTEL_CHEATS, non-empty
    std::optional<std::string> wram_trace;         // CORVANTEL_WRAM_TRACE when set (empty: default file)
    std::optional<std::uint32_t> wram_trace_low;   // CORVANTEL_WRAM_TRACE_LO, strtoul base 0
    std::optional<std::uint32_t> wram_trace_high;  // CORVANTEL_WRAM_TRACE_HI, strtoul base 0
    std::string input_record;                      // CORVANTEL_INPUT_RECORD, non-empty
    std::string input_replay;                      // CORVANTEL_INPUT_REPLAY, non-empty
    std::optional<std::string> fp_save;            // CORVANTEL_FP_SAVE when set
    std::optional<std::string> irq_log;            // CORVANTEL_IRQ_LOG when set
    std::optional<std::string> swi_log;            // CORVANTEL_SWI_LOG when set
    std::optional<std::string> iwram_dump;         // CORVANTEL_IWRAM_DUMP when set

    bool operator==(const HostOptions&) const = default;
};

// Read once when a session starts. CORVANTEL_SESSION_DIAGNOSTICS stays with
// write_session_diagnostics, whose callers hand it only the run options;
// CORVANTEL_NO_LAUNCHER is the program entry's, read before any session.
HostOptions host_options_from_environment();

}  // namespace corvantel
