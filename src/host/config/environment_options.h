#pragma once
// The environment switches read at the edge: one call turns them into the
// options records the console model and the execution core are given.
#include "gba/options/console_options.h"

namespace corvantel {

// CORVANTEL_LOG_UNMAPPED, QUENLO_SOLAR_*, QUENLO_RTC_*, QUENLO_TRACE_RTC,
// CORVANTEL_GYRO_TEST, CORVANTEL_AUDIO_*, CORVANTEL_DMA_WATCH_ADDR,
// CORVANTEL_VERBOSE_IO_WARNINGS and CORVANTEL_MMIO_CAP / _DUMP, each with the
// rule it has always had.
gba::ConsoleOptions console_options_from_environment();

}  // namespace corvantel
