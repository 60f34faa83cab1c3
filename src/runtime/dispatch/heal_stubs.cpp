// Slot of the run-time recompiler. Until it exists there is no healing:
// nothing is healed, nothing is compiled, and every question answers no.
// The recompiler replaces this file with its own definitions.
#include "runtime/dispatch/heal.h"

#include <initializer_list>

int healed_dispatch(std::uint32_t, std::uint32_t) { return 0; }

std::uint32_t heal_request(std::uint32_t, std::uint32_t) { return 0; }

int selfheal_query_healed(std::uint32_t, std::uint32_t, std::uint64_t*) { return 0; }

void selfheal_stats(std::uint64_t* healed, std::uint64_t* native_calls, std::uint64_t* inflight,
                    std::uint64_t* failed) {
    for (std::uint64_t* p : {healed, native_calls, inflight, failed})
        if (p) *p = 0;
}

int selfheal_enabled() { return 0; }
