/*
 * Decides where cached overlay libraries live and how their files are named, and reads those names
 * back. The directory is built as root, backend, platform tag and ABI component, with the
 * cartridge's SHA-1 as the last folder of a resolved root. resolve_cache_root comes first, and its
 * result goes to prepare_cache_dir, which creates the folders and returns the same path that
 * cache_dir_below computes. The name builders and parsers rely on the same fixed character
 * positions, so they have to change together.
 */
#include "selfheal/cache/selfheal_cache.h"

#include <cstdio>
#include <cstdlib>

#include "platform/file_io.h"
#include "platform/private_files.h"
#include "quenlo/overlay_build_id.h"

std::string g_selfheal_cache_root;
std::string g_selfheal_cache_dir;

// 1 is tcc and every other number gcc. The name is also a folder in the cache path, so the two
// backends never share a directory.
const char* heal_backend_name(int backend) { return backend == 1 ? "tcc" : "gcc"; }

std::string selfheal_cache_dir(int backend) { return selfheal::cache_dir_below(g_selfheal_cache_root, backend); }

namespace selfheal {
namespace {

// An empty `a` adds no slash, so the result stays relative instead of starting at the file system
// root.
std::string join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    return a + (a.back() == '/' ? "" : "/") + b;
}

// The caller must make sure that eight characters follow `at`. Lower case is refused, matching the
// %08X of the name builders, and `out` may hold a partial value on failure.
bool hex8(const std::string& s, std::size_t at, std::uint32_t& out) {
    out = 0;
    for (std::size_t i = at; i < at + 8; ++i) {
        const char c = s[i];
        std::uint32_t digit;
        if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else return false;
        out = (out << 4) | digit;
    }
    return true;
}

// Accepting lower case alone gives a cartridge one spelling and so one folder. The test also keeps
// slashes and dots out of the path.
bool sha1_text(const std::string& s) {
    if (s.size() != 40) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

}  // namespace

// A change of the ABI number or the build id leads to another folder, so libraries built under the
// old values are not found there.
std::string cache_abi_component() { return "abi" + std::to_string(kOverlayAbi) + "-ram3-" + kOverlayBuildId; }

std::string cache_dir_below(const std::string& root, int backend) {
    return join(join(join(root, heal_backend_name(backend)), corvantel::platform::platform_tag()),
                cache_abi_component());
}

// The name holds no CRC, as in "08000134_t.held", so one marker covers an address and mode
// whatever bytes are there.
std::string held_marker_path(const std::string& dir, std::uint32_t pc, bool thumb) {
    char name[24];
    std::snprintf(name, sizeof name, "%08X_%c.held", static_cast<unsigned>(pc), thumb ? 't' : 'a');
    return (dir.empty() || dir.back() == '/' ? dir : dir + "/") + name;
}

std::string heal_entry_name(std::uint32_t pc, std::uint32_t crc, bool thumb) {
    char name[32];
    // Gives 19 characters, such as "08000134_89ABCDEF_t": underscores at 8 and 17 and the mode at
    // 18, where parse_entry_library_name looks for them.
    std::snprintf(name, sizeof name, "%08X_%08X_%c", static_cast<unsigned>(pc), static_cast<unsigned>(crc),
                  thumb ? 't' : 'a');
    return name;
}

bool parse_entry_library_name(const std::string& file_name, ParsedEntry& out) {
    const std::string suffix = kOverlayLibrarySuffix;
    // The exact length is checked first, so the fixed positions read below exist.
    if (file_name.size() != kEntryNameLength + suffix.size()) return false;
    if (file_name.compare(kEntryNameLength, suffix.size(), suffix) != 0) return false;
    if (file_name[8] != '_' || file_name[17] != '_') return false;
    const char mode = file_name[18];
    if (mode != 't' && mode != 'a') return false;
    ParsedEntry e;
    if (!hex8(file_name, 0, e.pc) || !hex8(file_name, 9, e.crc)) return false;
    e.thumb = mode == 't';
    out = e;
    return true;
}

namespace {

// ".<digits>.<digits>" exactly.
bool process_counter(const std::string& s) {
    std::size_t at = 0;
    for (int part = 0; part < 2; ++part) {
        if (at >= s.size() || s[at] != '.') return false;
        const std::size_t start = ++at;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
        if (at == start) return false;
    }
    return at == s.size();
}

}  // namespace

bool is_cache_temporary(const std::string& file_name) {
    if (corvantel::platform::is_numbered_temporary(file_name)) return true;
    ParsedEntry entry;
    // Puts the library suffix behind the leading part so that the entry parser can check it.
    if (file_name.size() <= kEntryNameLength ||
        !parse_entry_library_name(file_name.substr(0, kEntryNameLength) + kOverlayLibrarySuffix, entry))
        return false;
    const std::string rest = file_name.substr(kEntryNameLength);
    // After the entry name this accepts ".log.4711.3" or the library suffix with ".tmp.4711.3";
    // the return below accepts ".4711.3.c".
    for (const std::string& tag : {std::string(".log"), std::string(kOverlayLibrarySuffix) + ".tmp"})
        if (rest.rfind(tag, 0) == 0 && process_counter(rest.substr(tag.size()))) return true;
    return rest.size() > 2 && rest.compare(rest.size() - 2, 2, ".c") == 0 &&
           process_counter(rest.substr(0, rest.size() - 2));
}

bool resolve_cache_root(const std::string& setting, const std::string& rom_sha1, std::string& root,
                        std::string& error) {
    // Checked before either branch because both append the id to the path.
    if (!sha1_text(rom_sha1)) {
        error = "cartridge id \"" + rom_sha1 + "\" is no SHA-1";
        return false;
    }
    // A non-empty variable wins over `setting`, which is then not looked at; an empty one counts
    // as unset.
    const char* forced = std::getenv("CORVANTEL_HEAL_CACHE");
    if (forced && *forced) {
        // A relative root would put code that runs wherever the program was
        // started from.
        if (forced[0] != '/') {
            error = "CORVANTEL_HEAL_CACHE must be an absolute path, not \"" + std::string(forced) + "\"";
            return false;
        }
        root = join(forced, rom_sha1);
        return true;
    }
    const std::string name = setting.empty() ? "quenlo_cache" : setting;
    // Refuses ".." anywhere in the name, so even "a..b" fails.
    if (name[0] == '/' || name.find("..") != std::string::npos) {
        error = "cache setting \"" + name + "\" must be a plain folder name";
        return false;
    }
    std::string base;
    if (!corvantel::platform::user_cache_base(base, error)) return false;
    root = join(join(base, name), rom_sha1);
    return true;
}

bool prepare_cache_dir(const std::string& root, int backend, std::string& dir, std::string& error) {
    // The top folder that this program owns: the user's cache folder when
    // the root lies in it, else the root given by CORVANTEL_HEAL_CACHE.
    std::string base;
    std::string ignored;
    std::string top = root.substr(0, root.find_last_of('/'));
    // The added slash keeps a base "/c/cache" from matching a root in "/c/cache2". Finding no user
    // folder is no error here, since a forced root does not need one.
    if (corvantel::platform::user_cache_base(base, ignored) && root.rfind(base + "/", 0) == 0) top = base;
    // A root directly below "/" leaves `top` empty; "/" then takes the slash and `below` starts
    // with the folder name.
    if (top.empty()) top = "/";
    std::string below = root.substr(top.size());
    // These components must match cache_dir_below in spelling and order, or the folder returned
    // would not be the one created.
    below += std::string("/") + heal_backend_name(backend) + "/" + corvantel::platform::platform_tag() + "/" +
             cache_abi_component();
    // Every folder of the root's parent must exist; the user's cache folder
    // itself is made when it is missing.
    if (!corvantel::platform::ensure_private_directory_tree(top, below, error)) return false;
    dir = cache_dir_below(root, backend);
    return true;
}

}  // namespace selfheal
