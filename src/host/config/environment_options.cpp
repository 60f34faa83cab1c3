#include "host/config/environment_options.h"

#include <cstring>

#include "platform/env/env_switch.h"

namespace corvantel {
namespace {

// Looked up at every unmapped access, so that it can be turned on while a
// session runs.
bool log_unmapped_now() { return runtime_env::present("CORVANTEL_LOG_UNMAPPED"); }

}  // namespace

gba::ConsoleOptions console_options_from_environment() {
    gba::ConsoleOptions o;
    o.log_unmapped = log_unmapped_now;
    o.solar_off = runtime_env::present("QUENLO_SOLAR_OFF");
    o.solar_fixed = runtime_env::parse_whole_integer(runtime_env::text("QUENLO_SOLAR_FIXED"));
    o.rtc_epoch = runtime_env::parse_leading_decimal(runtime_env::text("QUENLO_RTC_EPOCH"));
    o.rtc_trace = runtime_env::present("QUENLO_TRACE_RTC");
    o.rtc_off = runtime_env::present("QUENLO_RTC_OFF");
    if (const char* test = runtime_env::nonempty_text("CORVANTEL_GYRO_TEST")) {
        if (std::strcmp(test, "sweep") == 0)
            o.gyro_sweep = true;
        else
            o.gyro_offset = runtime_env::parse_leading_integer(test);
    }
    // Exactly "0" disarms, any other value arms.
    if (runtime_env::present("CORVANTEL_AUDIO_SHADOW"))
        o.audio_shadow = runtime_env::on_unless_zero("CORVANTEL_AUDIO_SHADOW");
    o.audio_fifo_trace = runtime_env::switch_on("CORVANTEL_AUDIO_FIFO_TRACE");
    if (const char* watch = runtime_env::text("CORVANTEL_DMA_WATCH_ADDR"))
        o.dma_watch_address = runtime_env::parse_leading_unsigned(watch);
    o.verbose_io_warnings = runtime_env::switch_on("CORVANTEL_VERBOSE_IO_WARNINGS");
    o.mmio_capture =
        runtime_env::switch_on("CORVANTEL_MMIO_CAP") || runtime_env::nonempty_text("CORVANTEL_MMIO_DUMP") != nullptr;
    return o;
}

}  // namespace corvantel
