#pragma once
// ROM patches (IPS, IPS32, BPS) and the patched-ROM cache: the panel's
// operations and the patchers behind them. The patchers never change the
// source; the output is bounded by kLauncherPatchOutputLimit.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvantel {

struct LauncherModel;

// Largest patched image a patch may ask for; larger ones are refused
// before anything is allocated.
inline constexpr std::uint64_t kLauncherPatchOutputLimit = 256u * 1024u * 1024u;

// 1 applied (out holds the new image), 0 refused (out is empty).
std::int32_t apply_rom_patch(const std::uint8_t* source, std::uint64_t source_size, const std::uint8_t* patch,
                             std::uint64_t patch_size, std::vector<std::uint8_t>& out);
std::int32_t apply_ips(const std::uint8_t* source, std::uint64_t source_size, const std::uint8_t* patch,
                       std::uint64_t patch_size, std::vector<std::uint8_t>& out);
std::int32_t apply_bps(const std::uint8_t* source, std::uint64_t source_size, const std::uint8_t* patch,
                       std::uint64_t patch_size, std::vector<std::uint8_t>& out);

void launcher_rom_patch_path_set(LauncherModel* model, const char* path);
void launcher_rom_patch_clear(LauncherModel* model);
void launcher_rom_patch_toggle(LauncherModel* model);
// At Play: 1 ready (patched image in the cache, or patching off), 0 refused
// with the reason in rom_patch_message.
std::int32_t launcher_build_patched_rom(LauncherModel* model);
// The MSU-1 patch of a port that ships one: applied to a copy beside the
// user's image ("name.msu1.ext"), which is then selected; the image itself
// is never changed. Reports on standard error only.
void launcher_patch_msu1_rom(LauncherModel* model);
void launcher_msu1_patch_skip(LauncherModel* model);

}  // namespace corvantel
