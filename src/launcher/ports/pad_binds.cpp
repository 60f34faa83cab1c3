/*
 * Holds controller bindings in memory, one store per spec, and mirrors them to an ini-style text
 * file. Public calls reach their data through pad_binds_store_get, which parses the file on first
 * use or when the path changes and otherwise answers from memory. Edits other than deletion go
 * through profile_for_change, which finds or creates the pad's profile; the caller alters it and
 * write_store then rebuilds the whole file. Changes made to the file by something else stay unseen
 * until pad_binds_reload, and the next write replaces them within the store's own sections.
 */
#include "launcher/ports/pad_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/ports/port_text.h"
#include "launcher/records/launcher_files.h"
#include "platform/file_io.h"

namespace corvantel {
namespace {

// Slots are claimed in store_for and freed only by pad_binds_reset_stores. Pointers into them stay
// valid as addresses, but loading another path for the same spec overwrites the contents.
PadBindStore g_stores[VUI_PAD_MAX_STORES];

std::int32_t clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Caps the count at the 24 rows of the mapping arrays: a spec claiming 30 keys uses its first 24,
// and a negative count gives empty loops.
int key_count(const PadBindSpec* spec) { return std::min(std::max(spec->key_count, 0), kPadKeysMax); }

// Turns a missing table or a null entry into "", so callers can compare and copy without a null
// test.
const char* default_of(const PadBindSpec* spec, int key) {
    return spec->default_values && spec->default_values[key] ? spec->default_values[key] : "";
}

// N is deduced from the array itself, so the copy is bounded by the field's real size; a plain
// char pointer does not compile here.
template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
    launcher_copy_text(field, N, text.c_str());
}

// Clears all 24 rows first, so rows past the spec's own count are empty instead of holding old
// text.
void fill_defaults(const PadBindSpec* spec, char (*values)[48]) {
    for (int k = 0; k < kPadKeysMax; ++k) values[k][0] = '\0';
    for (int k = 0; k < key_count(spec); ++k) launcher_copy_text(values[k], 48, default_of(spec, k));
}

// Stores one parsed line, ignoring key names the spec does not list. Only the text before the
// first comma survives, so "dpup, a" is kept as "dpup". The words "none" and "disabled" become an
// empty string, which is how an unbound key is held in memory.
void mapping_set(const PadBindSpec* spec, char (*values)[48], const std::string& key, const std::string& value) {
    const std::string name = port_lower(key, 31);
    for (int k = 0; k < key_count(spec); ++k) {
        if (name != spec->key_names[k]) continue;
        std::string v = value.substr(0, 47);
        const std::size_t comma = v.find(',');
        if (comma != std::string::npos) v.resize(comma);
        v = port_lower(port_trim(v), 47);
        if (v == "none" || v == "disabled") v.clear();
        launcher_copy_text(values[k], 48, v.c_str());
        return;
    }
}

// The comparison is exact. Keys read from the file have been through port_lower, so a caller's key
// needs the same lowercase form to match.
PadProfile* find(PadBindStore* s, const char* pad_key) {
    for (PadProfile& p : s->profiles)
        if (p.used && std::strcmp(p.pad_key, pad_key) == 0) return &p;
    return nullptr;
}

// Takes the first free slot for an unknown pad, and returns null once all 16 are used, so callers
// must test the result.
PadProfile* find_or_add(PadBindStore* s, const char* pad_key) {
    if (PadProfile* p = find(s, pad_key)) return p;
    for (PadProfile& p : s->profiles) {
        if (p.used) continue;
        p = PadProfile{};
        p.used = 1;
        p.deadzone = s->spec->default_deadzone;
        launcher_copy_text(p.pad_key, sizeof(p.pad_key), pad_key);
        fill_defaults(s->spec, p.mapping);
        // A new profile starts from the shared mapping; where that is empty, the spec default set
        // just above remains.
        for (int k = 0; k < key_count(s->spec); ++k)
            if (s->mapping[k][0]) std::memcpy(p.mapping[k], s->mapping[k], 48);
        return &p;
    }
    return nullptr;
}

// Looks for two keys sharing one source within the spec's repair range. With defaults dpup and
// dpdown, finding both keys on "dpdown" puts the first back to "dpup". A deliberate swap is left
// alone, because then neither key still holds its own default.
bool repair_duplicates(const PadBindSpec* spec, char (*values)[48]) {
    const int first = std::max(spec->repair_first, 0);
    const int end = std::min({key_count(spec), kPadKeysMax, first + spec->repair_count});
    bool changed = false;
    for (int k = first; k < end; ++k) {
        const char* own = default_of(spec, k);
        // Unbound keys and keys on their own default are never the ones to change.
        if (!values[k][0] || std::strcmp(values[k], own) == 0) continue;
        for (int o = first; o < end; ++o) {
            if (o == k) continue;
            const char* theirs = default_of(spec, o);
            if (std::strcmp(values[k], theirs) == 0 && std::strcmp(values[o], theirs) == 0) {
                launcher_copy_text(values[k], 48, own);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// Fills the store from the file; false when there is no file. `marked` says
// whether a line begins with one of the layout's format markers.
bool read_store(PadBindStore* s, bool& marked) {
    const PadBindSpec* spec = s->spec;
    fill_defaults(spec, s->mapping);
    // Profiles of the previously loaded path must go before parsing, or they would mix with this
    // file's and be written into it.
    for (PadProfile& p : s->profiles) p = PadProfile{};
    marked = false;
    std::vector<std::string> lines;
    if (!port_read_lines(s->path, 255, lines)) return false;
    enum class Section { other, mapping, profile, gamepads } section = Section::other;
    std::string profile_key;
    for (const std::string& raw : lines) {
        const std::string line = port_trim(raw);
        // Runs before the comment and section checks, so a marker counts on whichever line it
        // starts.
        for (const char* const* m = spec->format_markers; m && *m; ++m)
            if (line.compare(0, std::strlen(*m), *m) == 0) marked = true;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // For "[mapping.abc]" the bracket is at 12, so 11 characters from position 1 give
            // "mapping.abc". Without a closing bracket the rest of the line is the name.
            const std::size_t close = line.find(']');
            const std::string name =
                port_lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), 95);
            section = Section::other;
            if (name == "mapping") {
                section = Section::mapping;
            } else if (name == "gamepads") {
                section = Section::gamepads;
            } else if (name.compare(0, 8, "mapping.") == 0 && name.size() > 8) {
                section = Section::profile;
                // Skips the 8 characters of "mapping." and keeps at most 39, which with the
                // terminator fills pad_key.
                profile_key = name.substr(8, 39);
                // Creating the profile here copies the shared mapping as read so far; [mapping]
                // lines further down do not reach it.
                find_or_add(s, profile_key.c_str());
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = port_trim_right(line.substr(0, eq));
        const std::string value = port_trim(line.substr(eq + 1));
        if (section == Section::mapping) {
            mapping_set(spec, s->mapping, key, value);
        } else if (section == Section::profile) {
            PadProfile* p = find(s, profile_key.c_str());
            if (!p) continue;
            const std::string lower = port_lower(key, 31);
            if (lower == "deadzone")
                p->deadzone = clamp(static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10)), 0, 100);
            else if (lower == "name_custom") p->name_custom = std::strtol(value.c_str(), nullptr, 10) != 0 ? 1 : 0;
            else if (lower == "name") {
                // Fills only an empty name while [gamepads] below overwrites, so a non-empty
                // [gamepads] name wins whichever section comes first.
                if (!p->custom_name[0]) put(p->custom_name, value.substr(0, 63));
            } else mapping_set(spec, p->mapping, key, value);
        } else if (section == Section::gamepads) {
            const std::string pad = port_lower(key, 39);
            if (PadProfile* p = find_or_add(s, pad.c_str())) put(p->custom_name, value.substr(0, 63));
        }
    }
    return true;
}

// Rebuilds the file as the kept foreign lines, then [gamepads], [mapping] and one section per used
// profile. Comments and unknown keys inside the store's own sections are not carried over.
void write_store(PadBindStore* s) {
    const PadBindSpec* spec = s->spec;
    int width = spec->key_column_width;
    // The floor of 11 is the length of "name_custom", so that key lines up even when the spec's
    // names are shorter.
    if (width <= 0) {
        width = 11;
        for (int k = 0; k < key_count(spec); ++k)
            width = std::max(width, static_cast<int>(std::strlen(spec->key_names[k])));
    }
    // Keep everything of the old file but the store's own sections.
    std::string out;
    std::string old_text;
    // On false nothing is written, and the change lives only in memory.
    if (!port_file_keepable(s->path, old_text)) return;
    std::vector<std::string> lines;
    if (port_read_lines(s->path, 1u << 20, lines)) {
        // Starts false so that lines above the first section are kept. Each section header sets it
        // again, and the header line itself is kept or dropped with its section.
        bool own = false;
        for (const std::string& line : lines) {
            std::string text = line;
            if (!text.empty() && text.back() == '\r') text.pop_back();
            if (text.empty()) continue;
            std::size_t at = text.find_first_not_of(" \t");
            if (at != std::string::npos && text[at] == '[') {
                const std::size_t close = text.find(']', at);
                const std::string name = port_lower(
                    text.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1), 1024);
                own = name == "mapping" || name == "gamepads" || name.compare(0, 8, "mapping.") == 0;
            }
            if (!own) out += text + "\n";
        }
    }
    // The header text goes in only when no foreign line was kept, so repeated writes do not stack
    // copies of it.
    if (out.empty() && spec->header_text) out = spec->header_text;
    char line[160];
    auto key_lines = [&](const char(*values)[48]) {
        for (int k = 0; k < key_count(spec); ++k) {
            // An empty value is written as "none", which mapping_set turns back into empty on the
            // next read.
            std::snprintf(line, sizeof(line), "%-*s = %s\n", width, spec->key_names[k],
                          values[k][0] ? values[k] : "none");
            out += line;
        }
    };
    bool named = false;
    for (const PadProfile& p : s->profiles) named = named || (p.used && p.custom_name[0]);
    if (named) {
        out += "[gamepads]\n";
        for (const PadProfile& p : s->profiles)
            if (p.used && p.custom_name[0]) out += std::string(p.pad_key) + " = " + p.custom_name + "\n";
        out += "\n";
    }
    out += "[mapping]\n";
    key_lines(s->mapping);
    out += "\n";
    for (const PadProfile& p : s->profiles) {
        if (!p.used) continue;
        out += std::string("[mapping.") + p.pad_key + "]\n";
        std::snprintf(line, sizeof(line), "%-*s = %d\n", width, "deadzone", clamp(p.deadzone, 0, 100));
        out += line;
        std::snprintf(line, sizeof(line), "%-*s = %d\n", width, "name_custom", p.name_custom ? 1 : 0);
        out += line;
        key_lines(p.mapping);
        out += "\n";
    }
    port_write_text(s->path, out);
}

// Matches by address, not by content, so a spec must outlive its store and be passed as the same
// object each time. Two equal copies would take two of the four slots.
PadBindStore* store_for(const PadBindSpec* spec) {
    for (PadBindStore& s : g_stores)
        if (s.spec == spec) return &s;
    for (PadBindStore& s : g_stores) {
        if (s.spec) continue;
        s = PadBindStore{};
        s.spec = spec;
        return &s;
    }
    std::fprintf(stderr, "[pad_binds] no free store for spec %p \xE2\x80\x94 raise VUI_PAD_MAX_STORES\n",
                 static_cast<const void*>(spec));
    return nullptr;
}

// Returns null for an unusable store, a null or empty pad key, or a full profile table; callers
// then leave without writing. The store comes back through s for the later write_store.
PadProfile* profile_for_change(const PadBindSpec* spec, const char* path, const char* pad_key, PadBindStore*& s) {
    s = pad_binds_store_get(spec, path);
    if (!s || !pad_key || !*pad_key) return nullptr;
    return find_or_add(s, pad_key);
}

}  // namespace

// Loads on demand, and may write as well: a missing file, a repaired duplicate or absent format
// markers cause a rewrite at once, even when the caller only wanted to read.
PadBindStore* pad_binds_store_get(const PadBindSpec* spec, const char* path) {
    if (!spec || spec->key_count < 0) return nullptr;
    PadBindStore* s = store_for(spec);
    if (!s) return nullptr;
    // A null path never matches here, so such calls read input.ini again each time.
    if (s->loaded && path && std::strcmp(path, s->path) == 0) return s;
    // Must precede read_store and write_store, which both take the path from the store.
    launcher_copy_text(s->path, sizeof(s->path), path ? path : "input.ini");
    bool marked = false;
    const bool existed = read_store(s, marked);
    bool repaired = repair_duplicates(spec, s->mapping);
    for (PadProfile& p : s->profiles)
        if (p.used) repaired = repair_duplicates(spec, p.mapping) || repaired;
    // Applies only to specs that have markers; with a null list the file is never judged by its
    // format.
    const bool unmarked = spec->format_markers && spec->format_markers[0] && !marked;
    if (!existed || repaired || unmarked) write_store(s);
    // Set even if no file was found, so later calls use the defaults in memory instead of trying
    // the disk again.
    s->loaded = 1;
    return s;
}

// Clearing the flag defeats the same-path shortcut in pad_binds_store_get and forces a fresh
// parse.
void pad_binds_reload(const PadBindSpec* spec, const char* path) {
    PadBindStore* s = store_for(spec);
    if (!s) return;
    s->loaded = 0;
    pad_binds_store_get(spec, path);
}

// Looks in the pad's profile, then the shared mapping, then the spec default, taking the first
// non-empty text. The buffer is preset to "(unbound)", which stays when the store or key is
// invalid or all three are empty.
void pad_binds_binding_text(const PadBindSpec* spec, const char* path, const char* pad_key, std::int32_t key,
                            char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    launcher_copy_text(buffer, size, "(unbound)");
    PadBindStore* s = pad_binds_store_get(spec, path);
    if (!s || key < 0 || key >= key_count(spec)) return;
    const PadProfile* p = pad_key ? find(s, pad_key) : nullptr;
    const char* text = p && p->mapping[key][0] ? p->mapping[key] : s->mapping[key];
    if (!text[0]) text = default_of(spec, key);
    if (text[0]) launcher_copy_text(buffer, size, text);
}

// Stores the SDL name of the source. An axis gets a sign, so left Y with direction -1 becomes
// "lefty-", and direction 0 counts as "+". Kinds other than 1 and 2 leave the value empty, which
// clears the binding.
void pad_binds_binding_set(const PadBindSpec* spec, const char* path, const char* pad_key, std::int32_t key,
                           std::int32_t kind, std::int32_t code, std::int32_t direction) {
    PadBindStore* s = nullptr;
    PadProfile* p = profile_for_change(spec, path, pad_key, s);
    if (!p || key < 0 || key >= key_count(spec)) return;
    std::string value;
    if (kind == 1) {
        const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code));
        value = name ? name : "";
    } else if (kind == 2) {
        const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code));
        value = std::string(name ? name : "axis") + (direction >= 0 ? "+" : "-");
    }
    launcher_copy_text(p->mapping[key], 48, value.c_str());
    write_store(s);
}

// Goes back to the spec's defaults, not the shared mapping; the pad's name and deadzone are kept.
void pad_binds_profile_reset(const PadBindSpec* spec, const char* path, const char* pad_key) {
    PadBindStore* s = nullptr;
    PadProfile* p = profile_for_change(spec, path, pad_key, s);
    if (!p) return;
    fill_defaults(spec, p->mapping);
    write_store(s);
}

// Takes over a reported name without overriding a chosen one: a profile with name_custom set and a
// name present keeps it, and "Gamepad" is ignored. A negative deadzone leaves the old value.
void pad_binds_profile_rename(const PadBindSpec* spec, const char* path, const char* pad_key, const char* name,
                              std::int32_t deadzone) {
    PadBindStore* s = nullptr;
    PadProfile* p = profile_for_change(spec, path, pad_key, s);
    if (!p) return;
    if (name && *name && std::strcmp(name, "Gamepad") != 0 && (!p->name_custom || !p->custom_name[0]))
        launcher_copy_text(p->custom_name, sizeof(p->custom_name), name);
    if (deadzone >= 0) p->deadzone = std::min(deadzone, 100);
    write_store(s);
}

// Unlike the rename, this replaces an existing custom name, and a negative deadzone selects the
// spec's default. An empty name keeps the old one.
void pad_binds_profile_save(const PadBindSpec* spec, const char* path, const char* pad_key, const char* name,
                            std::int32_t name_custom, std::int32_t deadzone) {
    PadBindStore* s = nullptr;
    PadProfile* p = profile_for_change(spec, path, pad_key, s);
    if (!p) return;
    if (name && *name) launcher_copy_text(p->custom_name, sizeof(p->custom_name), name);
    p->name_custom = name_custom != 0 ? 1 : 0;
    p->deadzone = clamp(deadzone < 0 ? spec->default_deadzone : deadzone, 0, 100);
    write_store(s);
}

// Setting name_custom makes later pad_binds_profile_rename calls leave this name alone.
void pad_binds_profile_set_name(const PadBindSpec* spec, const char* path, const char* pad_key, const char* name) {
    if (!name || !*name) return;
    PadBindStore* s = nullptr;
    PadProfile* p = profile_for_change(spec, path, pad_key, s);
    if (!p) return;
    launcher_copy_text(p->custom_name, sizeof(p->custom_name), name);
    p->name_custom = 1;
    write_store(s);
}

// Uses find rather than profile_for_change, so deleting an unknown pad neither creates a profile
// nor writes the file.
void pad_binds_profile_delete(const PadBindSpec* spec, const char* path, const char* pad_key) {
    PadBindStore* s = pad_binds_store_get(spec, path);
    if (!s || !pad_key || !*pad_key) return;
    PadProfile* p = find(s, pad_key);
    if (!p) return;
    *p = PadProfile{};
    write_store(s);
}

std::int32_t pad_binds_profile_count(const PadBindSpec* spec, const char* path) {
    PadBindStore* s = pad_binds_store_get(spec, path);
    if (!s) return 0;
    std::int32_t n = 0;
    for (const PadProfile& p : s->profiles) n += p.used ? 1 : 0;
    return n;
}

// Returns 1 and fills the buffers, or 0 past the end. The index counts used slots only, so indexes
// shift after a deletion.
std::int32_t pad_binds_profile_at(const PadBindSpec* spec, const char* path, std::int32_t index, char* key,
                                  std::size_t key_size, char* name, std::size_t name_size) {
    PadBindStore* s = pad_binds_store_get(spec, path);
    if (!s || index < 0) return 0;
    for (const PadProfile& p : s->profiles) {
        // The decrement runs only for used slots: index 2 passes over two of them and stops at the
        // third.
        if (!p.used || index-- > 0) continue;
        if (key && key_size) launcher_copy_text(key, key_size, p.pad_key);
        if (name && name_size) {
            std::string shown = "Controller";
            const std::size_t len = std::strlen(p.pad_key);
            // Pads without a useful name show the last 8 characters of their key, so two of them
            // can be told apart.
            if (p.custom_name[0] && std::strcmp(p.custom_name, "Gamepad") != 0) shown = p.custom_name;
            else if (len >= 8) shown = std::string("Controller \xE2\x80\xA6") + (p.pad_key + len - 8);
            launcher_copy_text(name, name_size, shown.c_str());
        }
        return 1;
    }
    return 0;
}

// Gives the stored name as it is, without the fallback text of pad_binds_profile_at; an unknown
// pad gives an empty string.
void pad_binds_profile_custom_name(const PadBindSpec* spec, const char* path, const char* pad_key, char* buffer,
                                   std::size_t size) {
    if (!buffer || size == 0) return;
    buffer[0] = '\0';
    PadBindStore* s = pad_binds_store_get(spec, path);
    const PadProfile* p = s && pad_key ? find(s, pad_key) : nullptr;
    if (p) launcher_copy_text(buffer, size, p->custom_name);
}

std::int32_t pad_binds_profile_name_custom(const PadBindSpec* spec, const char* path, const char* pad_key) {
    PadBindStore* s = pad_binds_store_get(spec, path);
    const PadProfile* p = s && pad_key ? find(s, pad_key) : nullptr;
    return p ? p->name_custom : 0;
}

// A pad without a profile gets the spec's default, and asking does not create one.
std::int32_t pad_binds_profile_deadzone(const PadBindSpec* spec, const char* path, const char* pad_key) {
    PadBindStore* s = pad_binds_store_get(spec, path);
    if (!s) return spec ? spec->default_deadzone : 0;
    const PadProfile* p = pad_key ? find(s, pad_key) : nullptr;
    return p ? clamp(p->deadzone, 0, 100) : spec->default_deadzone;
}

// Frees the slots without writing; the next access claims one again and reads its file.
void pad_binds_reset_stores() {
    for (PadBindStore& s : g_stores) s = PadBindStore{};
}

}  // namespace corvantel
