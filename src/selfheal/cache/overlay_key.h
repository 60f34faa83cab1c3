#pragma once
// The key file beside a cached library of cartridge or BIOS code: what the
// finder and the emitter made of which image, so that a later start whose
// image is the same loads the library without running either again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace selfheal {

struct OverlayKey {
    std::uint64_t image_size = 0;
    std::uint32_t image_crc = 0;  // CRC-32 of the whole code image
    bool jump_tables = true;      // the finder sized jump tables
    std::uint32_t end = 0;        // the function's exclusive end
    std::uint32_t crc = 0;        // CRC-32 of its bytes [pc, end)
    std::vector<std::uint32_t> resume_points;
};

// The key file of the library at `library_path` (its suffix made ".key").
std::string overlay_key_path(const std::string& library_path);

// The text of a key file and its reading; parsing refuses anything else.
std::string overlay_key_text(const OverlayKey& key);
bool parse_overlay_key(const std::string& text, OverlayKey& out);

// Reads a key file that is the user's own (false when there is none, it is
// not private or it does not parse).
bool read_overlay_key(const std::string& path, OverlayKey& out);

// Writes it whole under a name of its own and renames it into place, mode
// 0600; false when that fails (the cache works without it).
bool write_overlay_key(const std::string& path, const OverlayKey& key);

// The cases of an overlay source's resume switch, ascending: where the
// compiled function can start inside.
std::vector<std::uint32_t> overlay_resume_points(const std::string& source);
// The constant pcs an overlay's source dispatches to (its direct calls and
// jumps out; not the fall-through past its end), ascending.
std::vector<std::uint32_t> overlay_dispatch_targets(const std::string& source);

}  // namespace selfheal
