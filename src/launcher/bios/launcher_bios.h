#pragma once
// The launcher's BIOS side and the rules that decide whether Play, netplay
// and the setup wizard may go on.
#include <cstdint>

namespace corvantel {

struct LauncherModel;

// Runs the port's BIOS check on settings.bios_path (no prompt handling).
void launcher_refresh_bios_status(LauncherModel* model);
// Closes the BIOS prompts, then runs the check.
void launcher_check_bios(LauncherModel* model);
// The picker's result; an empty path means no BIOS. A refused file never
// replaces a working BIOS.
void launcher_select_bios(LauncherModel* model, const char* path);
void launcher_set_bios_path(LauncherModel* model, const char* path);
void launcher_use_open_bios(LauncherModel* model);
void launcher_bios_prompt_open(LauncherModel* model);
void launcher_bios_prompt_close(LauncherModel* model);
std::int32_t launcher_bios_not_confirmed(const LauncherModel* model);
std::int32_t launcher_bios_missing(const LauncherModel* model);
std::int32_t launcher_bios_blocks_play(const LauncherModel* model);
std::int32_t launcher_has_build_support(const LauncherModel* model);
std::int32_t launcher_bios_needs_build(const LauncherModel* model);
std::int32_t launcher_can_prepare_bios(const LauncherModel* model);
// The BIOS-prepare texts (the records carry no port texts: the defaults).
const char* launcher_bios_prepare_title(const LauncherModel* model);
const char* launcher_bios_prepare_note(const LauncherModel* model);
const char* launcher_bios_prepare_button(const LauncherModel* model);
// Why "Generate & rebuild" is unavailable; null when nothing blocks it.
const char* launcher_generate_block_reason(const LauncherModel* model);
std::int32_t launcher_can_generate(const LauncherModel* model);
std::int32_t launcher_can_confirm_setup(const LauncherModel* model);
void launcher_confirm_setup(LauncherModel* model);
std::int32_t launcher_can_play(const LauncherModel* model);
std::int32_t launcher_can_netplay(const LauncherModel* model);

}  // namespace corvantel
