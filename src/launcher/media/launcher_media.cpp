/*
 * Applies the launcher's choices about cards, paks, saves, audio, display extras and the light gun
 * to one shared LauncherModel. Setters and toggles change the model's settings, mostly after
 * checking that the port offers the option, and a refused call returns without a word. A new card
 * or pak path drops the cached query result first and then asks the port's query hook again, so
 * the getters don't answer for the old file. The battery save and password functions work on
 * files: input is checked in full before the target is written, and the outcome reaches the model
 * as a status text or by reading the password back.
 */
#include "launcher/media/launcher_media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/input/launcher_bind_files.h"
#include "launcher/ports/nes_keybinds.h"
#include "launcher/ports/psx_memcard.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "platform/file_io.h"
#include "platform/folder_write.h"

namespace corvantel {
namespace {

// The low bound is tested first; clamp(12, 1, 8) gives 8 and clamp(0, 1, 8) gives 1.
std::int32_t clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Any non-zero value counts as on and becomes 0, so a setting ends as exactly 0 or 1 after one
// flip.
void flip(std::int32_t& v) { v = v ? 0 : 1; }
// Cards index two-element state in the model, so this must pass before a card number is used as a
// subscript.
bool card_ok(std::int32_t card) { return card == 0 || card == 1; }

// A missing profile or id counts as not psx. The model itself isn't tested here, so callers check
// it for null first.
bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

// Taking the array by reference keeps its size known to sizeof and admits only 512-byte fields. A
// null path clears the field.
void store_path(char (&field)[512], const char* path) { launcher_copy_text(field, sizeof(field), path ? path : ""); }

// Each early return leaves the card's cached fields as they are, so the caller must clear the
// valid flag beforehand. The card number must already have passed card_ok.
void query_card(LauncherModel* m, std::int32_t card) {
    const char* path = m->settings.memcard_path[card];
    if (!m->memcard_usage_query || !path[0]) return;
    MemcardUsage usage{};
    if (!m->memcard_usage_query(path, &usage)) return;
    // Bit i stands for block i of the 15: blocks 0, 2 and 5 in use give 1 + 4 + 32 = 37.
    std::uint32_t mask = 0;
    for (int i = 0; i < 15; ++i)
        if (usage.blocks[i]) mask |= 1u << i;
    m->memcard_used_mask[card] = mask;
    // Set only after a successful query; launcher_memcard_usage trusts the stored mask only while
    // this flag is on.
    m->memcard_valid[card] = 1;
    m->memcard_formatted[card] = usage.formatted ? 1 : 0;
}

// The count depends on the player limit and, on psx, on multitap, so a slot accepted now can be
// refused after multitap is turned off. A null model has 0 slots and fails.
bool pak_slot_ok(const LauncherModel* m, std::int32_t slot) { return slot >= 0 && slot < launcher_pak_slot_count(m); }

// Blanks and tabs off both ends, cut to `limit` characters.
void store_trimmed(char* field, std::size_t size, const char* text) {
    // Emptied before the null test, so null text clears the field instead of keeping the old
    // value.
    field[0] = '\0';
    if (!text) return;
    const char* begin = text;
    while (*begin == ' ' || *begin == '\t') ++begin;
    // Scanning back stops at begin, so text made only of blanks ends with length 0. For "  90210 "
    // the kept span is the five digits.
    const char* end = begin + std::strlen(begin);
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
    // One byte is held back for the terminator; this needs size to be at least 1.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - begin), size - 1);
    std::memcpy(field, begin, n);
    field[n] = '\0';
}

// Failure is the default because most callers report one; the two success messages pass false.
void status(LauncherModel* m, const std::string& text, bool failed = true) {
    launcher_copy_text(m->battery_save_status, sizeof(m->battery_save_status), text.c_str());
    m->battery_save_failed = failed ? 1 : 0;
}

// Gives a clause starting with "it", which callers place after a path or inside parentheses, so it
// carries no capital or full stop.
std::string why_unreadable(platform::ReadStatus st, const platform::ReadReport& report) {
    switch (st) {
        case platform::ReadStatus::too_large:
            return "it is larger than the largest save chip (" + std::to_string(report.size) + " bytes, at most " +
                   std::to_string(kBatterySaveLimit) + ")";
        case platform::ReadStatus::open_failed:
            // Missing is tested ahead of the reason text, so an absent file gets the plain message
            // whatever reason came with it.
            if (report.missing) return "it does not exist";
            if (report.reason == "not a regular file") return "it is not a regular file";
            return report.reason.empty() ? "it cannot be opened" : "it cannot be opened (" + report.reason + ")";
        case platform::ReadStatus::short_read:
            return "it could not be read whole (" + (report.reason.empty() ? "it ended early" : report.reason) + ")";
        default: return "it could not be read whole";
    }
}

// Copies the current save whole to its ".bak"; false with the reason.
bool back_up_save(const std::string& save, const std::string& bak, std::string& why) {
    // The save is read in full before the backup is opened for writing, so a failed read leaves an
    // earlier ".bak" untouched.
    std::vector<std::uint8_t> bytes;
    platform::ReadReport report;
    const platform::ReadStatus st = platform::read_file(save, bytes, kLauncherFileLimit, &report);
    if (st != platform::ReadStatus::ok) {
        why = "the current save could not be read (" + why_unreadable(st, report) + ")";
        return false;
    }
    std::string error;
    if (platform::write_made_file(bak, bytes.data(), bytes.size(), &error) != platform::WriteStatus::ok) {
        why = "the copy to " + bak + " failed (" + error + ")";
        return false;
    }
    return true;
}

// Accepts names up to 599 characters: with the four of ".bak", a save path of 595 passes and one
// of 596 does not. The name is filled in even when the result is false, so callers must test the
// result.
bool backup_name(const LauncherModel* m, std::string& bak) {
    bak = std::string(m->battery_save_path) + ".bak";
    return bak.size() < 600;
}

// Dashes go in before the fifth and ninth digits: 1 2 3 4 5 6 7 8 1 2 3 4 becomes
// "1234-5678-1234".
std::string digits_text(const std::uint8_t d[12]) {
    std::string text;
    for (int i = 0; i < 12; ++i) {
        if (i == 4 || i == 8) text += '-';
        text += static_cast<char>('0' + d[i]);  // digits 1..8, checked by the caller
    }
    return text;
}

// All eight bytes are compared and written, the closing zero included, so this is a fixed-size tag
// and not a C string to be measured.
const char kPasswordMagic[8] = {'Q', 'E', 'L', 'P', 'A', 'S', 'S', '\0'};

}  // namespace

// Memory cards.

std::uint32_t launcher_memcard_usage(const LauncherModel* m, std::int32_t card) {
    // The answer comes from the first source that applies: the cached query result, then 0 for a
    // new card or an unanswered query hook, then the profile's own function, and last a fixed
    // mask.
    if (!m || !card_ok(card)) return 0;
    if (m->memcard_valid[card]) return m->memcard_used_mask[card];
    // With a query hook present, no valid result means nothing is known to be in use, so the fixed
    // masks below must not show.
    if (m->memcard_created[card] || m->memcard_usage_query) return 0;
    if (m->profile && m->profile->memcard_usage_fn) {
        MemcardUsage usage{};
        if (m->profile->memcard_usage_fn(m->settings.memcard_path[card], &usage)) {
            std::uint32_t mask = 0;
            for (int i = 0; i < 15; ++i)
                if (usage.blocks[i]) mask |= 1u << i;
            return mask;
        }
    }
    // Fixed masks for a port that can't report usage: 37 marks blocks 0, 2 and 5, and 9 marks
    // blocks 0 and 3.
    return card == 0 ? 37u : 9u;
}

void launcher_memcard_set_path(LauncherModel* m, std::int32_t card, const char* path) {
    if (!m || !card_ok(card)) return;
    store_path(m->settings.memcard_path[card], path);
    // The flags are cleared before query_card, which returns early on an empty path, a missing
    // hook or a failed query; otherwise the previous card's state would stay attached to the new
    // path. The old mask may remain, since it is read only while valid is set.
    m->memcard_created[card] = 0;
    m->memcard_valid[card] = 0;
    m->memcard_formatted[card] = 0;
    query_card(m, card);
}

void launcher_memcard_create(LauncherModel* m, std::int32_t card, const char* path) {
    if (!m || !card_ok(card) || !path || !*path) return;
    // Zero is success. On failure the slot keeps its former path and flags.
    if (memcard_write_blank(path) != 0) return;
    launcher_memcard_set_path(m, card, path);
    // Must follow launcher_memcard_set_path, which clears this flag.
    m->memcard_created[card] = 1;
}

void launcher_memcard_enabled_toggle(LauncherModel* m, std::int32_t card) {
    if (m && card_ok(card)) flip(m->settings.memcard_enabled[card]);
}

// Multitap, players and stylus.

std::int32_t launcher_multitap_available(const LauncherModel* m) {
    return m && is_psx(m) && m->player_limit > 2 ? 1 : 0;
}

// Availability is checked along with the stored setting, so a multitap value left on has no effect
// where the port or player limit rules it out.
std::int32_t launcher_multitap_enabled(const LauncherModel* m) {
    return launcher_multitap_available(m) && m->settings.multitap ? 1 : 0;
}

void launcher_multitap_toggle(LauncherModel* m) {
    if (!launcher_multitap_available(m)) return;
    flip(m->settings.multitap);
    // With a limit of 5, turning multitap on allows 5 players and turning it off allows 2. A
    // current player of 4, counted from zero, then drops to 1, so the selection stays inside the
    // players on offer.
    const std::int32_t players = m->settings.multitap ? std::min(m->player_limit, 8) : 2;
    if (m->current_player >= players) m->current_player = players - 1;
}

std::int32_t launcher_local_player_count(const LauncherModel* m) {
    if (!m) return 1;
    // On psx a limit of 4 gives 2 without multitap and 4 with it; elsewhere 4 stays 4. A limit of
    // 0 still gives one player.
    const std::int32_t players = clamp(m->player_limit, 1, 8);
    if (is_psx(m) && players > 2 && !m->settings.multitap) return 2;
    return players;
}

// At least two seats result: a limit of 0 or 1 gives 2, 4 gives 4 and 12 gives 8. Multitap isn't
// considered, unlike in the local player count.
std::int32_t launcher_netplay_seat_count(const LauncherModel* m, std::int32_t /*lan*/) {
    if (!m) return 2;
    // The netplay table's own seat count belongs to the netplay screens; without it
    // the seats follow the local player limit.
    if (m->player_limit > 1) return std::min(m->player_limit, 8);
    return 2;
}

std::int32_t launcher_multitap_analog_available(const LauncherModel* m) {
    if (!launcher_multitap_available(m)) return 0;
    // A port that fixes every pad at type 2 without a choice has no analog multitap.
    return !m->pad_types_offered && m->default_pad_type == 2 ? 0 : 1;
}

// Requires the option to be available but not multitap itself to be switched on.
std::int32_t launcher_multitap_analog_enabled(const LauncherModel* m) {
    return launcher_multitap_analog_available(m) && m->settings.multitap_analog ? 1 : 0;
}

void launcher_multitap_analog_toggle(LauncherModel* m) {
    if (launcher_multitap_analog_available(m)) flip(m->settings.multitap_analog);
}

std::int32_t launcher_has_virtual_stylus(const LauncherModel* m) { return m && m->virtual_stylus_offered ? 1 : 0; }

// Zero counts as on, so a setting that was never touched enables the stylus; only a negative value
// is off.
std::int32_t launcher_virtual_stylus_enabled(const LauncherModel* m) {
    return launcher_has_virtual_stylus(m) && m->settings.virtual_stylus >= 0 ? 1 : 0;
}

void launcher_virtual_stylus_toggle(LauncherModel* m) {
    if (!launcher_has_virtual_stylus(m)) return;
    // Writes 1 or -1 and never 0: from 0 the first toggle gives -1, the next 1.
    m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

// Controller paks.

std::int32_t launcher_pak_slot_count(const LauncherModel* m) {
    if (!m) return 0;
    std::int32_t players = clamp(m->player_limit, 1, 8);
    if (is_psx(m) && !m->settings.multitap) players = std::min(players, 2);
    // A profile with paks offers 4 slots whatever pak_slot_limit says; otherwise that limit is
    // held to 0..4. The smaller of this and the player count wins: 3 players with a limit of 4
    // give 3 slots.
    const std::int32_t limit = m->profile && m->profile->has_paks ? 4 : clamp(m->pak_slot_limit, 0, 4);
    return clamp(std::min(players, limit), 0, 4);
}

void launcher_pak_refresh(LauncherModel* m, std::int32_t slot) {
    // Checks the fixed range of four rather than the current slot count, so a slot hidden by the
    // player limit can still be refreshed.
    if (!m || slot < 0 || slot >= 4) return;
    // Old info goes before the query, so an empty path, a missing hook or a failed query leaves
    // the slot marked invalid.
    m->pak_info[slot] = LauncherPakInfo{};
    m->pak_info_valid[slot] = 0;
    const char* cart = m->settings.pak_cart_path[slot];
    if (!m->pak_query || !cart[0]) return;
    // An empty save path is handed to the hook as null, which tells it that no save was chosen.
    const char* save = m->settings.pak_save_path[slot][0] ? m->settings.pak_save_path[slot] : nullptr;
    // The hook fills a local copy, so a failed query can't leave half-filled info in the model.
    LauncherPakInfo info{};
    if (m->pak_query(cart, save, &info)) {
        m->pak_info[slot] = info;
        m->pak_info_valid[slot] = 1;
    }
}

void launcher_pak_set_cartridge(LauncherModel* m, std::int32_t slot, const char* path) {
    if (!m || !pak_slot_ok(m, slot)) return;
    store_path(m->settings.pak_cart_path[slot], path);
    // Choosing a cartridge also plugs the pak in, overriding an earlier -1. Tested on the stored
    // text, so a null or empty path leaves the state alone.
    if (m->settings.pak_cart_path[slot][0]) m->settings.pak_state[slot] = 1;
    launcher_pak_refresh(m, slot);
}

void launcher_pak_remove_cartridge(LauncherModel* m, std::int32_t slot) {
    if (!m || !pak_slot_ok(m, slot)) return;
    m->settings.pak_cart_path[slot][0] = '\0';
    m->settings.pak_save_path[slot][0] = '\0';
    // State 0 follows the cartridge path, which is now empty, so launcher_pak_kind reports 0 until
    // a cartridge is set or the pak is toggled on.
    m->settings.pak_state[slot] = 0;
    launcher_pak_refresh(m, slot);
}

void launcher_pak_set_save(LauncherModel* m, std::int32_t slot, const char* path) {
    if (!m || !pak_slot_ok(m, slot)) return;
    store_path(m->settings.pak_save_path[slot], path);
    launcher_pak_refresh(m, slot);
}

std::int32_t launcher_pak_kind(const LauncherModel* m, std::int32_t slot) {
    if (!m || !pak_slot_ok(m, slot)) return 0;
    // Three states: positive is plugged in, negative is unplugged by choice, and 0 follows whether
    // a cartridge path is set.
    const std::int32_t state = m->settings.pak_state[slot];
    if (state > 0) return 1;
    if (state < 0) return 0;
    return m->settings.pak_cart_path[slot][0] ? 1 : 0;
}

void launcher_pak_toggle(LauncherModel* m, std::int32_t slot) {
    if (!m || !pak_slot_ok(m, slot)) return;
    // Works from the effective kind, not the raw state: state 0 with a cartridge counts as plugged
    // in and becomes -1, without one it becomes 1. The cartridge and save paths are kept.
    m->settings.pak_state[slot] = launcher_pak_kind(m, slot) ? -1 : 1;
}

// Audio device, battery save, MSU-1.

void launcher_audio_device_set(LauncherModel* m, const char* name) {
    if (m) launcher_copy_text(m->settings.audio_device, sizeof(m->settings.audio_device), name ? name : "");
}

// The returned pointer may lead into the model's own settings, so it shows later changes and must
// not outlive the model.
const char* launcher_audio_device_label(const LauncherModel* m) {
    if (!m || !m->settings.audio_device[0]) return "(system default)";
    return m->settings.audio_device;
}

void launcher_import_battery_save(LauncherModel* m, const char* path) {
    if (!m || !m->battery_save_path || !*m->battery_save_path || !path || !*path) return;
    const std::string save = m->battery_save_path;
    std::string bak;
    // Tested before any file is read or written, so an unusable backup name stops the import at no
    // cost.
    if (!backup_name(m, bak)) {
        status(m, "Import failed: the save's path is too long for its backup name.");
        return;
    }
    // The new save is read whole before anything is touched; a file that
    // shrinks or goes while it is read is refused like any other.
    const auto refuse = [m, path](const std::string& why) {
        status(m, std::string("Import refused: ") + path + ": " + why + "; the current save is unchanged.");
    };
    std::vector<std::uint8_t> bytes;
    platform::ReadReport report;
    // Asked separately so that a folder gets its own message before a read is tried.
    if (platform::is_directory(path)) {
        refuse("it is a folder, not a regular file");
        return;
    }
    const platform::ReadStatus st = platform::read_file(path, bytes, kBatterySaveLimit, &report);
    if (st != platform::ReadStatus::ok) {
        refuse(why_unreadable(st, report));
        return;
    }
    // An empty file reads without error, so it needs its own refusal; otherwise it would replace
    // the save with nothing.
    if (bytes.empty()) {
        refuse("it is empty");
        return;
    }
    std::string why;
    // Taken before the write, after which the file would exist in any case. It decides both
    // whether a backup is due and whether the final message names one.
    const bool had_save = platform::file_exists(save);
    if (had_save && !back_up_save(save, bak, why)) {
        status(m, "Import failed: " + why + "; the current save is unchanged.");
        return;
    }
    std::string error;
    if (platform::write_made_file(save, bytes.data(), bytes.size(), &error) != platform::WriteStatus::ok) {
        status(m, "Import failed: the new save could not be written (" + error + "); the current save is unchanged.");
        return;
    }
    std::string done = "Imported " + std::to_string(bytes.size()) + " bytes from " + path + ".";
    if (had_save) done += " The previous save is in " + bak + ".";
    status(m, done, false);
}

void launcher_clear_battery_save(LauncherModel* m) {
    if (!m || !m->battery_save_path || !*m->battery_save_path) return;
    const std::string save = m->battery_save_path;
    // With no save there is nothing to clear, and the earlier status text stays.
    if (!platform::file_exists(save)) return;
    std::string bak;
    if (!backup_name(m, bak)) {
        status(m, "Clear failed: the save's path is too long for its backup name; the save is kept.");
        return;
    }
    std::string why;
    // Removal comes only after the copy has succeeded; reversing the two would lose the save if
    // the copy failed.
    if (!back_up_save(save, bak, why)) {
        status(m, "Clear failed: " + why + "; the save is kept.");
        return;
    }
    if (!platform::remove_file(save)) {
        status(m, "Clear failed: the save could not be removed; a copy is in " + bak + ".");
        return;
    }
    status(m, "Cleared the battery save; a copy is in " + bak + ".", false);
}

void launcher_msu1_toggle(LauncherModel* m) {
    if (m && m->msu1_offered) flip(m->settings.msu1_enabled);
}

void launcher_msu1_folder_set(LauncherModel* m, const char* path) {
    // Stored even when the port doesn't offer MSU-1, unlike the toggle, which needs msu1_offered.
    if (m) store_path(m->settings.msu1_folder, path);
}

// Solar sensor.

void launcher_solar_zip_set(LauncherModel* m, const char* text) {
    if (m && m->solar_offered) store_trimmed(m->settings.solar_zip, sizeof(m->settings.solar_zip), text);
}

void launcher_solar_country_set(LauncherModel* m, const char* text) {
    if (m && m->solar_offered) store_trimmed(m->settings.solar_country, sizeof(m->settings.solar_country), text);
}

void launcher_solar_source_set(LauncherModel* m, std::int32_t source) {
    // Any non-zero source is stored as 1.
    if (m && m->solar_offered) m->settings.solar_source = source ? 1 : 0;
}

void launcher_solar_level_set(LauncherModel* m, std::int32_t level) {
    // Out-of-range levels are pulled to the nearest end: 12 is stored as 8 and -3 as 0.
    if (m && m->solar_offered) m->settings.solar_level = clamp(level, 0, 8);
}

void launcher_solar_full_sun_set(LauncherModel* m, std::int32_t irradiance) {
    // Held to 300..1200, so 1500 is stored as 1200 and 0 as 300.
    if (m && m->solar_offered) m->settings.solar_full_sun = clamp(irradiance, 300, 1200);
}

// Display extras.

void launcher_integer_scale_toggle(LauncherModel* m) {
    if (m && m->integer_scale_offered) flip(m->settings.integer_scale);
}

void launcher_hd_texture_pack_toggle(LauncherModel* m) {
    if (m && m->hd_pack_offered) flip(m->settings.hd_texture_pack);
}

void launcher_hd_pack_folder_set(LauncherModel* m, const char* path) {
    if (m) store_path(m->settings.hd_pack_folder, path);
}

// Light gun.

namespace {

const char* binding_file() {
    // The fallback is a relative name, so it is looked up in the process's working directory.
    return g_launcher_bindings_path && *g_launcher_bindings_path ? g_launcher_bindings_path : "keybinds.ini";
}

// Flips one of the two options where the port keeps them: the settings block
// (1 on, -1 off; 0 counts as on) or the binding file.
void zapper_toggle(LauncherModel* m, bool crosshair) {
    if (!m || !m->zapper_offered) return;
    if (m->bindings_in_settings) {
        std::int32_t& v = crosshair ? m->settings.zapper_crosshair : m->settings.zapper_mouse;
        // Zero counts as on, so the first flip of an untouched setting gives -1 and the next gives
        // 1.
        v = v >= 0 ? -1 : 1;
        return;
    }
    // Both start as on, which holds for any value nes_zapper_get leaves unset. Both are read
    // although one is flipped, because the setter takes the pair and would otherwise overwrite the
    // other option.
    std::int32_t mouse = 1, cross = 1;
    nes_zapper_get(binding_file(), &mouse, &cross);
    if (crosshair) cross = !cross;
    else mouse = !mouse;
    nes_zapper_set(binding_file(), mouse, cross);
}

}  // namespace

void launcher_zapper_mouse_toggle(LauncherModel* m) { zapper_toggle(m, false); }
void launcher_zapper_crosshair_toggle(LauncherModel* m) { zapper_toggle(m, true); }

// The sibling password.

std::uint8_t sibling_password_check(const std::uint8_t d[12]) {
    // Each step multiplies by 33, keeps the low eight bits and mixes in the next digit. Digits
    // starting 1, 2 give 0x9A ^ 1 = 155, then 155 * 33 = 5115, whose low byte is 251, and 251 ^ 2
    // = 249. Reader and writer share this, so a change makes stored passwords fail the check.
    std::uint8_t h = static_cast<std::uint8_t>(d[0] ^ 0x9A);
    for (int i = 1; i < 12; ++i) h = static_cast<std::uint8_t>((h * 33) ^ d[i]);
    return h;
}

void launcher_read_password(LauncherModel* m) {
    if (!m) return;
    // Cleared first, so each early return below leaves an empty text, not a stale password.
    m->password_text[0] = '\0';
    // A configured save file takes precedence; when its record is absent or bad, the text file
    // isn't tried instead.
    if (m->password_save_file && *m->password_save_file) {
        std::vector<std::uint8_t> bytes;
        if (m->password_offset <= 0 ||
            platform::read_file(m->password_save_file, bytes, kLauncherFileLimit) != platform::ReadStatus::ok)
            return;
        const std::size_t at = static_cast<std::size_t>(m->password_offset);
        // The length is checked before the record is touched. From its start the record holds the
        // tag in bytes 0..7, the value 1 in byte 8, twelve digits in 9..20 and the check byte in
        // 21.
        if (bytes.size() < at + kSiblingPasswordSize) return;
        const std::uint8_t* r = bytes.data() + at;
        if (std::memcmp(r, kPasswordMagic, 8) != 0 || r[8] != 1) return;
        // Digits are stored as the numbers 1..8, not as characters; digits_text relies on this
        // range to make one character of each.
        for (int i = 0; i < 12; ++i)
            if (r[9 + i] < 1 || r[9 + i] > 8) return;
        if (sibling_password_check(r + 9) != r[21]) return;
        launcher_copy_text(m->password_text, sizeof(m->password_text), digits_text(r + 9).c_str());
        return;
    }
    if (!m->password_text_file || !*m->password_text_file) return;
    std::FILE* f = std::fopen(m->password_text_file, "rb");
    if (!f) return;
    // Zero-filled and read to at most 127 characters, so the line stays terminated even when it is
    // cut.
    char line[128] = {};
    std::size_t n = 0;
    // Only the first line is taken. Binary mode leaves a carriage return in place, which the loop
    // after the close strips.
    for (int c; n < sizeof(line) - 1 && (c = std::fgetc(f)) != EOF && c != '\n';) line[n++] = static_cast<char>(c);
    std::fclose(f);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
    launcher_copy_text(m->password_text, sizeof(m->password_text), line);
}

void launcher_write_password(LauncherModel* m, const char* text) {
    if (!m || !text) return;
    if (!m->password_save_file || !*m->password_save_file) {
        if (!m->password_text_file || !*m->password_text_file) return;
        const std::string line = std::string(text) + "\n";
        // The write's result isn't examined here; the read that follows shows what the file really
        // holds.
        platform::write_made_file(m->password_text_file, line.data(), line.size());
        launcher_read_password(m);
        return;
    }
    std::uint8_t digits[12];
    int count = 0;
    for (const char* p = text; *p; ++p) {
        // Blanks, line ends and dashes may stand anywhere, so the "1234-5678-1234" form shown by
        // the reader can be entered again.
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '-') continue;
        // Any other character, or a thirteenth digit, drops the whole entry before a file is
        // touched. The count test also keeps the next store inside the array.
        if (*p < '1' || *p > '8' || count == 12) return;
        digits[count++] = static_cast<std::uint8_t>(*p - '0');
    }
    if (count != 12) return;
    // The rest of the sibling's save is kept; a whole new file replaces it.
    std::vector<std::uint8_t> bytes;
    const std::string file = m->password_save_file;
    // A save that exists but can't be read ends the write; going on would replace it with zeros
    // around the password. A missing file is fine and leaves the buffer empty.
    if (platform::file_exists(file) && platform::read_file(file, bytes, kLauncherFileLimit) != platform::ReadStatus::ok)
        return;
    const std::size_t at = static_cast<std::size_t>(std::max(m->password_offset, 0));
    // A file size of 0 or less means 2048. The size is raised when needed so that the whole record
    // fits behind the offset.
    const std::size_t target = std::max<std::size_t>(
        m->password_file_size > 0 ? static_cast<std::size_t>(m->password_file_size) : 2048, at + kSiblingPasswordSize);
    // Only grows, with zeros, so a longer save keeps its length and its other bytes. It must come
    // before the pointer below is taken, since resizing can move the buffer.
    if (bytes.size() < target) bytes.resize(target, 0);
    std::uint8_t* r = bytes.data() + at;
    std::memcpy(r, kPasswordMagic, 8);
    r[8] = 1;
    std::memcpy(r + 9, digits, 12);
    r[21] = sibling_password_check(digits);
    if (platform::write_made_file(file, bytes.data(), bytes.size()) != platform::WriteStatus::ok) return;
    // Reading back refreshes the shown text from the file in its dashed form, whatever spacing was
    // typed. A failed write returns earlier and keeps the former text.
    launcher_read_password(m);
}

}  // namespace corvantel
