/*
 * Defines the shared probe label, which starts out naming generated code.
 */
#include "runtime/bridge/cycprobe_label.h"

const char* g_runtime_cycprobe_label = "gen";
