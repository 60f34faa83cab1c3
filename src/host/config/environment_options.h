#pragma once
// The environment switches read at the edge: one call turns them into the
// options records the console model and the execution core are given.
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
// CORVANTEL_SAMPLE, CORVANTEL_SELFHEAL_VERBOSE, CORVANTEL_MISS_*_DUMP,
// CORVANTEL_BRIDGE_*_FP and CORVANTEL_FORCE_INTERP. CORVANTEL_STRICT_STATIC
// and CORVANTEL_BREAK_FP are read by the core at every use instead.
RuntimeOptions runtime_options_from_environment();

}  // namespace corvantel
