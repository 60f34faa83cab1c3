/*
 * Translates between key texts and numeric codes. Names go first to the lookup the caller passes
 * in, then to the "Hash" spellings, and for plain bindings last to the short aliases. Hotkeys also
 * carry modifier prefixes, which are stripped before the lookup and packed above the keycode.
 */
#include "host/config/key_names.h"

#include <cstring>
#include <string>
#include <utility>

#include "host/config/ini_file.h"

namespace corvantel {

std::int32_t key_alias_scancode(std::string_view name) {
    static constexpr std::pair<std::string_view, std::int32_t> kAliases[] = {
        {"tab", 43},   {"lalt", 226},  {"ralt", 230},     {"enter", 40},     {"return", 40},
        {"space", 44}, {"lctrl", 224}, {"rctrl", 228},    {"lshift", 225},   {"rshift", 229},
        {"esc", 41},   {"escape", 41}, {"backslash", 49}, {"backspace", 42},
    };
    const std::string lowered = settings_lower(name);
    // Only the input is lower-cased, so an alias added to the table must be lower case to match.
    for (const auto& [alias, code] : kAliases) {
        if (lowered == alias) return code;
    }
    return 0;
}

namespace {

struct WrittenName {
    std::string_view written;
    std::string_view name;
};
constexpr WrittenName kWrittenNames[] = {{"Hash", "#"}, {"Keypad Hash", "Keypad #"}};

// parse_hotkey has its own table of the same prefixes; the two must agree, or a text would be
// converted and parsed by different rules.
constexpr std::string_view kModifierPrefixes[] = {"Ctrl+", "Alt+", "Shift+"};

// The length of the leading run of modifier prefixes.
std::size_t prefix_length(std::string_view text) {
    std::size_t at = 0;
    // Passes repeat until one strips nothing, which allows any order. "Shift+Ctrl+#" loses
    // "Shift+" in the first pass and "Ctrl+" in the second, giving 11.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const std::string_view p : kModifierPrefixes) {
            if (text.substr(at, p.size()) == p) {
                at += p.size();
                stripped = true;
            }
        }
    }
    return at;
}

// The toolkit's name for a written form, or empty.
std::string_view name_of_written(std::string_view written) {
    for (const WrittenName& w : kWrittenNames) {
        if (equals_no_case(written, w.written)) return w.name;
    }
    return {};
}

}  // namespace

std::string key_text_for_file(std::string_view text) {
    const std::size_t at = prefix_length(text);
    for (const WrittenName& w : kWrittenNames) {
        // The whole remainder must match, with exact case: "Ctrl+#" becomes "Ctrl+Hash", while a
        // name that merely contains "#" is left unchanged.
        if (text.substr(at) == w.name) return std::string(text.substr(0, at)) + std::string(w.written);
    }
    return std::string(text);
}

std::string key_text_from_file(std::string_view text) {
    const std::size_t at = prefix_length(text);
    const std::string_view name = name_of_written(text.substr(at));
    return name.empty() ? std::string(text) : std::string(text.substr(0, at)) + std::string(name);
}

std::int32_t binding_scancode(std::string_view value, KeyNameLookup scancode_from_name) {
    if (value.empty()) return 0;
    const std::string name(value);
    std::int32_t code = scancode_from_name(name.c_str());
    if (code == 0) {
        const std::string_view written_for = name_of_written(value);
        if (!written_for.empty()) code = scancode_from_name(std::string(written_for).c_str());
    }
    // Aliases come last, so they never override a name the lookup knows. Prefixes are not stripped
    // in this function; the value is looked up whole.
    return code != 0 ? code : key_alias_scancode(value);
}

std::uint64_t parse_hotkey(const char* text, KeyNameLookup keycode_from_name) {
    if (text == nullptr || *text == '\0') return 0;
    static constexpr struct {
        const char* prefix;
        std::uint16_t mask;
    } kPrefixes[] = {{"Ctrl+", kHotkeyCtrl}, {"Alt+", kHotkeyAlt}, {"Shift+", kHotkeyShift}};
    std::uint16_t modifiers = 0;
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const auto& p : kPrefixes) {
            const std::size_t n = std::strlen(p.prefix);
            if (std::strncmp(text, p.prefix, n) == 0) {
                modifiers |= p.mask;
                text += n;
                stripped = true;
            }
        }
    }
    // A text of prefixes alone, such as "Ctrl+", leaves no name, so it ends up unbound instead of
    // becoming a hotkey of modifiers only.
    std::int32_t key = *text != '\0' ? keycode_from_name(text) : 0;
    if (key == 0) {
        const std::string_view written_for = name_of_written(text);
        if (!written_for.empty()) key = keycode_from_name(std::string(written_for).c_str());
    }
    if (key == 0) return 0;
    // The cast to unsigned keeps a negative keycode from spreading its sign into the modifier
    // half. Keycode 9 with Ctrl packs to 0x000000C000000009.
    return static_cast<std::uint32_t>(key) | static_cast<std::uint64_t>(modifiers) << 32;
}

Hotkey unpack_hotkey(std::uint64_t value) {
    return Hotkey{static_cast<std::int32_t>(static_cast<std::uint32_t>(value)),
                  static_cast<std::uint16_t>(value >> 32)};
}

bool hotkey_modifiers_match(std::uint16_t wanted, std::uint16_t held) {
    for (const std::uint16_t mask : {kHotkeyCtrl, kHotkeyAlt, kHotkeyShift}) {
        // Compares whether any bit of the mask is set, not which one: wanted 0x0003 matches held
        // 0x0001, but held 0x0041 fails because Ctrl is down as well.
        if (((wanted & mask) != 0) != ((held & mask) != 0)) return false;
    }
    return true;
}

}  // namespace corvantel
