/*
 * Loads a session's settings from a small subset of TOML, the main file first and then its region
 * overlays. Each file is read whole, cut into lines, and each key is looked up in one rule table
 * whose entries write straight into the SessionConfig, so later lines and later files override
 * earlier ones. The main file must come first because it supplies the region and short name that
 * the overlay names are built from. A refused value stops the load with a message, and what was
 * applied before it stays in the configuration.
 */
#include "host/config/game_config.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/config/session_config.h"
#include "host/config/text_parse.h"
#include "platform/file_io.h"

namespace corvantel {
namespace {

namespace fs = std::filesystem;

// What a key's rule sees of the file being read.
struct LineContext {
    // The references alias the caller's objects, so a rule's effect is immediate and nothing is
    // rolled back if a later line fails. The context must not outlive the call that builds it.
    SessionConfig& config;
    std::string directory;  // of the file being read, for relative paths
    const std::string& path;
    std::string* region;  // null while reading an overlay
    std::string& error;
};

using KeyApply = bool (*)(LineContext& ctx, const std::string& value);
// One accepted setting. The rules are lambdas without captures, which convert to plain function
// pointers, so everything a rule needs has to come through the context.
struct KeyRule {
    std::string_view section;
    std::string_view key;
    KeyApply apply;  // false ends the read; ctx.error holds why
};

// Exact and case-sensitive: "True", "yes" and "on" all count as off.
bool is_on(const std::string& value) { return value == "true" || value == "1"; }

// An empty value keeps the path set earlier, so an overlay cannot erase one. Relative paths start
// at the directory of the file that holds them: "../a.bin" in /g/config/eu.toml means /g/a.bin.
void set_path(LineContext& ctx, std::string& field, const std::string& value) {
    if (!value.empty()) field = resolve_config_path(ctx.directory, value);
}

// The save memory names, case-insensitive; numbers are gba::SaveType values.
bool save_type_from_name(const std::string& value, std::uint32_t& out) {
    struct Name {
        std::string_view text;
        std::uint32_t type;
    };
    static constexpr Name kNames[] = {{"sram", 1}, {"flash512", 2}, {"flash1m", 3}, {"eeprom", 4}};
    // Both sides are compared in lower case, so "Flash1M" matches "flash1m" and gives 3. Names
    // added to the table must therefore be lower case.
    const std::string lower = ascii_lower(value);
    for (const Name& name : kNames) {
        if (lower == name.text) {
            out = name.type;
            return true;
        }
    }
    return false;
}

// strtoull with base 0 over the whole value. A minus sign or a number past
// 64 bits is refused rather than wrapped into a huge size.
bool parse_save_size(const std::string& value, std::uint64_t& out) {
    const std::string number = trim_whitespace(value);
    // strtoull accepts a minus sign and negates in unsigned arithmetic, so "-1" would otherwise
    // become the largest 64-bit number. The trimmed copy is there because strtoull skips leading
    // blanks before the sign.
    if (!number.empty() && number.front() == '-') return false;
    const char* begin = value.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    const unsigned long long size = std::strtoull(begin, &end, 0);
    // Refuses text without digits, trailing characters as in "512K", and overflow. "0x2000" passes
    // and gives 8192. out is written only after this check, so a refused value leaves the earlier
    // size alone.
    if (end == begin || end != begin + value.size() || errno == ERANGE) return false;
    out = size;
    return true;
}

// Looked up by section and key together, so "path" can mean three different things. Each pair
// appears once; with a duplicate, the lookup would stop at the first.
const KeyRule kKeyRules[] = {
    {"game", "short_name",
     [](LineContext& c, const std::string& v) {
         c.config.short_name = v;
         return true;
     }},
    {"game", "default_region",
     [](LineContext& c, const std::string& v) {
         if (c.region != nullptr) *c.region = v;  // overlays cannot chain further overlays
         return true;
     }},
    {"rom", "path",
     [](LineContext& c, const std::string& v) {
         set_path(c, c.config.rom_path, v);
         return true;
     }},
    {"rom", "sha1",
     [](LineContext& c, const std::string& v) {
         c.config.rom_sha1 = ascii_lower(v);
         return true;
     }},
    {"rom", "crc32",
     [](LineContext& c, const std::string& v) {
         c.config.rom_crc32 = parse_hex_u32(v.c_str(), v.size());
         return true;
     }},
    {"bios", "path",
     [](LineContext& c, const std::string& v) {
         set_path(c, c.config.bios_path, v);
         return true;
     }},
    {"bios", "sha1",
     [](LineContext& c, const std::string& v) {
         c.config.bios_sha1 = ascii_lower(v);
         return true;
     }},
    {"bios", "crc32",
     [](LineContext& c, const std::string& v) {
         c.config.bios_crc32 = parse_hex_u32(v.c_str(), v.size());
         return true;
     }},
    {"bios", "hle",
     [](LineContext& c, const std::string& v) {
         c.config.bios_hle = is_on(v);
         return true;
     }},
    {"bios", "hle_keep_intro",
     [](LineContext& c, const std::string& v) {
         c.config.bios_hle_keep_intro = is_on(v);
         return true;
     }},
    {"bios", "skip_intro",
     [](LineContext& c, const std::string& v) {
         c.config.bios_skip_intro = is_on(v) ? 1 : 0;
         return true;
     }},
    {"save", "path",
     [](LineContext& c, const std::string& v) {
         set_path(c, c.config.save_path, v);
         return true;
     }},
    {"save", "type",
     [](LineContext& c, const std::string& v) {
         // Empty means not given, so an overlay with a blank type leaves the main file's type
         // standing.
         if (v.empty()) return true;
         std::uint32_t type = 0;
         if (!save_type_from_name(v, type)) {
             c.error =
                 "invalid [save].type value \"" + v + "\" in " + c.path + " (expected sram|eeprom|flash512|flash1m)";
             return false;
         }
         c.config.save_type = type;
         // Set together with the type and only for an accepted name, so it tells a type chosen by
         // a file from the field's initial value.
         c.config.save_type_set = 1;
         return true;
     }},
    {"save", "size",
     [](LineContext& c, const std::string& v) {
         if (v.empty()) return true;
         if (!parse_save_size(v, c.config.save_size)) {
             c.error = "invalid [save].size value in " + c.path;
             return false;
         }
         return true;
     }},
    {"video", "screen",
     [](LineContext& c, const std::string& v) {
         c.config.screen = v;
         return true;
     }},
    {"video", "view_width",
     [](LineContext& c, const std::string& v) {
         std::int32_t width = 0;
         // A width that is not a number or is below 240 is passed over and the earlier width
         // stays, unlike internal_resolution, where a bad value ends the load.
         if (parse_int32(v, &width) && width >= 240) c.config.view_width = width;
         return true;
     }},
    {"video", "resize_view",
     [](LineContext& c, const std::string& v) {
         c.config.resize_view = is_on(v);
         return true;
     }},
    {"video", "sharp_filter",
     [](LineContext& c, const std::string& v) {
         c.config.sharp_filter = is_on(v);
         return true;
     }},
    {"video", "internal_resolution",
     [](LineContext& c, const std::string& v) {
         std::int32_t factor = 0;
         if (!parse_int32(v, &factor) || factor < 1 || factor > 64) {
             c.error = "video.internal_resolution must be from 1 through 64";
             return false;
         }
         c.config.internal_resolution = factor;
         return true;
     }},
    {"video", "affine_filter",
     [](LineContext& c, const std::string& v) {
         c.config.affine_filter = is_on(v);
         return true;
     }},
    {"video", "widescreen",
     [](LineContext& c, const std::string& v) {
         std::int32_t n = 0;
         // Writes the same field as view_width, so when a file holds both keys the later line
         // wins.
         if (parse_int32(v, &n)) widescreen_view_width(n, c.config.view_width);  // out of range: skipped
         return true;
     }},
    {"audio", "shadow",
     [](LineContext& c, const std::string& v) {
         c.config.audio_shadow = is_on(v);
         return true;
     }},
};

// The content before the first '#' outside double quotes (no escapes).
std::string_view strip_comment(std::string_view line) {
    // Quote state starts afresh on every line. In path = "a#b" # note the first # is kept and the
    // second starts the comment; after an unclosed quote, nothing is cut.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        else if (line[i] == '#' && !quoted) return line.substr(0, i);
    }
    return line;
}

std::string unquote_value(std::string value) {
    // The length check keeps a single quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Tested after the quotes are gone, so TBD with or without them reads as empty. What empty
    // means is up to each rule: paths keep their earlier value, while a SHA-1 is cleared.
    if (value == "TBD") value.clear();
    return value;
}

// One line of the subset. False when a key refused its value.
bool apply_line(std::string_view raw, std::string& section, LineContext& ctx) {
    const std::string line = trim_whitespace(strip_comment(raw));
    if (line.empty()) return true;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
        // The caller owns section, which is how a header stays in force for the lines after it.
        section = trim_whitespace(std::string_view(line).substr(1, line.size() - 2));
        return true;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return true;
    // Only the first = separates, so a value may itself contain one.
    const std::string key = trim_whitespace(std::string_view(line).substr(0, eq));
    const std::string value = unquote_value(trim_whitespace(std::string_view(line).substr(eq + 1)));
    for (const KeyRule& rule : kKeyRules) {
        if (rule.section == section && rule.key == key) return rule.apply(ctx, value);
    }
    // An unknown key or section is not an error; the line simply has no effect.
    return true;
}

// Found by its status; an undeterminable status counts as absent.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return st.type() != fs::file_type::not_found && st.type() != fs::file_type::none;
}

// Overlay names come from file content; one that would reach outside the
// config directory is not a file name and is not read.
bool plain_file_name(const std::string& name) {
    return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Names run from general to specific, and each one that exists is applied in this order. Region
// "eu" with short name "my_game" gives eu.toml, my_game_eu.toml and mygame_eu.toml, all in the
// config folder beside the main file.
std::vector<fs::path> overlay_candidates(const fs::path& directory, const std::string& region,
                                         const std::string& short_name) {
    std::vector<std::string> names{region + ".toml"};
    if (!short_name.empty()) names.push_back(short_name + "_" + region + ".toml");
    std::string squeezed;
    for (char c : short_name) {
        if (c != '_') squeezed.push_back(c);
    }
    // Added only when removing underscores changed the name; otherwise the same file would be
    // listed and applied twice.
    if (squeezed != short_name) names.push_back(squeezed + "_" + region + ".toml");

    std::vector<fs::path> out;
    for (const std::string& name : names) {
        if (plain_file_name(name)) out.push_back(directory / "config" / name);
    }
    return out;
}

}  // namespace

// An absolute value is returned untouched. A relative one is joined and tidied by text alone,
// without asking the file system, so the target need not exist.
std::string resolve_config_path(const std::string& directory, const std::string& value) {
    const fs::path p(value);
    if (p.is_absolute()) return value;
    return (fs::path(directory) / p).lexically_normal().string();
}

bool parse_game_config_file(const std::string& path, SessionConfig& config, std::string* region, std::string& error,
                            int* error_line) {
    // Zero means that no particular line is to blame, as when the file cannot be read; line
    // numbers start at 1.
    if (error_line != nullptr) *error_line = 0;
    std::vector<std::uint8_t> bytes;
    platform::ReadReport report;
    const platform::ReadStatus status = platform::read_file(path, bytes, kGameConfigFileLimit, &report);
    if (status == platform::ReadStatus::too_large) {
        error = "could not open config " + path + ": file too large (" + std::to_string(report.size) +
                " bytes, at most " + std::to_string(kGameConfigFileLimit) + ")";
        return false;
    }
    if (status != platform::ReadStatus::ok) {
        error = "could not open config " + path + ": " + report.reason;
        return false;
    }
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) absolute = fs::path(path);

    // The directory comes from the absolute path, so a bare "game.toml" still has a parent folder;
    // messages keep the path as the caller wrote it.
    LineContext ctx{config, absolute.lexically_normal().parent_path().string(), path, region, error};
    std::string section;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    int line_number = 0;
    while (start < text.size()) {
        ++line_number;
        std::size_t end = text.find('\n', start);
        // A last line without a newline ends at the end of the text; start then moves past the
        // size and the loop stops.
        if (end == std::string_view::npos) end = text.size();
        if (!apply_line(text.substr(start, end - start), section, ctx)) {
            if (error_line != nullptr) *error_line = line_number;
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Looks up one value without building a SessionConfig, using the same comment, quote and section
// handling as the full load. The last non-empty match wins, as it does for path keys. Overlays are
// not consulted, and value is untouched when the result is false.
bool read_game_config_value(const std::string& path, std::string_view section, std::string_view key,
                            std::string& value) {
    std::vector<std::uint8_t> bytes;
    if (platform::read_file(path, bytes, kGameConfigFileLimit) != platform::ReadStatus::ok) return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string current;
    bool found = false;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string line = trim_whitespace(strip_comment(text.substr(start, end - start)));
        // Advanced before the checks below, because each continue would otherwise return to the
        // same line forever.
        start = end + 1;
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            current = trim_whitespace(std::string_view(line).substr(1, line.size() - 2));
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || current != section) continue;
        if (trim_whitespace(std::string_view(line).substr(0, eq)) != key) continue;
        std::string v = unquote_value(trim_whitespace(std::string_view(line).substr(eq + 1)));
        // As the session's path keys: an empty value leaves the earlier one.
        if (v.empty()) continue;
        value = std::move(v);
        found = true;
    }
    return found;
}

bool load_game_config(SessionConfig& config, std::string& error, int* error_line) {
    if (error_line != nullptr) *error_line = 0;
    if (config.config_path.empty()) return true;
    const fs::path named(config.config_path);
    if (!path_exists(named)) {
        // Running without the default file is allowed; a named one must exist.
        if (config.config_path == "game.toml") return true;
        error = "config file does not exist: " + config.config_path;
        return false;
    }
    std::error_code ec;
    // Made absolute before its parent is taken, since the overlay folder is found from that
    // parent.
    fs::path main_file = fs::absolute(named, ec);
    if (ec) main_file = named;
    main_file = main_file.lexically_normal();

    std::string region;
    if (!parse_game_config_file(main_file.string(), config, &region, error, error_line)) return false;
    if (region.empty()) return true;

    // The list is built once, before any overlay is read, so an overlay that changes short_name
    // does not alter which files follow.
    for (const fs::path& candidate : overlay_candidates(main_file.parent_path(), region, config.short_name)) {
        if (!path_exists(candidate)) continue;
        // The null region makes a default_region in the overlay ineffective. On failure,
        // error_line counts within the overlay, not the main file.
        if (!parse_game_config_file(candidate.string(), config, nullptr, error, error_line)) return false;
    }
    return true;
}

}  // namespace corvantel
