#include "selfheal/warm/warm_load.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/private_files.h"
#include "selfheal/cache/selfheal_cache.h"

namespace selfheal {

int warm_load_with(OverlaySourceEmitter emit, const std::string& directory, int backend,
                   std::unordered_set<std::uint64_t>& tried, const WarmLoadImages& images,
                   const GbaOverlayCallbacks* callbacks, std::string* refused) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(directory, ec))) return 0;
    std::string why;
    if (!corvantel::platform::ensure_private_directory(directory, why)) {
        if (refused) *refused = why;
        return 0;
    }
    std::vector<std::string> names;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        // Links are never followed: only the user's own files are code to run.
        if (it->symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
        names.push_back(it->path().filename().string());
    }
    // The same order on every start, whatever the listing gives.
    std::sort(names.begin(), names.end());
    int count = 0;
    for (const std::string& name : names) {
        ParsedEntry entry;
        if (!parse_entry_library_name(name, entry)) continue;
        const std::uint64_t key = heal_key(entry.pc, entry.thumb);
        if (!tried.insert(key).second) continue;
        HealJob job;
        job.pc = entry.pc;
        job.thumb = entry.thumb ? 1 : 0;
        if (entry.pc <= 0x3FFF) {
            if (!images.bios || images.bios_size == 0) continue;
            job.code = images.bios;
            job.size = images.bios_size;
            job.base = 0;
        } else {
            if (!images.rom || images.rom_size == 0 || entry.pc < 0x08000000u ||
                entry.pc - 0x08000000u >= images.rom_size)
                continue;
            job.code = images.rom;
            job.size = images.rom_size;
            job.base = 0x08000000u;
        }
        HealProduct product;
        std::string ignored;
        if (!heal_compile_with(emit, job, directory, callbacks, false, backend, &product, &ignored)) continue;
        HealedFunction& f = g_healed_functions[key];
        f = HealedFunction{};
        f.pc = product.pc;
        f.thumb = product.thumb;
        f.fn = product.fn;
        f.module = product.module;
        f.crc = product.crc;
        f.end = product.end;
        ++count;
    }
    return count;
}

}  // namespace selfheal
