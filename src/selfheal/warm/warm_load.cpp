#include "selfheal/warm/warm_load.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "armv4t/finder/function_finder.h"
#include "gba/digest/crc32.h"
#include "platform/private_files.h"
#include "selfheal/cache/overlay_key.h"
#include "selfheal/cache/selfheal_cache.h"

namespace selfheal {
namespace {

// The CRC-32 of one whole code image, taken at most once per warm load.
class ImageCrc {
public:
    std::uint32_t of(const std::uint8_t* code, std::size_t size) {
        if (!known_) crc_ = gba::crc32(code, size), known_ = true;
        return crc_;
    }

private:
    bool known_ = false;
    std::uint32_t crc_ = 0;
};

// The product of the library at `library` when its key file says that the
// finder and the emitter would make the same of this image: the same image,
// the same jump-table rule, the same bytes of the function.
bool load_by_key(const std::string& library, const HealJob& job, ImageCrc& image_crc,
                 const GbaOverlayCallbacks* callbacks, HealProduct& product) {
    OverlayKey key;
    if (!read_overlay_key(overlay_key_path(library), key)) return false;
    if (key.image_size != job.size || key.jump_tables != jump_table_detection_enabled() || key.end <= job.pc ||
        std::uint64_t{key.end} - job.base > job.size)
        return false;
    if (key.image_crc != image_crc.of(job.code, static_cast<std::size_t>(job.size))) return false;
    const std::uint8_t* body = job.code + (job.pc - job.base);
    if (gba::crc32(body, key.end - job.pc) != key.crc) return false;
    void* module = nullptr;
    void* fn = nullptr;
    std::string ignored;
    if (!heal_load_dll(library, job.pc, callbacks, &module, &fn, &ignored)) return false;
    product.pc = job.pc;
    product.thumb = job.thumb;
    product.crc = key.crc;
    product.end = key.end;
    product.module = module;
    product.fn = reinterpret_cast<HealedHostFunction>(fn);
    product.resume_points = std::move(key.resume_points);
    return true;
}

}  // namespace

int warm_load_with(OverlaySourceEmitter emit, const std::string& directory, int backend,
                   std::unordered_set<std::uint64_t>& tried, const WarmLoadImages& images,
                   const GbaOverlayCallbacks* callbacks, std::string* refused,
                   std::unordered_map<std::uint64_t, HealProduct>* held) {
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
    ImageCrc bios_crc, rom_crc;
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
        const std::string library = (directory.back() == '/' ? directory : directory + "/") + name;
        ImageCrc& image_crc = job.base == 0 ? bios_crc : rom_crc;
        if (!load_by_key(library, job, image_crc, callbacks, product)) {
            // The long way, which also leaves the key for the next start.
            const std::uint32_t crc = image_crc.of(job.code, static_cast<std::size_t>(job.size));
            HealCompileOptions options;
            options.image_crc = &crc;
            if (!heal_compile_with(emit, job, directory, callbacks, false, backend, &product, &ignored, options))
                continue;
        }
        const bool marked = held && job.base != 0 &&
                            std::filesystem::is_regular_file(
                                std::filesystem::symlink_status(held_marker_path(directory, job.pc, job.thumb != 0), ec));
        if (marked) (*held)[key] = std::move(product);
        else selfheal_publish(key, product);
        ++count;
    }
    return count;
}

}  // namespace selfheal
