#pragma once
// The overlay cache on disk: where each backend's folder lies, how an entry
// is named after the guest bytes it was built from, and the checks that a
// folder or file must pass before anything in it is loaded.
#include <cstdint>
#include <string>

// Cache root of this cartridge, and the folder of the chosen backend below it.
extern std::string g_selfheal_cache_root;
extern std::string g_selfheal_cache_dir;

// "tcc" for backend 1, "gcc" for every other value.
const char* heal_backend_name(int backend);

// g_selfheal_cache_root/<backend word>/<platform>/<abi component>; neither
// checked nor created.
std::string selfheal_cache_dir(int backend);

namespace selfheal {

inline constexpr std::uint32_t kOverlayAbi = 6;
// Shared objects here: an entry's library is its 19-character name + ".so".
inline constexpr const char kOverlayLibrarySuffix[] = ".so";
inline constexpr std::size_t kEntryNameLength = 19;

// "abi6-ram3-" and the build id of the emitter and overlay headers: code
// from another emitter never meets this one's entries.
std::string cache_abi_component();

// The backend folder below any root.
std::string cache_dir_below(const std::string& root, int backend);

// "%08X_%08X_%c" of the PC, the CRC-32 of the guest bytes and 't' or 'a'.
std::string heal_entry_name(std::uint32_t pc, std::uint32_t crc, bool thumb);

// The marker beside the entries that a heal made ahead of any miss left for
// the cartridge's code at `pc`: "<dir>/%08X_%c.held". Such an entry is loaded
// at the start but runs only once a miss asks for that pc.
std::string held_marker_path(const std::string& dir, std::uint32_t pc, bool thumb);

struct ParsedEntry {
    std::uint32_t pc = 0;
    std::uint32_t crc = 0;
    bool thumb = false;
};
// True when `file_name` is exactly an entry name plus the library suffix.
bool parse_entry_library_name(const std::string& file_name, ParsedEntry& out);

// True for the files a compile or a key write makes under names of its own
// before renaming them to the entry's ("<entry>.<pid>.<n>.c",
// "<entry>.log.<pid>.<n>", "<entry>.so.tmp.<pid>.<n>", "<name>.<pid>.<n>.tmp"):
// what a program killed mid-compile leaves behind.
bool is_cache_temporary(const std::string& file_name);

// The cache root for a cartridge: CORVANTEL_HEAL_CACHE when it is set (an
// absolute path, used as the root folder itself), else `setting` (default
// "quenlo_cache") inside the user's cache folder; then the cartridge's SHA-1
// as one more folder. False with a reason when no root can be had.
bool resolve_cache_root(const std::string& setting, const std::string& rom_sha1, std::string& root, std::string& error);

// Makes the backend folder and every folder from the base down as needed
// and checks each one (owned by the user, no group or other write bit, no
// symbolic link). Nothing from a folder that fails is loaded or written.
bool prepare_cache_dir(const std::string& root, int backend, std::string& dir, std::string& error);

}  // namespace selfheal
