#pragma once
// Key and hotkey texts of keybinds.ini and config.ini [KeyMap]: the short
// aliases beside the toolkit's own key names, the "Ctrl+", "Alt+" and
// "Shift+" prefixes and the modifier rule. Key codes are plain numbers here;
// the window resolves the toolkit's names through a lookup it passes in.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvantel {

// Resolves a key name to its code; 0 when the name is none.
using KeyNameLookup = std::int32_t (*)(const char* name);

// Modifier masks: each covers the left and the right key.
inline constexpr std::uint16_t kHotkeyCtrl = 0x00C0;
inline constexpr std::uint16_t kHotkeyAlt = 0x0300;
inline constexpr std::uint16_t kHotkeyShift = 0x0003;

// A key code (0 = unbound) and a modifier mask.
struct Hotkey {
    std::int32_t keycode = 0;
    std::uint16_t modifiers = 0;
};

// The key-name aliases keybinds.ini accepts beside the toolkit's names: the
// scancode, or 0 when the lower-cased name is none of them.
std::int32_t key_alias_scancode(std::string_view name);

// A keybinds.ini value: the toolkit's scancode name (or its written form
// without "#"), else one of the short aliases; 0 unbinds (also for an empty
// value).
std::int32_t binding_scancode(std::string_view value, KeyNameLookup scancode_from_name);

// A "#" in these files starts a comment, so the toolkit's key names that hold
// one ("#", "Keypad #") are written with "Hash" in its place. For a text of
// modifier prefixes and a key name: the form to write, and back from the
// written form (any case) to the toolkit's name; other texts stay as they are.
std::string key_text_for_file(std::string_view text);
std::string key_text_from_file(std::string_view text);

// The packed hotkey value of a text: keycode in the low 32 bits, modifier
// mask in the high 32 bits, 0 = unbound. "Ctrl+", "Alt+" and "Shift+" come
// in any order (case-sensitive) before the key name (or its written form
// without "#"); a text without a known key unbinds.
std::uint64_t parse_hotkey(const char* text, KeyNameLookup keycode_from_name);
Hotkey unpack_hotkey(std::uint64_t value);

// Each of Ctrl, Alt and Shift is held on both sides or on neither; left and
// right keys count alike, other modifiers do not count.
bool hotkey_modifiers_match(std::uint16_t wanted, std::uint16_t held);

}  // namespace corvantel
