#pragma once
// What the execution core asks of the run-time recompiler.
#include <cstdint>

// 1 when a healed function for (pc, thumb) ran.
int healed_dispatch(std::uint32_t pc, std::uint32_t thumb);
// What healed_dispatch would call, counted as called: the caller makes the
// call itself (null when healed_dispatch would return 0).
using HealedDispatchTarget = void (*)();
HealedDispatchTarget healed_dispatch_target(std::uint32_t pc, std::uint32_t thumb);
// The dispatch miss's heal request, handed to the run-time recompiler while
// healing is on. Nonzero low byte: a healed function exists now.
std::uint32_t runtime_heal_request(std::uint32_t pc, std::uint32_t thumb);
int selfheal_query_healed(std::uint32_t pc, std::uint32_t thumb, std::uint64_t* native_calls);
void selfheal_stats(std::uint64_t* healed, std::uint64_t* native_calls, std::uint64_t* inflight, std::uint64_t* failed);
int selfheal_enabled();
