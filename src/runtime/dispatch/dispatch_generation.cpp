// The generation of the dispatcher's answers, apart from the dispatcher so
// that the healed registry, which moves it, links without it.
#include "runtime/dispatch/dispatcher.h"

std::uint64_t g_runtime_dispatch_generation = 1;
