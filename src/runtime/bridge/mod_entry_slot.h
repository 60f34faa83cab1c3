#pragma once
// The run-time recompiler's plug-in hooks as the interpreter paths see them:
// gba_mod_function_entry (pc, thumb, cpu) is 1 when a trusted plug-in hook
// handled the guest function at pc (it may have changed *cpu); 0: interpret
// as usual.
#include "runtime/plugins/function_hooks.h"
