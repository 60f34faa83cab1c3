/*
 * Collects environment variables into plain option records, one function per consumer, so that
 * later code can work from a record instead of the environment. The small helpers fix how a
 * missing value appears: as an empty string, an empty optional or zero. Most of the parsing is
 * left to runtime_env, but the heal landing triple has its own strict parser here, and a refused
 * triple is logged and then ignored. A variable may feed more than one record, each time by a
 * different rule.
 */
#include "host/config/environment_options.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/env/env_switch.h"
#include "platform/log/messages.h"
#include "runtime/yield/yield.h"

namespace corvantel {
namespace {

// Looked up at every unmapped access, so that it can be turned on while a
// session runs.
bool log_unmapped_now() { return runtime_env::present("CORVANTEL_LOG_UNMAPPED"); }

// Unset and empty give the same result here; use text_if_set where the two must stay apart.
std::string text_or_empty(const char* name) {
    const char* v = runtime_env::nonempty_text(name);
    return v ? v : "";
}

// A variable set to nothing gives an engaged optional holding an empty string, which differs from
// nullopt for an unset one.
std::optional<std::string> text_if_set(const char* name) {
    const char* v = runtime_env::text(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

// Base 0 lets the prefix choose the notation: "0x100" is 256, "0100" is octal 64 and "100" is
// decimal. Text without digits gives address 0, not nullopt, because only an unset variable counts
// as absent.
std::optional<std::uint32_t> address_if_set(const char* name) {
    const char* v = runtime_env::text(name);
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(std::strtoul(v, nullptr, 0));
}

// A leading signed decimal; no digits (or unset) count as 0.
std::int64_t decimal_or_zero(const char* name) {
    return runtime_env::parse_leading_decimal(runtime_env::text(name)).value_or(0);
}

}  // namespace

gba::ConsoleOptions console_options_from_environment() {
    gba::ConsoleOptions o;
    o.log_unmapped = log_unmapped_now;
    o.solar_off = runtime_env::present("QUENLO_SOLAR_OFF");
    o.solar_fixed = runtime_env::parse_whole_integer(runtime_env::text("QUENLO_SOLAR_FIXED"));
    o.rtc_epoch = runtime_env::parse_leading_decimal(runtime_env::text("QUENLO_RTC_EPOCH"));
    o.rtc_trace = runtime_env::present("QUENLO_TRACE_RTC");
    o.rtc_off = runtime_env::present("QUENLO_RTC_OFF");
    // The value selects one of two modes: exactly "sweep" turns the sweep on, and other text is
    // parsed as an offset. The two fields are never both set here.
    if (const char* test = runtime_env::nonempty_text("CORVANTEL_GYRO_TEST")) {
        if (std::strcmp(test, "sweep") == 0) o.gyro_sweep = true;
        else o.gyro_offset = runtime_env::parse_leading_integer(test);
    }
    // Exactly "0" disarms, any other value arms.
    if (runtime_env::present("CORVANTEL_AUDIO_SHADOW"))
        o.audio_shadow = runtime_env::on_unless_zero("CORVANTEL_AUDIO_SHADOW");
    // Tested for presence first, so that an unset variable leaves the record's own default in
    // place.
    if (const char* watch = runtime_env::text("CORVANTEL_DMA_WATCH_ADDR"))
        o.dma_watch_address = runtime_env::parse_leading_unsigned(watch);
    return o;
}

gba::ProcessOptions process_options_from_environment() {
    gba::ProcessOptions o;
    o.audio_fifo_trace = runtime_env::switch_on("CORVANTEL_AUDIO_FIFO_TRACE");
    o.verbose_io_warnings = runtime_env::switch_on("CORVANTEL_VERBOSE_IO_WARNINGS");
    // A non-empty CORVANTEL_MMIO_DUMP turns the capture on by itself, without CORVANTEL_MMIO_CAP.
    // The same variable's text reaches the session through HostOptions::mmio_dump.
    o.mmio_capture =
        runtime_env::switch_on("CORVANTEL_MMIO_CAP") || runtime_env::nonempty_text("CORVANTEL_MMIO_DUMP") != nullptr;
    return o;
}

// Walks the text once, one number per turn of the outer loop, and stores each part at its
// position. "300,20" fills parts with 300, 20 and 0, so omitted trailing parts read as zero. There
// is no partial result: the first broken rule ends the parse with its reason.
std::optional<HealLandingSteps> heal_landing_from_text(const char* text, std::string* why) {
    // Returning the empty optional from here lets each check below be a single return statement;
    // why may be null when the caller does not need the reason.
    const auto refuse = [&](const char* reason) -> std::optional<HealLandingSteps> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (text == nullptr || *text == '\0') return refuse("empty");
    constexpr std::uint64_t kMaxSteps = 1000000;
    // Indexed by the same count as parts, so each number is held to the limit of its own position.
    const std::uint64_t limits[3] = {kMaxSteps, kMaxSteps, 0xFFFFFFFFu};
    std::uint64_t parts[3] = {0, 0, 0};
    const char* at = text;
    std::size_t count = 0;
    while (true) {
        // Reached with count 3 only after a third comma, as in "1,2,3,4". It has to come before
        // limits[count] and parts[count] are used, since both arrays end at index 2.
        if (count == 3) return refuse("at most three numbers: STEPS,SPREAD,SEED");
        // Requires a digit at the start of each part, which refuses signs, spaces, empty parts
        // such as "5,,7" and a trailing comma as in "5,".
        if (*at < '0' || *at > '9') return refuse("each part is a decimal number");
        std::uint64_t v = 0;
        for (; *at >= '0' && *at <= '9'; ++at) {
            v = v * 10 + static_cast<std::uint64_t>(*at - '0');
            // Checked after every digit and not once at the end, so v is at most 4294967295 before
            // the next multiplication and cannot overflow 64 bits however long the text is.
            if (v > limits[count]) return refuse(count == 2 ? "SEED above 4294967295" : "above 1000000 steps");
        }
        parts[count++] = v;
        if (*at == '\0') break;
        if (*at != ',') return refuse("each part is a decimal number");
        ++at;
    }
    // Only the first part has a lower bound; zero is accepted for the spread and the seed, and is
    // also what they get when omitted.
    if (parts[0] == 0) return refuse("STEPS must be 1 or more");
    return HealLandingSteps{static_cast<std::uint32_t>(parts[0]), static_cast<std::uint32_t>(parts[1]),
                            static_cast<std::uint32_t>(parts[2])};
}

RuntimeOptions runtime_options_from_environment() {
    RuntimeOptions o;
    // Any trigger implies the trace ring, whatever its value.
    o.trace_events =
        runtime_env::switch_on("CORVANTEL_RUNTIME_TRACE") || runtime_env::present("CORVANTEL_TRACE_ON_DISPATCH_MISS") ||
        runtime_env::present("CORVANTEL_ABORT_ON_BIOS_WRITE") ||
        runtime_env::present("CORVANTEL_ABORT_ON_MEM_WRITE_ADDR") ||
        runtime_env::present("CORVANTEL_ABORT_ON_MEM_READ_HIGH") ||
        runtime_env::present("CORVANTEL_ABORT_AFTER_BRANCHES") || runtime_env::present("CORVANTEL_ABORT_ON_BRANCH_PC");
    o.insn_trace = runtime_env::switch_on("CORVANTEL_INSN_TRACE");
    o.abort_on_bios_write = runtime_env::present("CORVANTEL_ABORT_ON_BIOS_WRITE");
    o.abort_on_mem_write_addr = runtime_env::number("CORVANTEL_ABORT_ON_MEM_WRITE_ADDR");
    // These numbers have a neutral default and collapse to 0 when absent, while the address and
    // value triggers around them stay optional, so that a trigger on 0 can be told from no
    // trigger.
    o.abort_on_mem_write_min_frame = runtime_env::number("CORVANTEL_ABORT_ON_MEM_WRITE_MIN_FRAME").value_or(0);
    o.abort_on_mem_write_value = runtime_env::number("CORVANTEL_ABORT_ON_MEM_WRITE_VALUE");
    o.trace_dump_depth = runtime_env::number("CORVANTEL_TRACE_DUMP_DEPTH").value_or(0);
    o.abort_on_mem_read_high = runtime_env::present("CORVANTEL_ABORT_ON_MEM_READ_HIGH");
    o.abort_after_branches = runtime_env::number("CORVANTEL_ABORT_AFTER_BRANCHES", 10);
    o.abort_on_branch_pc = runtime_env::number("CORVANTEL_ABORT_ON_BRANCH_PC");
    o.yield_on_vblank = runtime_env::on_unless_zero("CORVANTEL_YIELD_ON_VBLANK");
    o.present_call_depth_limit =
        runtime_present_call_depth_from(runtime_env::text("CORVANTEL_PRESENT_IN_PLACE_CALL_DEPTH"));
    o.present_stack_budget =
        runtime_present_stack_budget_from(runtime_env::text("CORVANTEL_PRESENT_IN_PLACE_STACK_KB"));
    o.abort_on_irq_depth =
        static_cast<std::uint32_t>(runtime_env::number("CORVANTEL_ABORT_ON_IRQ_DEPTH", 10).value_or(0));
    o.swi_log = runtime_env::present("CORVANTEL_SWI_LOG");
    o.sample = runtime_env::present("CORVANTEL_SAMPLE");
    o.sample_live_seconds = decimal_or_zero("CORVANTEL_SAMPLE_LIVE_SECONDS");
    o.hang_watchdog = runtime_env::switch_on("CORVANTEL_HANG_WATCHDOG");
    const std::int64_t hang_seconds = decimal_or_zero("CORVANTEL_HANG_SECONDS");
    // Unset, unreadable, zero and negative values all arrive as less than 1 and become 4 seconds,
    // so the interval is never zero or negative.
    o.hang_seconds = hang_seconds < 1 ? 4 : hang_seconds;
    o.cycprobe_lo = decimal_or_zero("CORVANTEL_CYC_LO");
    o.cycprobe_hi = decimal_or_zero("CORVANTEL_CYC_HI");
    o.phase_prof = runtime_env::on_unless_zero("CORVANTEL_PHASE_PROF", false);
    o.selfheal_verbose = runtime_env::switch_on("CORVANTEL_SELFHEAL_VERBOSE");
    o.sync_overlay_heal = runtime_env::switch_on("CORVANTEL_SYNC_OVERLAY_HEAL");
    o.ram_overlay_heal = runtime_env::switch_on("CORVANTEL_RAM_OVERLAY_HEAL");
    // The three fields change together or not at all. "5000,100" sets steps to 5000, spread to 100
    // and seed to 0, while refused text leaves the record's defaults and logs the reason.
    if (const char* land = runtime_env::nonempty_text("CORVANTEL_HEAL_LAND_STEPS")) {
        std::string why;
        if (const std::optional<HealLandingSteps> l = heal_landing_from_text(land, &why)) {
            o.heal_land_steps = l->steps;
            o.heal_land_spread = l->spread;
            o.heal_land_seed = l->seed;
        } else {
            quenlo::log::message(quenlo::log::Module::corvantel_runtime,
                                 "CORVANTEL_HEAL_LAND_STEPS=\"%s\" refused (%s): heals land when done\n", land,
                                 why.c_str());
        }
    }
    if (const char* miss = runtime_env::nonempty_text("CORVANTEL_TRACE_ON_DISPATCH_MISS")) {
        // Compared as text, so only "1" traces every miss; "0x1" does not. The address field is
        // filled in either case, so the flag has to be looked at first.
        o.dispatch_miss_trace_all = std::strcmp(miss, "1") == 0;
        o.dispatch_miss_trace_pc = static_cast<std::uint32_t>(runtime_env::parse_leading_unsigned(miss));
    }
    o.miss_ewram_dump = text_or_empty("CORVANTEL_MISS_EWRAM_DUMP");
    o.miss_iwram_dump = text_or_empty("CORVANTEL_MISS_IWRAM_DUMP");
    o.bridge_entry_ring = text_or_empty("CORVANTEL_BRIDGE_ENTRY_FP");
    o.bridge_abort_ring = text_or_empty("CORVANTEL_BRIDGE_ABORT_FP");
    o.force_interp = runtime_env::switch_on("CORVANTEL_FORCE_INTERP");
    return o;
}

HostOptions host_options_from_environment() {
    HostOptions o;
    o.strict_static = runtime_env::switch_on("CORVANTEL_STRICT_STATIC");
    o.view_width = text_if_set("CORVANTEL_VIEW_WIDTH");
    o.widescreen = text_if_set("CORVANTEL_WIDESCREEN");
    o.solar = runtime_env::switch_on("CORVANTEL_SOLAR");
    o.save_type = text_if_set("CORVANTEL_SAVE_TYPE");
    o.miss_frag = text_if_set("CORVANTEL_MISS_FRAG");
    o.coverage_json = text_if_set("CORVANTEL_COVERAGE_JSON");
    o.assist_script = text_or_empty("CORVANTEL_ASSIST_SCRIPT");
    // Off only for a value beginning with '0'; an empty value leaves it on.
    const char* pip = runtime_env::text("CORVANTEL_PRESENT_IN_PLACE");
    o.present_in_place = !(pip && pip[0] == '0');
    o.demo_input = text_if_set("CORVANTEL_DEMO_INPUT");
    // The default strategy survives only when the variable is unset; an empty value replaces it
    // with an empty string.
    if (const char* strategy = runtime_env::text("CORVANTEL_BOSS_STRATEGY")) o.boss_strategy = strategy;
    o.mmio_dump = text_or_empty("CORVANTEL_MMIO_DUMP");
    o.cheats = text_or_empty("CORVANTEL_CHEATS");
    o.wram_trace = text_if_set("CORVANTEL_WRAM_TRACE");
    o.wram_trace_low = address_if_set("CORVANTEL_WRAM_TRACE_LO");
    o.wram_trace_high = address_if_set("CORVANTEL_WRAM_TRACE_HI");
    o.input_record = text_or_empty("CORVANTEL_INPUT_RECORD");
    o.input_replay = text_or_empty("CORVANTEL_INPUT_REPLAY");
    o.fp_save = text_if_set("CORVANTEL_FP_SAVE");
    o.irq_log = text_if_set("CORVANTEL_IRQ_LOG");
    // The same variable also sets RuntimeOptions::swi_log, where only its presence counts; here
    // its text is kept.
    o.swi_log = text_if_set("CORVANTEL_SWI_LOG");
    o.iwram_dump = text_if_set("CORVANTEL_IWRAM_DUMP");
    return o;
}

}  // namespace corvantel
