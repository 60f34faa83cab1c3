/*
 * Collects binding texts in two passes, one over each file's text, and copies every recognised
 * value into the result. Nothing is checked or resolved here, so a misspelt key name passes
 * through as text. Since each match overwrites the one before, the last line for a binding wins.
 */
#include "host/config/key_bindings.h"

#include <utility>

#include "host/config/ini_file.h"

namespace corvantel {

KeyBindingTexts read_key_binding_texts(std::string_view keybinds_text, std::string_view config_text) {
    KeyBindingTexts texts;
    for_each_setting(keybinds_text, [&](std::string_view section, std::string_view key, std::string_view value) {
        if (section != "player1") return;
        for (std::size_t i = 0; i < kKeyBindingNames.size(); ++i) {
            // The index ties the name table to the result, so "left" fills keys[5]. An empty value
            // is stored as an empty string, which differs from an absent one.
            if (equals_no_case(settings_trim(key), kKeyBindingNames[i])) texts.keys[i] = std::string(value);
        }
    });
    for_each_setting(config_text, [&](std::string_view section, std::string_view key, std::string_view value) {
        // The visitor receives section names in lower case, so [KeyMap] arrives as "keymap" and
        // these literals must be lower case too.
        if (section == "keymap") {
            for (std::size_t i = 0; i < kHotkeyTableSize; ++i) {
                if (equals_no_case(key, kHotkeyNames[i])) texts.hotkeys[i] = std::string(value);
            }
        } else if (section == "launcher") {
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

}  // namespace corvantel
