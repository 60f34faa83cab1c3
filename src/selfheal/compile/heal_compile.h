#pragma once
// One heal job to one callable native function: the overlay source of the
// function at the job's PC, a cache entry named after the PC and the guest
// bytes, the cached library or a fresh compile of it, and the checked load.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/heal/healed_registry.h"

struct GbaOverlayCallbacks;

// The overlay source text of the function at pc in the code image, with
// *out_end set to the function's exclusive end; empty when none is found.
using OverlaySourceEmitter = std::string (*)(std::uint32_t pc, bool thumb, const std::uint8_t* code, std::size_t size,
                                             std::uint32_t base, std::uint32_t* out_end);

// 1 when the library at `path` is private, sound, reports ABI 6, takes
// overlay_init and exports func_<PC>; both outputs written then. A library
// with no or another ABI is unloaded and deleted; other failures leave it.
int heal_load_dll(const std::string& path, std::uint32_t pc, const GbaOverlayCallbacks* callbacks, void** module,
                  void** function, std::string* error);

// heal_compile_with the overlay source of emit_selfheal_overlay_source.
bool heal_compile(const HealJob& job, const std::string& cache_dir, const GbaOverlayCallbacks* callbacks,
                  bool allow_compile, int backend, HealProduct* product, std::string* error);

namespace selfheal {

struct HealCompileOptions {
    int time_limit_ms = 60000;
    const std::atomic<bool>* cancel = nullptr;  // set at shutdown
    bool on_guest_thread = false;               // counted in selfheal_guest_compile_ns
    // The CRC-32 of the whole code image when the caller has it already.
    const std::uint32_t* image_crc = nullptr;
};

// The CRC in a cache entry's name: over the function's bytes [pc, end) and
// then the overlay source built from them and from whatever else it read.
std::uint32_t entry_crc(const std::uint8_t* body, std::size_t body_size, const std::string& source);

// heal_compile with the source emitter given. False with one message in
// *error (when given) on every failure; the product is written on success.
bool heal_compile_with(OverlaySourceEmitter emit, const HealJob& job, const std::string& cache_dir,
                       const GbaOverlayCallbacks* callbacks, bool allow_compile, int backend, HealProduct* product,
                       std::string* error, const HealCompileOptions& options = {});

}  // namespace selfheal
