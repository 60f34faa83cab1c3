/*
 * Carries out the launcher's binding actions for the consoles that keep their own binding files.
 * An entry point typically works out the family from the model's profile id, picks the binding
 * file, calls that family's read or write functions, then refreshes the label text held in the
 * model, so what is shown follows what was stored. Keyboard keys live in the binding file, while
 * PlayStation and N64 pad profiles live in input.ini beside it, keyed by the pad's guid. Players
 * are numbered from 1 at the public functions and from 0 in the family calls and model arrays.
 */
#include "launcher/ports/port_dispatch.h"

#include <SDL.h>

#include <cstring>
#include <string>

#include "launcher/input/launcher_bind_files.h"
#include "launcher/ports/gb_prefs.h"
#include "launcher/ports/genesis_settings.h"
#include "launcher/ports/n64_input_cfg.h"
#include "launcher/ports/nes_keybinds.h"
#include "launcher/ports/pad_specs.h"
#include "launcher/ports/port_text.h"
#include "launcher/ports/psx_keybinds.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"

namespace corvantel {
namespace {

// The binding formats told apart here. generic means none of them applies, and the bool entry
// points answer false for it so the caller can use its own handling.
enum class Family { generic, psx, n64, nes, genesis, gb };

// Compares the profile id exactly, and gb and gbc share one family. A null model, profile or id
// gives generic, so code past a generic check may use the model without testing it again.
Family family_of(const LauncherModel* m) {
    if (!m || !m->profile || !m->profile->id) return Family::generic;
    const char* id = m->profile->id;
    if (std::strcmp(id, "psx") == 0) return Family::psx;
    if (std::strcmp(id, "n64") == 0) return Family::n64;
    if (std::strcmp(id, "nes") == 0) return Family::nes;
    if (std::strcmp(id, "genesis") == 0) return Family::genesis;
    if (std::strcmp(id, "gb") == 0 || std::strcmp(id, "gbc") == 0) return Family::gb;
    return Family::generic;
}

// The port's binding file: the remembered path, else the family's own name.
const char* binding_path(Family f) {
    if (g_launcher_bindings_path && *g_launcher_bindings_path) return g_launcher_bindings_path;
    switch (f) {
        case Family::n64: return "input.cfg";
        case Family::genesis: return "settings.ini";
        case Family::gb: return "runtime_prefs.ini";
        default: return "keybinds.ini";
    }
}

// input.ini beside the binding file.
std::string pad_ini(Family f) {
    // Only the directory of the binding path matters: "cfg/settings.ini" gives "cfg/input.ini",
    // and a bare "keybinds.ini" gives "input.ini" with no directory.
    char path[1024];
    sibling_path(binding_path(f), "input.ini", path, sizeof(path));
    return path;
}

// Anything other than n64 gets the PlayStation spec, so call it only for those two families.
const PadBindSpec* pad_spec(Family f) { return f == Family::n64 ? n64_pad_spec() : psx_pad_spec(); }

// Mouse codes are tested before asking SDL because they lie outside its scancode range: 513
// becomes "Mouse1" and 517 "Mouse5". A code without an SDL name reads as unbound, the same as 0.
std::string key_label(std::int32_t code) {
    if (code == 0) return "(unbound)";
    if (code >= kPsxMouseFirst && code <= kPsxMouseLast) return "Mouse" + std::to_string(code - kPsxMouseFirst + 1);
    const std::string name = port_scancode_name(code);
    return name.empty() ? "(unbound)" : name;
}

// Taking the array by reference keeps its size in the type, so a label field of another length
// fails to compile instead of being overrun.
void put(char (&field)[32], const std::string& text) { launcher_copy_text(field, sizeof(field), text.c_str()); }

// The guid that keys the player's pad profile; p counts from 0. An empty string means no pad is
// assigned, which callers test through its first character.
const char* guid_of(const LauncherModel* m, std::int32_t p) { return m->settings.pad_device_name[p]; }

// A player source of 2 stands for a gamepad; p counts from 0.
bool gamepad_player(const LauncherModel* m, std::int32_t p) { return m->settings.player_source[p] == 2; }

// Fills three labels per input: primary key, alternate key, and the pad binding from the profile
// of this player's guid. The key tables hold five players, so for players 6 to 8 the lookup
// returns 0 and the key labels read "(unbound)".
void labels_psx(LauncherModel* m, std::int32_t player) {
    const int p = player - 1;
    const std::string ini = pad_ini(Family::psx);
    for (int slot = 0; slot < kPsxInputs; ++slot) {
        put(m->key_labels[p][slot], key_label(psx_keybind_get_slot(binding_path(Family::psx), p, slot, 0)));
        put(m->alt_key_labels[p][slot], key_label(psx_keybind_get_slot(binding_path(Family::psx), p, slot, 1)));
        char text[32];
        pad_binds_binding_text(psx_pad_spec(), ini.c_str(), guid_of(m, p), slot, text, sizeof(text));
        put(m->pad_labels[p][slot], text);
    }
}

// The key lookup takes device 0 and no player, so all players show the same keyboard labels. Only
// the pad labels differ, since they come from the profile of each player's guid.
void labels_n64(LauncherModel* m, std::int32_t player) {
    const int p = player - 1;
    const std::string ini = pad_ini(Family::n64);
    for (int input = 0; input < kN64Inputs; ++input) {
        std::int32_t kind = 0, value = -1;
        n64_binding_get(binding_path(Family::n64), 0, input, 0, &kind, &value);
        char text[32];
        n64_binding_text(kind, value, text, sizeof(text));
        put(m->key_labels[p][input], text);
        pad_binds_binding_text(n64_pad_spec(), ini.c_str(), guid_of(m, p), input, text, sizeof(text));
        put(m->pad_labels[p][input], text);
    }
}

// Rereads one player's labels from the family's stored bindings. It is the shared refresh step
// after loads, stores and resets, and ignores players outside 1 to 8.
void labels(LauncherModel* m, Family f, std::int32_t player) {
    if (player < 1 || player > 8) return;
    const int p = player - 1;
    const char* path = binding_path(f);
    switch (f) {
        case Family::psx: labels_psx(m, player); break;
        case Family::n64: labels_n64(m, player); break;
        case Family::nes:
            // These bindings are not in the keybinds file, so reading it here would overwrite the
            // labels with unrelated keys.
            if (m->bindings_in_settings) break;
            for (int b = 0; b < kNesButtons; ++b) put(m->key_labels[p][b], key_label(nes_key_get(path, p, b)));
            break;
        case Family::genesis:
            for (int b = 0; b < kGenesisButtons; ++b) {
                put(m->key_labels[p][b], key_label(genesis_key_get(path, p, b)));
                std::int32_t kind = 0, index = 0, direction = 0;
                genesis_pad_binding_get(path, p, b, &kind, &index, &direction);
                pad_binding_label(kind, index, direction, m->pad_labels[p][b], sizeof(m->pad_labels[p][b]));
            }
            break;
        case Family::gb:
            // The Game Boy calls take no player, so only player 1 has labels to fill.
            if (player != 1) break;
            for (int b = 0; b < kGbButtons; ++b) {
                put(m->key_labels[0][b], key_label(gb_key_get(path, b, 0)));
                put(m->alt_key_labels[0][b], key_label(gb_key_get(path, b, 1)));
            }
            break;
        case Family::generic: break;
    }
}

// Needed after an N64 change: input.cfg is shared by the players, so one edit can alter the labels
// of all eight.
void all_labels(LauncherModel* m, Family f) {
    for (std::int32_t p = 1; p <= 8; ++p) labels(m, f, p);
}

// Names a pad that has no saved name. The last eight characters of the guid follow a UTF-8
// ellipsis, so "0123456789abcdef" gives "Controller …89abcdef"; a guid shorter than eight
// characters is shown whole, and an empty or null one gives plain "Controller".
std::string default_pad_name(const char* guid) {
    const std::size_t n = guid ? std::strlen(guid) : 0;
    if (n == 0) return "Controller";
    if (n < 8) return std::string("Controller ") + guid;
    return std::string("Controller \xE2\x80\xA6") + (guid + n - 8);
}

}  // namespace

// Stores a keyboard key in the primary slot. The result says whether a family here owns the
// action, not whether something was written: an out-of-range player or slot still returns true,
// which keeps the caller from applying the generic handling as well.
bool port_store_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t code) {
    const Family f = family_of(m);
    const char* path = binding_path(f);
    switch (f) {
        case Family::generic: return false;
        case Family::psx:
        // Alternate 0 is the primary slot; the called function does its own range checks and label
        // refresh.
        case Family::gb: port_store_dual_key_binding(m, player, slot, 0, code); break;
        case Family::n64:
            if (player < 1 || player > 8 || slot < 0 || slot >= kN64Inputs) break;
            n64_binding_set(path, 0, slot, 0, kN64Key, code);
            // The binding was stored without a player, so each player's label has to follow.
            all_labels(m, f);
            break;
        case Family::nes:
            if (player < 1 || player > 8 || slot < 0 || slot >= kNesButtons) break;
            nes_key_set(path, player - 1, slot, code);
            put(m->key_labels[player - 1][slot], key_label(nes_key_get(path, player - 1, slot)));
            break;
        case Family::genesis:
            if (player < 1 || player > 2 || slot < 0 || slot >= kGenesisButtons) break;
            genesis_key_set(path, player - 1, slot, code);
            put(m->key_labels[player - 1][slot], key_label(code));
            break;
    }
    return true;
}

// Stores a key in the primary (0) or alternate (1) slot for the two families that have both. The
// other port families have no alternate here: they store nothing and still return true, since the
// action is not generic.
bool port_store_dual_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t alternate,
                                 std::int32_t code) {
    const Family f = family_of(m);
    const char* path = binding_path(f);
    if (f == Family::generic) return false;
    if (f == Family::psx && player >= 1 && player <= 8 && slot >= 0 && slot < kPsxInputs) {
        psx_keybind_set_slot(path, player - 1, slot, alternate, code);
        // The whole player is relabelled because storing a key in one slot can clear the same key
        // from the input's other slot.
        labels(m, f, player);
    } else if (f == Family::gb && player == 1 && slot >= 0 && slot < kGbButtons) {
        gb_key_set(path, slot, alternate, code);
        labels(m, f, 1);
    }
    return true;
}

// Lets the caller choose the slot, unlike the plain key store, which uses slot 0.
void launcher_n64_binding_store(LauncherModel* m, std::int32_t player, std::int32_t input, std::int32_t slot,
                                std::int32_t kind, std::int32_t value) {
    if (family_of(m) != Family::n64 || player < 1 || player > 8 || input < 0 || input >= kN64Inputs) return;
    // Keys go to device 0 even for a gamepad player. Other kinds go to device 1 when the player's
    // source is a gamepad, and to device 0 otherwise.
    const std::int32_t device = kind == kN64Key ? 0 : (gamepad_player(m, player - 1) ? 1 : 0);
    n64_binding_set(binding_path(Family::n64), device, input, slot, kind, value);
    all_labels(m, Family::n64);
}

// Stores a pad button or axis. PlayStation and N64 write to the guid's profile in input.ini,
// Genesis writes to its settings file for players 1 and 2, and the remaining port families accept
// the call without storing anything.
bool port_store_pad_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t kind,
                            std::int32_t index, std::int32_t direction) {
    const Family f = family_of(m);
    if (f == Family::generic) return false;
    if (player < 1 || player > 8) return true;
    const int p = player - 1;
    if (f == Family::psx || f == Family::n64) {
        const int slots = f == Family::psx ? kPsxInputs : kN64Inputs;
        const char* guid = guid_of(m, p);
        // Profiles are keyed by guid, so without one there is nowhere to store the binding.
        if (slot < 0 || slot >= slots || !guid[0]) return true;
        const std::string ini = pad_ini(f);
        pad_binds_binding_set(pad_spec(f), ini.c_str(), guid, slot, kind, index, direction);
        // Writes the player's current pad name into the same profile, so it can be found again by
        // name.
        pad_binds_profile_rename(pad_spec(f), ini.c_str(), guid, m->pad_custom_name[p], -1);
        char text[32];
        pad_binds_binding_text(pad_spec(f), ini.c_str(), guid, slot, text, sizeof(text));
        put(m->pad_labels[p][slot], text);
        // N64 pad bindings are kept twice, so the change is mirrored into input.cfg as device 1,
        // slot 0. An axis (kind 2) with index 1 and direction -1 is stored as kN64AxisMinus with
        // value 1; direction 0 counts as plus. Kind 0 is stored as kN64None with value -1.
        if (f == Family::n64) {
            const std::int32_t n64_kind =
                kind == 1 ? kN64Button : (kind == 2 ? (direction >= 0 ? kN64AxisPlus : kN64AxisMinus) : kN64None);
            n64_binding_set(binding_path(f), 1, slot, 0, n64_kind, n64_kind == kN64None ? -1 : index);
        }
    } else if (f == Family::genesis && player <= 2 && slot >= 0 && slot < kGenesisButtons) {
        genesis_pad_binding_set(binding_path(f), p, slot, kind, index, direction);
        // The label is built from what the file functions now hold, not from the arguments.
        std::int32_t k = 0, i = 0, d = 0;
        genesis_pad_binding_get(binding_path(f), p, slot, &k, &i, &d);
        pad_binding_label(k, i, d, m->pad_labels[p][slot], sizeof(m->pad_labels[p][slot]));
    }
    return true;
}

// Restores one player's defaults where the format keeps players apart, then refreshes the labels.
// As with the stores, true means a port family handled the call, even if the player number has no
// bindings there.
bool port_player_bindings_default(LauncherModel* m, std::int32_t player) {
    const Family f = family_of(m);
    if (f == Family::generic) return false;
    if (player < 1 || player > 8) return true;
    const int p = player - 1;
    const char* path = binding_path(f);
    switch (f) {
        case Family::psx:
            // With a guid present only that pad's profile is reset and the keyboard keys stay;
            // without one the player's keyboard keys are reset.
            if (guid_of(m, p)[0]) pad_binds_profile_reset(psx_pad_spec(), pad_ini(f).c_str(), guid_of(m, p));
            else psx_keybinds_reset_player(path, p);
            labels(m, f, player);
            break;
        case Family::n64:
            // A gamepad player's bindings exist in both the input.ini profile and device 1 of
            // input.cfg, so both are reset together. Otherwise only the keyboard device, 0, is
            // reset.
            if (gamepad_player(m, p) && guid_of(m, p)[0]) {
                pad_binds_profile_reset(n64_pad_spec(), pad_ini(f).c_str(), guid_of(m, p));
                n64_bindings_reset_device(path, 1);
            } else {
                n64_bindings_reset_device(path, 0);
            }
            all_labels(m, f);
            break;
        case Family::nes:
            nes_player_keys_reset(path, p);
            labels(m, f, player);
            break;
        case Family::genesis:
            if (player > 2) break;
            genesis_player_reset(path, p);
            labels(m, f, player);
            break;
        case Family::gb:
            if (player != 1) break;
            gb_keys_reset(path);
            labels(m, f, 1);
            break;
        case Family::generic: break;
    }
    return true;
}

bool port_player_binding_labels_load(LauncherModel* m, std::int32_t player) {
    const Family f = family_of(m);
    if (f == Family::generic) return false;
    labels(m, f, player);
    return true;
}

// Reads the family's files into memory. Key and pad labels are not refreshed here, so call
// port_player_binding_labels_load for each player shown.
bool port_bindings_load(LauncherModel* m) {
    const Family f = family_of(m);
    const char* path = binding_path(f);
    switch (f) {
        case Family::generic: return false;
        case Family::psx:
            psx_keybinds_load(path);
            pad_binds_reload(psx_pad_spec(), pad_ini(f).c_str());
            // Has to follow the reload, because the names are taken from the profiles just read.
            launcher_psx_pad_names_load(m);
            break;
        case Family::n64:
            n64_input_cfg_load(path);
            pad_binds_reload(n64_pad_spec(), pad_ini(f).c_str());
            break;
        case Family::nes:
            if (m->bindings_in_settings) {
                // In the settings a negative value means off and anything else on: -1 gives 0,
                // while 0 and 1 both give 1.
                m->zapper_mouse_now = m->settings.zapper_mouse >= 0 ? 1 : 0;
                m->zapper_crosshair_now = m->settings.zapper_crosshair >= 0 ? 1 : 0;
            } else {
                nes_keybinds_load(path);
                // Both flags start as on, in case the lookup leaves them untouched.
                std::int32_t mouse = 1, crosshair = 1;
                nes_zapper_get(path, &mouse, &crosshair);
                m->zapper_mouse_now = mouse ? 1 : 0;
                m->zapper_crosshair_now = crosshair ? 1 : 0;
            }
            launcher_camera_key_names_load(m);
            break;
        case Family::genesis: genesis_bindings_load(path); break;
        case Family::gb: gb_keys_load(path); break;
    }
    return true;
}

// A button SDL cannot name stays "(unbound)", while an unnamed axis becomes "axis" so that its
// sign is still shown. For example, kind 2, index 0, direction -1 gives "leftx-"; direction 0 gets
// a plus.
void pad_binding_label(std::int32_t kind, std::int32_t index, std::int32_t direction, char* buffer, std::size_t size) {
    if (!buffer || size == 0) return;
    std::string text = "(unbound)";
    if (kind == 1) {
        const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(index));
        if (name) text = name;
    } else if (kind == 2) {
        const char* name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(index));
        text = std::string(name ? name : "axis") + (direction < 0 ? "-" : "+");
    }
    launcher_copy_text(buffer, size, text.c_str());
}

// Does nothing when the bindings live in the settings, which is why port_bindings_load can call it
// in both NES cases.
void launcher_camera_key_names_load(LauncherModel* m) {
    if (family_of(m) != Family::nes || m->bindings_in_settings) return;
    for (int i = 0; i < kNesCameraKeys; ++i)
        put(m->camera_key_labels[i], key_label(nes_camera_key_get(binding_path(Family::nes), i)));
}

// action indexes both the stored camera keys and their labels. Only the changed label is updated.
void launcher_camera_key_store(LauncherModel* m, std::int32_t action, std::int32_t code) {
    if (family_of(m) != Family::nes || m->bindings_in_settings || action < 0 || action >= kNesCameraKeys) return;
    nes_camera_key_set(binding_path(Family::nes), action, code);
    put(m->camera_key_labels[action], key_label(code));
}

void launcher_camera_bindings_reset(LauncherModel* m) {
    if (family_of(m) != Family::nes || m->bindings_in_settings) return;
    nes_camera_keys_reset(binding_path(Family::nes));
    launcher_camera_key_names_load(m);
}

// Takes no model, so it cannot check the console or where the bindings live; the caller must do so
// before calling.
void launcher_zapper_flags_write(std::int32_t mouse, std::int32_t crosshair) {
    nes_zapper_set(binding_path(Family::nes), mouse, crosshair);
}

// Gives each gamepad player a name to show: the one saved in the profile, else one made from the
// guid. It checks only for a null model, not for the console, so call it for PlayStation models.
void launcher_psx_pad_names_load(LauncherModel* m) {
    if (!m) return;
    const std::string ini = pad_ini(Family::psx);
    for (int p = 0; p < 8; ++p) {
        const char* guid = guid_of(m, p);
        if (!gamepad_player(m, p) || !guid[0]) continue;
        // A name already set is kept. Only an empty one or the placeholder "Gamepad" is replaced.
        if (m->pad_custom_name[p][0] && std::strcmp(m->pad_custom_name[p], "Gamepad") != 0) continue;
        char name[64];
        pad_binds_profile_custom_name(psx_pad_spec(), ini.c_str(), guid, name, sizeof(name));
        const std::string shown = name[0] ? std::string(name) : default_pad_name(guid);
        launcher_copy_text(m->pad_custom_name[p], sizeof(m->pad_custom_name[p]), shown.c_str());
    }
}

std::int32_t launcher_psx_saved_pad_count() {
    return pad_binds_profile_count(psx_pad_spec(), pad_ini(Family::psx).c_str());
}

// Copies the key and name of one saved profile into the caller's buffers. Use it with
// launcher_psx_saved_pad_count to walk the list.
std::int32_t launcher_psx_saved_pad(std::int32_t index, char* key, std::size_t key_size, char* name,
                                    std::size_t name_size) {
    return pad_binds_profile_at(psx_pad_spec(), pad_ini(Family::psx).c_str(), index, key, key_size, name, name_size);
}

// An empty or null guid answers 0 without looking at the file.
std::int32_t launcher_psx_saved_pad_find(const char* guid) {
    if (!guid || !*guid) return 0;
    return pad_binds_profile_name_custom(psx_pad_spec(), pad_ini(Family::psx).c_str(), guid);
}

// Writes the key tables out even when no binding changed, then rereads the player's labels.
void launcher_psx_keyboard_save(LauncherModel* m, std::int32_t player) {
    if (family_of(m) != Family::psx) return;
    psx_keybinds_flush(binding_path(Family::psx));
    labels(m, Family::psx, player);
}

}  // namespace corvantel
