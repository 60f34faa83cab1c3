#pragma once
// Start-up load of the overlays earlier runs left in the cache: an entry is
// taken only when the current bytes of its function still give its name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "selfheal/compile/heal_compile.h"

namespace selfheal {

// The images whose functions may be warm-loaded: the BIOS copy (base 0) and
// the cartridge ROM (base 0x08000000). RAM code is never warm-loaded.
struct WarmLoadImages {
    const std::uint8_t* bios = nullptr;
    std::size_t bios_size = 0;
    const std::uint8_t* rom = nullptr;
    std::size_t rom_size = 0;
};

// Loads every usable library of `directory` into g_healed_functions and
// returns how many. Keys in `tried` are skipped and each key tried is added.
// A folder that is missing gives 0; one that is not the user's alone gives
// 0 with the reason in *refused (when given) and nothing of it is loaded.
// With `held` given, a cartridge entry whose held marker lies beside it
// (healed ahead, never asked for by a miss) goes there instead, unpublished.
int warm_load_with(OverlaySourceEmitter emit, const std::string& directory, int backend,
                   std::unordered_set<std::uint64_t>& tried, const WarmLoadImages& images,
                   const GbaOverlayCallbacks* callbacks, std::string* refused = nullptr,
                   std::unordered_map<std::uint64_t, HealProduct>* held = nullptr);

}  // namespace selfheal
