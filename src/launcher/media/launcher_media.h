#pragma once
// The save, input, audio, system and solar rows that change more than a plain
// setting: memory cards, controller paks, the multitap, the virtual stylus,
// the audio device, the battery save, MSU-1 music, the solar sensor, display
// extras, the light-gun options and a sibling game's continue password.
#include <cstddef>
#include <cstdint>

namespace corvantel {

struct LauncherModel;

// Memory cards (card 0 or 1).
std::uint32_t launcher_memcard_usage(const LauncherModel* model, std::int32_t card);
void launcher_memcard_set_path(LauncherModel* model, std::int32_t card, const char* path);
void launcher_memcard_create(LauncherModel* model, std::int32_t card, const char* path);
void launcher_memcard_enabled_toggle(LauncherModel* model, std::int32_t card);

// Multitap, players and stylus.
std::int32_t launcher_multitap_available(const LauncherModel* model);
std::int32_t launcher_multitap_enabled(const LauncherModel* model);
void launcher_multitap_toggle(LauncherModel* model);
std::int32_t launcher_local_player_count(const LauncherModel* model);
std::int32_t launcher_netplay_seat_count(const LauncherModel* model, std::int32_t lan);
std::int32_t launcher_multitap_analog_available(const LauncherModel* model);
std::int32_t launcher_multitap_analog_enabled(const LauncherModel* model);
void launcher_multitap_analog_toggle(LauncherModel* model);
std::int32_t launcher_has_virtual_stylus(const LauncherModel* model);
std::int32_t launcher_virtual_stylus_enabled(const LauncherModel* model);
void launcher_virtual_stylus_toggle(LauncherModel* model);

// Controller paks (slot 0..launcher_pak_slot_count - 1).
std::int32_t launcher_pak_slot_count(const LauncherModel* model);
void launcher_pak_refresh(LauncherModel* model, std::int32_t slot);
void launcher_pak_set_cartridge(LauncherModel* model, std::int32_t slot, const char* path);
void launcher_pak_remove_cartridge(LauncherModel* model, std::int32_t slot);
void launcher_pak_set_save(LauncherModel* model, std::int32_t slot, const char* path);
std::int32_t launcher_pak_kind(const LauncherModel* model, std::int32_t slot);
void launcher_pak_toggle(LauncherModel* model, std::int32_t slot);

// Audio device, battery save, MSU-1.
void launcher_audio_device_set(LauncherModel* model, const char* name);
const char* launcher_audio_device_label(const LauncherModel* model);
// The largest save chip a cartridge carries; a larger file is no battery save.
inline constexpr std::uint64_t kBatterySaveLimit = 128u * 1024u;
// Replaces the battery save with the chosen file; the old save is first
// copied whole to "<save>.bak". The outcome is left in battery_save_status.
void launcher_import_battery_save(LauncherModel* model, const char* path);
// Removes the battery save once its whole copy is in "<save>.bak".
void launcher_clear_battery_save(LauncherModel* model);
void launcher_msu1_toggle(LauncherModel* model);
void launcher_msu1_folder_set(LauncherModel* model, const char* path);

// Solar sensor (only when offered).
void launcher_solar_zip_set(LauncherModel* model, const char* text);
void launcher_solar_country_set(LauncherModel* model, const char* text);
void launcher_solar_source_set(LauncherModel* model, std::int32_t source);
void launcher_solar_level_set(LauncherModel* model, std::int32_t level);
void launcher_solar_full_sun_set(LauncherModel* model, std::int32_t irradiance);

// Display extras.
void launcher_integer_scale_toggle(LauncherModel* model);
void launcher_hd_texture_pack_toggle(LauncherModel* model);
void launcher_hd_pack_folder_set(LauncherModel* model, const char* path);

// Light gun: mouse as the Zapper, and its crosshair.
void launcher_zapper_mouse_toggle(LauncherModel* model);
void launcher_zapper_crosshair_toggle(LauncherModel* model);

// The sibling game's continue password.
inline constexpr std::size_t kSiblingPasswordSize = 22;
// The record's check byte over twelve digits 1..8.
std::uint8_t sibling_password_check(const std::uint8_t digits[12]);
void launcher_read_password(LauncherModel* model);
void launcher_write_password(LauncherModel* model, const char* text);

}  // namespace corvantel
