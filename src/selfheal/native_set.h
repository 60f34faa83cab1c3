#pragma once
// Native-set heal: makes the healed set of this session equal to a list of
// heal keys, as replay playback asks for each recorded native set. Healed
// functions outside the list are set aside (parked) with every field kept
// and come back without a compile when a later list names them again; the
// others are healed at once on the guest thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/heal/healed_registry.h"
#include "selfheal/compile/heal_compile.h"

extern std::unordered_map<std::uint64_t, HealedFunction> g_parked_heals;

// True when every key of the list has an entry in g_healed_functions on
// return; false with the list of keys that did not in *error (when given).
// Guest thread only.
bool selfheal_heal_batch(const std::vector<std::uint64_t>& keys, std::string* error);

namespace selfheal {

// A recording is outside input: however many native sets it holds, they
// never make this process compile more than this many times.
inline constexpr std::size_t kNativeSetCompileLimit = 4096;
// Nor more compile time than this: a compile takes a tenth of a second or
// more, so the count alone would let a forged recording hold the player
// for many minutes.
inline constexpr std::int64_t kNativeSetCompileTimeLimitNs = 60'000'000'000;

struct NativeSetOptions {
    OverlaySourceEmitter emit = nullptr;  // null: the overlay source emitter
    std::size_t compile_limit = kNativeSetCompileLimit;
    std::int64_t compile_time_limit_ns = kNativeSetCompileTimeLimitNs;
};

// selfheal_heal_batch with its emitter and compile bound given.
bool heal_batch_with(const std::vector<std::uint64_t>& keys, std::string* error, const NativeSetOptions& options);

// Compiles that native sets asked for since the last reset.
std::size_t native_set_compiles();
// The time those compiles took.
std::int64_t native_set_compile_ns();
// Empties g_parked_heals and the compile count (a fresh process).
void native_set_reset();

}  // namespace selfheal
