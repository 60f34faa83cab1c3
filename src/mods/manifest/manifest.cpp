/*
 * Turns manifest text into a ModPackage in two stages. First each physical line loses its comment
 * and either opens a section, which in most cases appends an empty record, or sets one field on
 * the newest record of the open section. Then finish checks what a single line cannot show:
 * missing fields, duplicates and references between records. The open section and a pending
 * plug-in claim are the only state carried from line to line, so lines must arrive in file order
 * and finish must come last. The first failure ends the reading with one message.
 */
#include "mods/manifest/manifest.h"

#include <limits>
#include <vector>

#include "platform/file_io.h"

namespace {

// Upper-case digits are refused, so a digest has exactly one accepted spelling.
bool is_lower_hex40(const std::string& text) {
    if (text.size() != 40) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Takes 1 to 16 ASCII letters or digits and no dot: "bin" passes, ".bin" does not.
bool is_extension(const std::string& text) {
    if (text.empty() || text.size() > 16) return false;
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) return false;
    }
    return true;
}

}  // namespace

// Decodes one quoted value. `value` is assigned only after the whole text has been accepted, so a
// failed attempt leaves the caller's field as it was; the "default" key in set_field relies on
// this.
bool parse_manifest_string(const std::string& raw, std::string& value) {
    std::string text = trim_text(raw);
    // A lone quote is both the first and the last character, so the length test is what refuses
    // it. It also keeps front() and back() away from an empty string.
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    std::string out;
    std::size_t end = text.size() - 1;
    for (std::size_t i = 1; i < end; ++i) {
        char c = text[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (i + 1 >= end) return false;  // a backslash right before the closing quote
        // The increment consumes the escaped character as well, so it cannot start another escape:
        // two backslashes followed by n give one backslash and a plain n. An escape outside this
        // list fails the whole value.
        switch (text[++i]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            default: return false;
        }
    }
    value = std::move(out);
    return true;
}

// Reads an optional sign and decimal digits only; underscores, hex and fractions are refused,
// while leading zeros are accepted. `value` is untouched on failure.
bool parse_manifest_integer(const std::string& raw, std::int64_t& value) {
    std::string text = trim_text(raw);
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses both an empty text and a sign with no digits after it.
    if (i == text.size()) return false;
    // Gathered as a negative number so that the lowest value fits.
    std::int64_t result = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return false;
        int digit = c - '0';
        // Tests for overflow before the multiplication, since signed overflow is undefined.
        // Division truncates toward zero, which rounds this negative bound up to the smallest
        // result that still fits. With result -922337203685477580, digit 8 gives that same bound
        // and passes, reaching the lowest value exactly; digit 9 gives a bound ending in 579, so
        // the number is refused.
        if (result < (lowest + digit) / 10) return false;
        result = result * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart: 9223372036854775808 is refused here, while
        // the same digits after a minus sign are accepted.
        if (result == lowest) return false;
        result = -result;
    }
    value = result;
    return true;
}

bool parse_manifest_bool(const std::string& raw, bool& value) {
    std::string text = trim_text(raw);
    if (text == "true") {
        value = true;
        return true;
    }
    if (text == "false") {
        value = false;
        return true;
    }
    return false;
}

// Splits at commas outside strings and hands each piece to parse_manifest_string, so elements must
// be quoted strings. `values` is replaced only on success, and an empty array succeeds by clearing
// it.
bool parse_manifest_string_array(const std::string& raw, std::vector<std::string>& values) {
    std::string text = trim_text(raw);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    std::string inside = trim_text(text.substr(1, text.size() - 2));
    std::vector<std::string> out;
    if (inside.empty()) {
        values.clear();
        return true;
    }
    bool in_string = false;
    std::size_t start = 0;
    // Parses the piece from `start` up to but not including `end`, then moves `start` past the
    // comma at `end`.
    auto take = [&](std::size_t end) {
        std::string part;
        if (!parse_manifest_string(inside.substr(start, end - start), part)) return false;
        out.push_back(std::move(part));
        start = end + 1;
        return true;
    };
    for (std::size_t i = 0; i < inside.size(); ++i) {
        char c = inside[i];
        // Skips the escaped character, so an escaped quote does not end the string and a comma
        // after it stays part of the element.
        if (in_string && c == '\\') {
            ++i;
        } else if (c == '"') {
            in_string = !in_string;
        } else if (c == ',' && !in_string) {
            if (!take(i)) return false;
        }
    }
    // The last element has no comma after it. For the inside text `"a",` the comma at 3 moves
    // start to 4, equal to the size; substr allows that and returns an empty piece, which the
    // string parser refuses.
    if (!take(inside.size())) return false;  // also refuses a trailing comma
    values = std::move(out);
    return true;
}

// Escapes the same five characters that parse_manifest_string decodes. An escape added here needs
// a matching case there, because the parser refuses unknown ones. Escaping line feeds also keeps
// the value on one line, as a line-based reader requires.
std::string toml_quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// Follows quotes so that a '#' in a string survives: `name = "a#b" # note` becomes `name = "a#b" `
// with its trailing blank, which read_line trims.
std::string strip_manifest_comment(const std::string& line) {
    bool in_string = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Without this skip an escaped quote would seem to close the string, and a later '#'
        // inside it would cut the value short.
        if (in_string && c == '\\') {
            ++i;
        } else if (c == '"') {
            in_string = !in_string;
        } else if (c == '#' && !in_string) {
            return line.substr(0, i);
        }
    }
    return line;
}

// The comment goes before the trimming, so blanks in front of '#' disappear too. Trimming also
// removes the carriage return of a CRLF file. Blank and comment-only lines succeed without effect.
bool ManifestReader::read_line(const std::string& raw_line, std::size_t line_number, std::string& error) {
    std::string line = trim_text(strip_manifest_comment(raw_line));
    if (line.empty()) return true;
    // Only double brackets make a header. A line such as `[target]` falls through to the search
    // for '=' and is refused.
    if (line.size() >= 4 && line.compare(0, 2, "[[") == 0 && line.compare(line.size() - 2, 2, "]]") == 0) {
        // The pending claim must be settled before open_section runs: a following plugin header
        // clears both claim fields, and the earlier claim would be lost.
        if (section_ == Section::plugin && !close_plugin_section(error)) return false;
        return open_section(trim_text(line.substr(2, line.size() - 4)), error);
    }
    // Splitting at the first '=' leaves later ones to the value: `name = "a=b"` gives the key name
    // and the raw text `"a=b"`.
    std::size_t equals = line.find('=');
    if (equals == std::string::npos) {
        error = "invalid manifest line " + std::to_string(line_number);
        return false;
    }
    std::string key = trim_text(line.substr(0, equals));
    if (!set_field(key, trim_text(line.substr(equals + 1)))) {
        error = "invalid or unsupported manifest field '" + key + "' on line " + std::to_string(line_number);
        return false;
    }
    return true;
}

// Each record is appended in the same step that selects its section. set_field depends on that
// pairing when it calls back() on the vector.
bool ManifestReader::open_section(const std::string& name, std::string& error) {
    if (name == "target") {
        package_.targets.emplace_back();
        section_ = Section::target;
    } else if (name == "feature") {
        package_.features.emplace_back();
        section_ = Section::feature;
    } else if (name == "option") {
        package_.options.emplace_back();
        section_ = Section::option;
    } else if (name == "option.choice") {
        // A choice belongs to the latest option, even if sections of another kind stand between
        // them, so at least one option must already exist.
        if (package_.options.empty()) {
            error = "option.choice appears before option";
            return false;
        }
        package_.options.back().choices.emplace_back();
        section_ = Section::choice;
    } else if (name == "plugin") {
        // A plug-in claim has no record of its own. Its two keys may come in either order, so they
        // are collected here until close_plugin_section can attach the id to its feature.
        plugin_feature_.clear();
        plugin_id_.clear();
        section_ = Section::plugin;
    } else if (name == "asset") {
        package_.assets.emplace_back();
        section_ = Section::asset;
    } else if (name == "cheat") {
        package_.cheats.emplace_back();
        section_ = Section::cheat;
    } else {
        error = "unsupported manifest section [[" + name + "]]";
        return false;
    }
    return true;
}

// Writes one value into the newest record of the open section. An unknown key and a malformed
// value both return false, and read_line reports them with the same message. A repeated key is not
// refused; the later value replaces the earlier one.
bool ManifestReader::set_field(const std::string& key, const std::string& raw) {
    auto text = [&](std::string& field) { return parse_manifest_string(raw, field); };
    auto number = [&](std::int64_t& field) { return parse_manifest_integer(raw, field); };
    switch (section_) {
        // No header name leads back to this section, so package keys must stand before the first
        // header.
        case Section::package: {
            if (key == "format_version") {
                std::int64_t value = 0;
                // Any format but 1 is refused at its line. A missing key leaves the field at 0,
                // which finish refuses.
                if (!number(value) || value != 1) return false;
                package_.format_version = 1;
                return true;
            }
            if (key == "id") return text(package_.id);
            if (key == "version") return text(package_.version);
            if (key == "name") return text(package_.name);
            if (key == "author") return text(package_.author);
            if (key == "description") return text(package_.description);
            if (key == "license") return text(package_.license);
            // These two keys are checked but not stored: resolver must be "declarative", while
            // save_compatibility may be any well-formed string.
            std::string ignored;
            if (key == "resolver") return text(ignored) && ignored == "declarative";
            if (key == "save_compatibility") return text(ignored);
            return false;
        }
        case Section::target: {
            ModTarget& target = package_.targets.back();
            if (key == "game_id") return text(target.game_id);
            if (key == "rom_sha1") return text(target.rom_sha1);
            return false;
        }
        case Section::feature: {
            ModFeature& feature = package_.features.back();
            if (key == "id") return text(feature.id);
            if (key == "name") return text(feature.name);
            if (key == "description") return text(feature.description);
            if (key == "group") return text(feature.group);
            if (key == "default_enabled") return parse_manifest_bool(raw, feature.default_enabled);
            return false;
        }
        case Section::option: {
            ModOption& option = package_.options.back();
            if (key == "feature") return text(option.feature);
            if (key == "id") return text(option.id);
            if (key == "label") return text(option.label);
            if (key == "description") return text(option.description);
            if (key == "group") return text(option.group);
            if (key == "type") {
                std::string type;
                if (!text(type)) return false;
                if (type == "boolean") option.type = 0;
                else if (type == "choice") option.type = 1;
                else if (type == "integer") option.type = 2;
                else return false;
                return true;
            }
            // The default may be quoted text, a bare boolean or a bare integer, and is kept as
            // text in each case; a bare +5 is stored as "5". Whether it suits the option is left
            // to finish, because type, min, max and the choices may come on later lines.
            if (key == "default") {
                bool flag = false;
                std::int64_t value = 0;
                if (text(option.default_value)) return true;
                if (parse_manifest_bool(raw, flag)) {
                    option.default_value = flag ? "true" : "false";
                    return true;
                }
                if (number(value)) {
                    option.default_value = std::to_string(value);
                    return true;
                }
                return false;
            }
            // The three bounds are stored without comparing them, since they may arrive in any
            // order; validate_value applies them to the default later.
            if (key == "min") return number(option.min);
            if (key == "max") return number(option.max);
            if (key == "step") return number(option.step);
            return false;
        }
        case Section::choice: {
            // Both back() calls have an element: this section is entered only after a choice has
            // been appended to the last option, and a new option changes the section.
            ModOptionChoice& choice = package_.options.back().choices.back();
            if (key == "value") return text(choice.value);
            if (key == "label") return text(choice.label);
            return false;
        }
        case Section::plugin:
            if (key == "feature") return text(plugin_feature_);
            if (key == "id") return text(plugin_id_);
            return false;
        case Section::asset: {
            ModAsset& asset = package_.assets.back();
            if (key == "feature") return text(asset.feature);
            if (key == "id") return text(asset.id);
            if (key == "name") return text(asset.name);
            if (key == "sha1") return text(asset.sha1);
            // A zero or negative size fails at its own line, so the message can name it. finish
            // repeats the test for an asset whose size key is absent and still 0.
            if (key == "size") return number(asset.size) && asset.size > 0;
            if (key == "extensions") return parse_manifest_string_array(raw, asset.extensions);
            if (key == "purpose") return text(asset.purpose);
            return false;
        }
        case Section::cheat: {
            ModPackageCheat& cheat = package_.cheats.back();
            if (key == "feature") return text(cheat.feature);
            if (key == "format") return text(cheat.format);
            if (key == "codes") return parse_manifest_string_array(raw, cheat.codes);
            return false;
        }
    }
    return false;
}

// Attaches the collected id to the feature it names. A plugin section without keys is accepted and
// ignored. Clearing both fields at the end makes a second call harmless. The id is checked for
// form only, not looked up among the registered plug-ins.
bool ManifestReader::close_plugin_section(std::string& error) {
    if (plugin_feature_.empty() && plugin_id_.empty()) return true;
    // Only a feature read before the claim counts.
    ModFeature* owner = nullptr;
    for (ModFeature& feature : package_.features) {
        if (feature.id == plugin_feature_) {
            owner = &feature;
            break;
        }
    }
    if (!owner || !is_valid_mod_id(plugin_id_)) {
        error = "plugin has an invalid feature or id";
        return false;
    }
    owner->plugins.push_back(plugin_id_);
    plugin_feature_.clear();
    plugin_id_.clear();
    return true;
}

// Checks run from the package down to its records. Features come before options, assets and
// cheats, whose lookups then find unique ids.
bool ManifestReader::finish(std::string& error) {
    if (section_ == Section::plugin && !close_plugin_section(error)) return false;
    ModPackage& p = package_;
    if (p.format_version != 1 || !is_valid_mod_id(p.id) || p.version.empty() || p.name.empty() || p.targets.empty() ||
        p.features.empty()) {
        error = "manifest is missing required package fields";
        return false;
    }
    // A version of blanks names a folder nobody can tell apart.
    if (p.version.find_first_not_of(" \t") == std::string::npos) {
        error = "manifest version is blank";
        return false;
    }
    for (const ModTarget& target : p.targets) {
        if (target.game_id.empty() || !is_lower_hex40(target.rom_sha1)) {
            error = "manifest has an invalid target";
            return false;
        }
    }
    for (std::size_t i = 0; i < p.features.size(); ++i) {
        const ModFeature& feature = p.features[i];
        bool duplicate = false;
        // Compares with the earlier features only, so each pair is tested once and the second of
        // two equal ids is the one reported.
        for (std::size_t j = 0; j < i; ++j) duplicate = duplicate || p.features[j].id == feature.id;
        if (!is_valid_mod_id(feature.id) || feature.name.empty() || duplicate) {
            error = "manifest has an invalid or duplicate feature";
            return false;
        }
    }
    for (std::size_t i = 0; i < p.options.size(); ++i) {
        const ModOption& option = p.options[i];
        bool duplicate = false;
        for (std::size_t j = 0; j < i; ++j) {
            // Option ids need to differ only within one feature: two features may each have an
            // option "speed".
            duplicate = duplicate || (p.options[j].feature == option.feature && p.options[j].id == option.id);
        }
        if (!p.find_feature(option.feature) || !is_valid_mod_id(option.id) || option.label.empty() || duplicate) {
            error = "manifest has an invalid option";
            return false;
        }
        // validate_value writes its own message here. The stored default starts as "false", so an
        // integer option without a default key is refused, as is a choice option unless one of its
        // choices has the value "false".
        if (!option.validate_value(option.default_value, &error)) return false;
        if (option.type == 1) {
            bool valid = !option.choices.empty();
            for (const ModOptionChoice& choice : option.choices) {
                valid = valid && !choice.value.empty() && !choice.label.empty();
            }
            if (!valid) {
                error = "choice option has no valid choices";
                return false;
            }
        }
    }
    for (std::size_t i = 0; i < p.assets.size(); ++i) {
        const ModAsset& asset = p.assets[i];
        bool valid = p.find_feature(asset.feature) && is_valid_mod_id(asset.id) && !asset.name.empty() &&
                     is_lower_hex40(asset.sha1) && asset.size > 0 && !asset.extensions.empty() &&
                     !asset.purpose.empty();
        // Unlike option ids, asset ids must be unique in the whole package, even between different
        // features.
        for (std::size_t j = 0; j < i; ++j) valid = valid && p.assets[j].id != asset.id;
        for (const std::string& extension : asset.extensions) valid = valid && is_extension(extension);
        if (!valid) {
            error = "manifest has an invalid or duplicate required asset";
            return false;
        }
    }
    for (ModPackageCheat& cheat : p.cheats) {
        const ModFeature* feature = p.find_feature(cheat.feature);
        if (!feature || cheat.format != "codebreaker") {
            error = "cheat has an unknown feature or unsupported format";
            return false;
        }
        // An absent default_enabled key also passes, because the field starts as false.
        if (feature->default_enabled) {
            error = "cheat feature '" + cheat.feature + "' must have default_enabled = false";
            return false;
        }
        std::string message;
        // The code parser reports into a separate string so that the feature's name can be put in
        // front. Its decoded result is stored in the package, which is why this loop is not const.
        if (!parse_codebreaker_codes(cheat.codes, &cheat.parsed, &message)) {
            error = "cheat feature '" + cheat.feature + "': " + message;
            return false;
        }
    }
    return true;
}

// Records are appended to whatever `package` already holds, so pass a newly constructed one.
// Messages are gathered in a local string, which lets `error` be null.
bool read_manifest(const std::filesystem::path& path, ModPackage& package, std::string* error) {
    std::string message;
    // Sized before it is read: a sparse file of gigabytes costs nothing, and
    // a pipe or a device in its place is refused without waiting.
    std::vector<std::uint8_t> bytes;
    corvantel::platform::ReadReport report;
    const corvantel::platform::ReadStatus status =
        corvantel::platform::read_file(path.string(), bytes, kManifestFileLimit, &report);
    if (status == corvantel::platform::ReadStatus::too_large) {
        if (error)
            *error = "manifest too large: " + path.string() + " (" + std::to_string(report.size) + " bytes, at most " +
                     std::to_string(kManifestFileLimit) + ")";
        return false;
    }
    if (status != corvantel::platform::ReadStatus::ok) {
        if (error) *error = "cannot open manifest: " + path.string() + (report.missing ? "" : ": " + report.reason);
        return false;
    }
    const std::string text(bytes.begin(), bytes.end());
    ManifestReader reader(package);
    std::size_t line_number = 0;
    std::size_t start = 0;
    bool ok = true;
    // Splits at line feeds; the last line needs none. For "a\nb" the pieces start at 0 and 2, then
    // start becomes 4, past the size of 3, and the loop ends. A closing line feed adds no extra
    // empty line.
    while (ok && start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ok = reader.read_line(text.substr(start, end - start), ++line_number, message);
        start = end + 1;
    }
    // The whole-package checks run only if every line was accepted, so the message of a failed
    // line is not replaced.
    if (ok) ok = reader.finish(message);
    if (!ok && error) *error = message;
    return ok;
}
