/*
 * Parses the window's two INI-style settings texts and writes its own part of one of them back. A
 * text goes through for_each_setting, which splits it into lines, tracks the current section and
 * hands section, key and value to a visitor; the read functions are such visitors and fill plain
 * structs. Saving goes the other way: the file is read whole, the sections owned here are filtered
 * out line by line, and fresh ones are appended before the file is replaced. Reader and rewrite
 * both recognise headers through settings_section_of, so they agree on where a section begins. No
 * state is kept between calls.
 */
#include "host/window/host_config_file.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/file_io.h"

namespace corvantel {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_tail(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Folds ASCII letters only and ignores the locale, so bytes of UTF-8 text pass through unchanged
// and a string keeps its length.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The reader's view of one line: limited in length, leading blanks and
// trailing blanks and line ends removed.
std::string_view reader_line(std::string_view line) {
    // The cut comes before the trimming, so leading blanks count towards the limit.
    if (line.size() > kSettingsLineLimit) line = line.substr(0, kSettingsLineLimit);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_line_tail(line.back())) line.remove_suffix(1);
    return line;
}

// Calls fn with views into text, without the newline but with a carriage return still attached. A
// final newline opens no extra line: both "a\nb" and "a\nb\n" give two calls.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        fn(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

std::string to_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

}  // namespace

bool equals_no_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string> settings_section_of(std::string_view line) {
    line = reader_line(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    // An unclosed "[Touch" still names touch, because find returns npos and substr then takes the
    // rest. Blanks inside the brackets are kept, so "[ Touch ]" does not match "touch".
    return to_lower(line.substr(0, line.find(']')));
}

// The visitor runs before this returns, and its views point into text and the local section
// string. A visitor that keeps a value must copy it.
void for_each_setting(std::string_view text, const SettingsVisitor& visit) {
    std::string section;
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = reader_line(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') return;
        if (line.front() == '[') {
            // The dereference cannot fail: the line is already trimmed and starts with "[", which
            // is the condition settings_section_of tests.
            section = *settings_section_of(line);
            return;
        }
        // The first "=" splits the line, so "a = b = c" gives key "a" and value "b = c". A line
        // without one is skipped.
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && is_blank(key.back())) key.remove_suffix(1);
        std::string_view value = line.substr(eq + 1);
        value = value.substr(0, value.find('#'));
        visit(section, key, trim_blanks(value));
    });
}

std::int32_t settings_decimal(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        // Clamping at each digit keeps n from overflowing on long input. The bound is 2147483648,
        // one above INT32_MAX, so that "-2147483648" survives the negation; the positive case is
        // brought down to 2147483647 afterwards.
        if (n > static_cast<long long>(INT32_MAX) + 1) n = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) n = INT32_MAX;
    return static_cast<std::int32_t>(n);
}

double settings_fraction(std::string_view value) {
    const std::string copy(value);  // strtod needs the terminator
    const double v = std::strtod(copy.c_str(), nullptr);
    return std::isnan(v) ? 0.0 : v;
}

// Changes only the fields whose keys appear in the text, so values the caller set beforehand act
// as defaults.
void read_host_config_text(std::string_view text, bool touch_controls, HostConfigValues& values) {
    for_each_setting(text, [&](std::string_view section, std::string_view key, std::string_view value) {
        if (section == "touch") {
            if (equals_no_case(key, "pad_visible")) {
                values.pad_visible = touch_controls && settings_decimal(value) != 0;
                values.pad_visible_saved = true;
            } else if (equals_no_case(key, "toggle_x") || equals_no_case(key, "toggle_y")) {
                // The two key names differ only in their last letter, which picks the target field
                // below. The value is limited to 0..1: "1.7" is stored as 1 and "-3" as 0.
                const double v = settings_fraction(value);
                const float clamped = static_cast<float>(v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v));
                (lower(key.back()) == 'x' ? values.toggle_x : values.toggle_y) = clamped;
                // One flag covers both coordinates. With only toggle_x in the file, toggle_y keeps
                // the caller's value and a rewrite writes both.
                values.toggle_saved = true;
            }
        } else if (section == "audio" && equals_no_case(key, "enhanced")) {
            values.enhanced_audio = settings_decimal(value) != 0;
            values.enhanced_audio_saved = true;
        }
    });
}

std::string rewrite_host_config_text(std::string_view old_text, const HostConfigValues& values) {
    // Holds views into old_text, which must stay alive until the output is built.
    std::vector<std::string_view> kept;
    bool dropping = false;
    for_each_line(old_text, [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto section = settings_section_of(line)) {
            // Stays set until the next header, so everything in an owned section goes, comments
            // and unknown keys included, and repeated sections go too. Any other header clears it
            // and is itself kept.
            dropping = *section == "touch" || *section == "audio";
            if (dropping) return;
        }
        // Keeps the whole line, not the reader's shortened view, so comments and text beyond the
        // line limit survive.
        if (!dropping) kept.push_back(line);
    });
    while (!kept.empty() && trim_blanks(kept.back()).empty()) kept.pop_back();

    std::string out;
    for (const std::string_view line : kept) {
        out.append(line);
        out.push_back('\n');
    }
    // The separating blank line is left out when nothing was kept, so a new file starts directly
    // with the header.
    if (!kept.empty()) out.push_back('\n');
    out += "[Touch]\n";
    if (values.pad_visible_saved) out += values.pad_visible ? "pad_visible = 1\n" : "pad_visible = 0\n";
    if (values.toggle_saved) {
        char line[64];
        // %g writes six significant digits, so 0.123456789 becomes 0.123457; the buffer has ample
        // room for that.
        std::snprintf(line, sizeof line, "toggle_x = %g\n", static_cast<double>(values.toggle_x));
        out += line;
        std::snprintf(line, sizeof line, "toggle_y = %g\n", static_cast<double>(values.toggle_y));
        out += line;
    }
    if (values.enhanced_audio_saved) {
        out += "\n[Audio]\n";
        out += values.enhanced_audio ? "enhanced = 1\n" : "enhanced = 0\n";
    }
    return out;
}

bool save_host_config_file(const std::string& path, const HostConfigValues& values) {
    return save_host_config_file(path, values, FileReplaceOps{});
}

bool save_host_config_file(const std::string& path, const HostConfigValues& values, const FileReplaceOps& ops) {
    bool missing = false;
    const std::optional<std::string> old_text = read_settings_file(path, &missing);
    // A missing file counts as empty text and gets created; any other read failure stops here,
    // before the write could discard the content.
    if (!old_text && !missing) return false;
    const std::string text = rewrite_host_config_text(old_text.value_or(std::string()), values);
    return write_file_replacing(path, text.data(), text.size(), ops).status == ReplacingWriteStatus::ok;
}

KeyBindingTexts read_key_binding_texts(std::string_view keybinds_text, std::string_view config_text) {
    // A key with nothing after "=" stores an empty string, which differs from an absent optional.
    // Later lines overwrite earlier ones.
    KeyBindingTexts texts;
    for_each_setting(keybinds_text, [&](std::string_view section, std::string_view key, std::string_view value) {
        if (section != "player1") return;
        for (std::size_t i = 0; i < kKeyBindingNames.size(); ++i) {
            if (equals_no_case(trim_blanks(key), kKeyBindingNames[i])) texts.keys[i] = std::string(value);
        }
    });
    for_each_setting(config_text, [&](std::string_view section, std::string_view key, std::string_view value) {
        if (section == "keymap") {
            for (std::size_t i = 0; i < kHotkeyTableSize; ++i) {
                if (equals_no_case(key, kHotkeyNames[i])) texts.hotkeys[i] = std::string(value);
            }
        } else if (section == "launcher") {
            // The pointers refer to the local texts, so the table is built inside the visitor and
            // must not outlive this call.
            const std::pair<const char*, std::optional<std::string>*> fields[] = {
                {"assist_tools", &texts.assist_tools},
                {"assist_fast_forward_multiplier", &texts.fast_forward_multiplier},
                {"assist_rewind_key", &texts.assist_rewind_key},
                {"assist_fast_key", &texts.assist_fast_key},
                {"assist_rewind_pad", &texts.assist_rewind_pad},
                {"assist_fast_pad", &texts.assist_fast_pad},
            };
            for (const auto& [name, field] : fields) {
                if (equals_no_case(key, name)) *field = std::string(value);
            }
        }
    });
    return texts;
}

std::int32_t key_alias_scancode(std::string_view name) {
    // Some codes have two spellings, such as "esc" and "escape" for 41. No alias maps to 0, which
    // leaves 0 free to mean no match.
    static constexpr std::pair<std::string_view, std::int32_t> kAliases[] = {
        {"tab", 43},   {"lalt", 226},  {"ralt", 230},     {"enter", 40},     {"return", 40},
        {"space", 44}, {"lctrl", 224}, {"rctrl", 228},    {"lshift", 225},   {"rshift", 229},
        {"esc", 41},   {"escape", 41}, {"backslash", 49}, {"backspace", 42},
    };
    const std::string lowered = to_lower(name);
    for (const auto& [alias, code] : kAliases) {
        if (lowered == alias) return code;
    }
    return 0;
}

std::optional<std::string> read_settings_file(const std::string& path, bool* missing) {
    if (missing != nullptr) *missing = false;
    std::vector<std::uint8_t> bytes;
    if (platform::read_file(path, bytes, kSettingsFileLimit) != platform::ReadStatus::ok) {
        // Existence is checked only after the read has failed. save_host_config_file relies on
        // this answer to decide between creating a file and leaving one alone.
        if (missing != nullptr) *missing = !platform::file_exists(path);
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace corvantel
