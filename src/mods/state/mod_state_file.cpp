// Writing and reading state.toml.
#include "mods/state/mod_state_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "diagnostics/file_replace/file_replace.h"
#include "host/session/mod_session_slots.h"
#include "platform/file_io.h"
#include "platform/process_info.h"

namespace fs = std::filesystem;
namespace platform = corvantel::platform;

namespace {

// Plain comparisons on char, free of the locale and of the range limits of std::isspace, so UTF-8
// bytes above 0x7F never count as space. '\r' matters: lines are split at '\n' alone, and trimming
// removes what CRLF leaves behind.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Narrows [b, e) from both ends; a text of nothing but space meets at b == e and gives "".
std::string trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && space(s[b])) ++b;
    while (e > b && space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// -1 marks a character that is no hex digit; mod_state_unquote turns it into a refusal.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Handles code points up to 0xFFFF, the most that four hex digits can give, so there is no
// four-byte form. 0xE9 takes the middle branch: 0xC0 | 3 and 0x80 | 0x29 give the bytes C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Cuts the comment: the first '#' outside a quoted stretch.
std::string strip_comment(const std::string& line) {
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Inside quotes a backslash takes the next character with it, so \" does not end the
        // stretch. In path = "a\"#b" # c the first '#' is still quoted and the cut falls at the
        // second.
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '#' && !quoted) {
            return line.substr(0, i);
        }
    }
    return line;
}

// A bare TOML key; everything else (dotted option ids among them, which a
// TOML reader would split into tables) is written quoted.
bool bare_key(const std::string& key) {
    // TOML has no empty bare key, so "" must be written quoted.
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
            return false;
    return true;
}

// "key = value" with a bare or a quoted key; false for a line without '='.
bool split_key(const std::string& line, std::string& key, std::string& value) {
    // A quoted key is measured to its closing quote first, so an '=' inside it does not split the
    // line.
    if (!line.empty() && line[0] == '"') {
        std::size_t i = 1;
        for (; i < line.size() && line[i] != '"'; ++i)
            if (line[i] == '\\') ++i;
        // Also catches a trailing backslash, whose skip carries i past the end of the line.
        if (i >= line.size()) return false;
        const std::string rest = trim(line.substr(i + 1));
        if (rest.empty() || rest[0] != '=') return false;
        // Both quotes go along, since mod_state_unquote insists on them.
        if (!mod_state_unquote(line.substr(0, i + 1), &key)) return false;
        value = trim(rest.substr(1));
        return true;
    }
    // The first '=' splits, so later ones stay in the value.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = trim(line.substr(0, eq));
    value = trim(line.substr(eq + 1));
    return true;
}

// The table that the current lines belong to; `values` is the sub-table of the feature read just
// before it.
enum class Section { none, package, feature, values, asset };

// Carries the position in the file from one line to the next and stores each value straight into
// the caller's map, so what was there before stays unless a line replaces it.
struct Reader {
    ModSelections& sel;
    Section section = Section::none;
    std::string package;  // the current ids; empty = none
    std::string entry;

    void header(Section s) {
        section = s;
        // [feature.values] continues the feature above it and needs its ids. Any other header
        // forgets them, or a table lacking its id lines would write into the previous table's
        // entry.
        if (s != Section::values) package.clear(), entry.clear();
    }

    void key_line(const std::string& key, const std::string& raw) {
        std::string text;
        // Decoded once for all sections; `enabled` alone looks at the raw text, because its value
        // is a bare true or false.
        const bool quoted = mod_state_unquote(raw, &text);
        switch (section) {
            case Section::none: return;
            case Section::package:
                if (!quoted) return;
                if (key == "id") {
                    package = text;
                    // The lookup alone creates the entry, so a package without a version line is
                    // kept too.
                    sel[package];
                } else if (key == "version" && !package.empty()) {
                    sel[package].version = text;
                }
                return;
            case Section::feature:
                if (key == "enabled") {
                    // Needs both ids from earlier lines of the table, and exactly the lower-case
                    // words; anything else leaves the feature without a choice.
                    if (package.empty() || entry.empty() || (raw != "true" && raw != "false")) return;
                    FeatureSelection& f = sel[package].features[entry];
                    f.enabled = raw == "true";
                    // The key's presence is what marks a choice, so `enabled = false` is
                    // remembered as a deliberate no.
                    f.explicit_choice = true;
                    return;
                }
                // The other feature keys are id lines, handled together with those of an asset.
                [[fallthrough]];
            case Section::asset:
                if (!quoted) return;
                if (key == "package_id") {
                    package = text;
                    sel[package];
                } else if (key == "id" && section == Section::feature) {
                    entry = text;
                    // Creates the feature even when neither a choice nor values follow, as the
                    // writer puts out such features too.
                    if (!package.empty()) sel[package].features[entry];
                } else if (key == "id" && !package.empty()) {
                    entry = text;
                    // Leaves a path already stored for this asset in place until a path line
                    // replaces it.
                    sel[package].assets.try_emplace(entry);
                } else if (key == "path" && section == Section::asset && !package.empty() && !entry.empty()) {
                    sel[package].assets[entry] = text;
                }
                return;
            case Section::values:
                // Values are text throughout: an unquoted one, such as speed = 3, is passed over.
                if (quoted && !package.empty() && !entry.empty()) sel[package].features[entry].values[key] = text;
                return;
        }
    }

    void line(const std::string& raw) {
        // The comment goes before the trim, so that the space in front of a '#' is trimmed too and
        // the header comparisons below can be exact.
        const std::string l = trim(strip_comment(raw));
        if (l.empty()) return;
        if (l == "[[package]]") return header(Section::package);
        if (l == "[[feature]]") return header(Section::feature);
        if (l == "[feature.values]") return header(Section::values);
        if (l == "[[asset]]") return header(Section::asset);
        std::string key, value;
        if (split_key(l, key, value)) key_line(key, value);
    }
};

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

}  // namespace

std::string mod_state_quote(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for negative values below 0x20;
        // they are copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04X", c);
                    out += esc;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

bool mod_state_unquote(const std::string& t, std::string* out) {
    // The length test refuses a lone '"', which would otherwise pass as both opening and closing
    // quote.
    if (t.size() < 2 || t.front() != '"' || t.back() != '"') return false;
    std::string v;
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        const char c = t[i];
        if (c != '\\') {
            v += c;
            continue;
        }
        if (i + 2 >= t.size()) return false;  // backslash right before the closing quote
        const char e = t[++i];
        switch (e) {
            case '"': v += '"'; break;
            case '\\': v += '\\'; break;
            case 'n': v += '\n'; break;
            case 'r': v += '\r'; break;
            case 't': v += '\t'; break;
            case 'u': {
                // The writer's escape of control bytes; any BMP code point outside surrogates.
                if (i + 4 > t.size() - 2) return false;
                std::uint32_t cp = 0;
                for (int k = 1; k <= 4; ++k) {
                    const int d = hex_value(t[i + k]);
                    if (d < 0) return false;
                    cp = cp << 4 | static_cast<std::uint32_t>(d);
                }
                // Surrogate halves have no valid UTF-8 form.
                if (cp >= 0xD800 && cp <= 0xDFFF) return false;
                append_utf8(v, cp);
                // Moves to the last digit; the loop's own step goes past it.
                i += 4;
                break;
            }
            // An escape the writer does not use, \b for one, refuses the whole text rather than
            // dropping a character.
            default: return false;
        }
    }
    // Reached only on success, so a refused text leaves *out untouched; a null `out` just checks
    // the form.
    if (out) *out = std::move(v);
    return true;
}

std::string mod_state_toml(const ModSelections& selections) {
    const auto kv = [](const std::string& key, const std::string& value) { return key + " = " + value + "\n"; };
    // Stands before the first header, where the reader is still in Section::none and passes over
    // it.
    std::string out = "format_version = 1\n";
    for (const auto& [id, p] : selections)
        out += "\n[[package]]\n" + kv("id", mod_state_quote(id)) + kv("version", mod_state_quote(p.version));
    for (const auto& [id, p] : selections)
        for (const auto& [feature, f] : p.features) {
            out += "\n[[feature]]\n" + kv("package_id", mod_state_quote(id)) + kv("id", mod_state_quote(feature));
            // Without a choice the key is left out, and reading the file back leaves
            // explicit_choice false.
            if (f.explicit_choice) out += kv("enabled", f.enabled ? "true" : "false");
            if (f.values.empty()) continue;
            // Must directly follow its own [[feature]], since the reader ties the values to the
            // last ids it saw.
            out += "\n[feature.values]\n";
            for (const auto& [option, value] : f.values)
                out += kv(bare_key(option) ? option : mod_state_quote(option), mod_state_quote(value));
        }
    for (const auto& [id, p] : selections)
        for (const auto& [asset, path] : p.assets) {
            // No file chosen yet: the asset is not written at all.
            if (path.empty()) continue;
            out += "\n[[asset]]\n" + kv("package_id", mod_state_quote(id)) + kv("id", mod_state_quote(asset)) +
                   kv("path", mod_state_quote(path));
        }
    return out;
}

void read_mod_state_toml(const std::string& text, ModSelections& selections) {
    Reader reader{selections, Section::none, {}, {}};
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // A last line without '\n' runs to the end of the text; `at` then becomes size + 1 and
        // ends the loop.
        if (end == std::string::npos) end = text.size();
        reader.line(text.substr(at, end - at));
        at = end + 1;
    }
}

bool load_mod_state_file(const std::string& mods_root, ModSelections& selections, std::string* error) {
    const std::string path = (fs::path(mods_root) / "state.toml").string();
    if (!platform::file_exists(path)) return true;
    std::vector<std::uint8_t> bytes;
    // Nothing has been parsed at this point, so a failed read leaves `selections` as it was.
    if (platform::read_file(path, bytes, corvantel::kModStateFileLimit) != platform::ReadStatus::ok)
        return fail(error, "cannot read mod state");
    read_mod_state_toml(std::string(bytes.begin(), bytes.end()), selections);
    return true;
}

bool mod_state_file_holds(const std::string& mods_root, const std::string& text, bool nothing_chosen) {
    const std::string path = (fs::path(mods_root) / "state.toml").string();
    if (!platform::file_exists(path)) return nothing_chosen;
    std::vector<std::uint8_t> bytes;
    // A file that cannot be read counts as different, not as an error.
    if (platform::read_file(path, bytes, corvantel::kModStateFileLimit) != platform::ReadStatus::ok) return false;
    return std::string(bytes.begin(), bytes.end()) == text;
}

bool publish_mod_state_file(const std::string& mods_root, const std::string& text, std::string* error) {
    std::error_code ec;
    fs::create_directories(mods_root, ec);  // a failure shows in the write below
    const fs::path root(mods_root);
    const std::string target = (root / "state.toml").string();
    // The process id keeps two running programs off each other's temporary file, and the shared
    // folder lets the replacement be a rename within one file system.
    const std::string temp = (root / ("state.toml." + std::to_string(platform::process_id()) + ".tmp")).string();
    // A stale file at the temporary name goes first; the new one is created
    // fresh, so a link planted there is never written through.
    platform::remove_file(temp);
    // The text must be completely written before the replacement below; both failure cases return
    // with the old state.toml still in place.
    switch (platform::write_new_file_synced(temp, text.data(), text.size(), platform::kDefaultFileMode)) {
        case platform::WriteStatus::ok: break;
        case platform::WriteStatus::write_failed: return fail(error, "cannot finish writing mod state " + target);
        default: return fail(error, "cannot write mod state " + target + " (is the folder writable?)");
    }
    std::string why;
    if (!corvantel::replace_file_with_backup(temp, target, &why))
        return fail(error, "cannot publish mod state: " + why);
    // The new file is already in place, so the outcome of this step does not change the result.
    platform::sync_parent_directory(target);
    return true;
}
