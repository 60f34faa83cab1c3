/*
 * Reads and rewrites the launcher's sections of config.ini, resolves paths named in the game's
 * TOML file, and checks a BIOS file for the launcher window. Reading lays the keys found over the
 * values the caller passes in, then brings the launcher values into range. Writing takes the
 * current file text, removes the old section, appends the new one at the end and replaces the file
 * in one step, with rewrite_config shared by both writers. The BIOS check compares with an
 * identity held in a file-wide string, so that has to be set before the check is called.
 */
#include "launcher/settings/launcher_settings_file.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "gba/cart/bios_image.h"
#include "host/config/game_config.h"
#include "host/config/ini_file.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"

namespace corvantel {
namespace {

namespace fs = std::filesystem;

// The index is the value of the screen setting and the name is what config.ini stores. A name
// changed here would make files already written read back as "raw".
constexpr const char* kScreenNames[] = {"raw", "unlit", "frontlit", "backlit", "classic"};

// Entry 0 is left out of the search because it is also the answer for an unknown name.
std::int32_t screen_from_name(std::string_view value) {
    for (std::int32_t i = 1; i < 5; ++i)
        if (value == kScreenNames[i]) return i;
    return 0;
}

std::int32_t clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The value after the shortest general form with up to six digits.
std::string short_float(float v) {
    char text[32];
    // 1.0 becomes "1" and 0.25 stays "0.25".
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(v));
    return text;
}

// Rewrites config.ini with `rewrite` of its current text; nothing is written
// when a file that is there cannot be read.
bool rewrite_config(const std::string& path, const SettingsRewrite& rewrite, std::string* reason,
                    const FileReplaceOps& ops) {
    bool missing = false;
    std::string why;
    const std::optional<std::string> old_text = read_settings_file(path, &missing, &why);
    // A missing file is not an error: the rewrite then starts from empty text and the file is
    // created. Going on after a failed read would replace the user's other sections with nothing.
    if (!old_text && !missing) {
        if (reason) *reason = "not read, left as it is: " + (why.empty() ? std::string("unreadable") : why);
        return false;
    }
    const std::string text = rewrite(old_text.value_or(std::string()));
    const ReplacingWriteResult result = write_file_replacing(path, text.data(), text.size(), ops);
    if (result.status == ReplacingWriteStatus::ok) return true;
    if (reason) *reason = result.message.empty() ? std::string("write failed") : result.message;
    return false;
}

// Empty until gba_bios_check_set_identity is called.
std::string expected_bios_sha1;

// The error_code form is used so that a path the system cannot examine counts as absent instead of
// throwing.
bool path_present(const char* path) {
    std::error_code ec;
    return fs::exists(fs::path(path), ec);
}

}  // namespace

// An index outside 0..4 gives "raw", so the writer always has a valid name to store.
const char* gba_screen_name(std::int32_t screen) { return screen >= 0 && screen < 5 ? kScreenNames[screen] : "raw"; }

void gba_launcher_read_config(const std::string& path, GbaLauncherConfig& c) {
    const std::optional<std::string> text = read_settings_file(path);
    if (!text) return;
    for_each_setting(*text, [&](std::string_view section, std::string_view key, std::string_view value) {
        // Section names are compared in lower case, although the writer puts "[Launcher]".
        if (section != "launcher") return;
        struct IntKey {
            std::string_view name;
            std::int32_t GbaLauncherConfig::*field;
        };
        // Maps key names to fields. A new integer setting needs an entry here and a matching num
        // line in gba_launcher_config_text, or it would be lost at the next write.
        static constexpr IntKey kInts[] = {
            {"scale", &GbaLauncherConfig::scale},
            {"fullscreen", &GbaLauncherConfig::fullscreen},
            {"linear_filter", &GbaLauncherConfig::linear_filter},
            {"sharp_filter", &GbaLauncherConfig::sharp_filter},
            {"affine_filter", &GbaLauncherConfig::affine_filter},
            {"volume", &GbaLauncherConfig::volume},
            {"skip_launcher", &GbaLauncherConfig::skip_launcher},
            {"widescreen", &GbaLauncherConfig::widescreen},
            {"aspect_index", &GbaLauncherConfig::aspect_index},
            {"adaptive_view", &GbaLauncherConfig::adaptive_view},
            {"netplay_view", &GbaLauncherConfig::netplay_view},
            {"assist_tools", &GbaLauncherConfig::assist_tools},
            {"assist_fast_forward_multiplier", &GbaLauncherConfig::assist_fast_forward_multiplier},
            {"assist_rewind_key", &GbaLauncherConfig::assist_rewind_key},
            {"assist_fast_key", &GbaLauncherConfig::assist_fast_key},
            {"assist_rewind_pad", &GbaLauncherConfig::assist_rewind_pad},
            {"assist_fast_pad", &GbaLauncherConfig::assist_fast_pad},
            {"rom_patch_enabled", &GbaLauncherConfig::rom_patch_enabled},
        };
        for (const IntKey& k : kInts) {
            if (key == k.name) {
                c.*k.field = settings_decimal(value);
                return;
            }
        }
        if (key == "screen") c.screen = screen_from_name(value);
        else if (key == "gyro_sensitivity") c.gyro_sensitivity = static_cast<float>(settings_fraction(value));
        else if (key == "rom_patch_path") c.rom_patch_path = std::string(value);
    });
    // The ranges are applied after all keys, so they also hold for values the caller passed in.
    // Scale and volume go to the nearest end (volume 140 becomes 100), while an unknown fullscreen
    // or screen value goes back to 0.
    c.scale = clamp(c.scale, 1, 8);
    if (c.fullscreen < 0 || c.fullscreen > 2) c.fullscreen = 0;
    if (c.screen < 0 || c.screen > 4) c.screen = 0;
    c.volume = clamp(c.volume, 0, 100);
    // Written as a negated comparison so that NaN, which fails every comparison, also ends up at
    // 0.25.
    if (!(c.gyro_sensitivity >= 0.25f)) c.gyro_sensitivity = 0.25f;
    if (c.gyro_sensitivity > 4.0f) c.gyro_sensitivity = 4.0f;
    c.assist_tools = clamp(c.assist_tools, -1, 1);
    // A patch can be on only with a path, and the stored flag becomes exactly 0 or 1.
    c.rom_patch_enabled = (c.rom_patch_enabled != 0 && !c.rom_patch_path.empty()) ? 1 : 0;
}

void gba_launcher_read_solar(const std::string& path, GbaSolarConfig& c) {
    const std::optional<std::string> text = read_settings_file(path);
    if (!text) return;
    for_each_setting(*text, [&](std::string_view section, std::string_view key, std::string_view value) {
        if (section != "solar") return;
        if (key == "zip") c.zip = std::string(value);
        else if (key == "country") c.country = std::string(value);
        else if (key == "source") c.source = value == "manual" ? 1 : 0;
        else if (key == "manual_step") c.manual_step = settings_decimal(value);
        else if (key == "full_sun") c.full_sun = settings_decimal(value);
    });
}

// Builds the whole section, header included. The key names must stay those
// gba_launcher_read_config looks for.
std::string gba_launcher_config_text(const GbaLauncherConfig& c) {
    std::string out = "[Launcher]\n";
    auto line = [&](const char* key, const std::string& value) { out += std::string(key) + " = " + value + "\n"; };
    auto num = [&](const char* key, std::int32_t v) { line(key, std::to_string(v)); };
    num("scale", c.scale);
    num("fullscreen", c.fullscreen);
    num("linear_filter", c.linear_filter);
    num("sharp_filter", c.sharp_filter);
    num("affine_filter", c.affine_filter);
    line("screen", gba_screen_name(c.screen));
    num("volume", c.volume);
    num("skip_launcher", c.skip_launcher);
    num("widescreen", c.widescreen);
    num("aspect_index", c.aspect_index);
    num("adaptive_view", c.adaptive_view);
    num("netplay_view", c.netplay_view);
    line("gyro_sensitivity", short_float(c.gyro_sensitivity));
    num("assist_tools", c.assist_tools);
    num("assist_fast_forward_multiplier", c.assist_fast_forward_multiplier);
    num("assist_rewind_key", c.assist_rewind_key);
    num("assist_fast_key", c.assist_fast_key);
    num("assist_rewind_pad", c.assist_rewind_pad);
    num("assist_fast_pad", c.assist_fast_pad);
    num("rom_patch_enabled", c.rom_patch_enabled);
    line("rom_patch_path", c.rom_patch_path);
    return out;
}

bool gba_launcher_write_config(const std::string& path, const GbaLauncherConfig& config, std::string* reason) {
    return gba_launcher_write_config(path, config, reason, FileReplaceOps{});
}

bool gba_launcher_write_config(const std::string& path, const GbaLauncherConfig& config, std::string* reason,
                               const FileReplaceOps& ops) {
    return rewrite_config(
        path,
        [&](std::string_view old_text) {
            // The old section is cut out wherever it stood and the new one appended, so the
            // section moves to the end of the file.
            return settings_text_without(old_text, {"launcher"}) + gba_launcher_config_text(config);
        },
        reason, ops);
}

bool gba_launcher_write_solar(const std::string& path, const GbaSolarConfig& c, std::string* reason) {
    return rewrite_config(
        path,
        [&](std::string_view old_text) {
            // The unknown keys of the old [Solar] follow the five known ones.
            std::string kept;
            std::string section;
            std::size_t start = 0;
            // Walks the old text line by line to collect what the new section must carry over. A
            // last line without '\n' ends at the text's size, which puts start one past it and
            // ends the loop.
            while (start < old_text.size()) {
                std::size_t end = old_text.find('\n', start);
                if (end == std::string_view::npos) end = old_text.size();
                std::string_view raw = old_text.substr(start, end - start);
                start = end + 1;
                while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
                // The section name is followed through the whole file, so unknown keys from more
                // than one [Solar] section are all gathered.
                if (const std::optional<std::string> header = settings_section_of(raw)) {
                    section = *header;
                    continue;
                }
                if (section != "solar") continue;
                const std::size_t eq = raw.find('=');
                if (eq == std::string_view::npos) continue;
                const std::string_view trimmed = settings_trim(raw);
                if (!trimmed.empty() && (trimmed.front() == '#' || trimmed.front() == ';')) continue;
                const std::string_view key = settings_trim(raw.substr(0, eq));
                // These five are written afresh below; keeping the old lines as well would leave
                // each key in the section twice.
                if (key == "zip" || key == "country" || key == "source" || key == "manual_step" || key == "full_sun")
                    continue;
                kept += std::string(raw) + "\n";
            }
            std::string out = settings_text_without(old_text, {"solar"});
            out += "[Solar]\nzip = " + c.zip + "\ncountry = " + c.country +
                   "\nsource = " + (c.source ? "manual" : "live") + "\nmanual_step = " + std::to_string(c.manual_step) +
                   "\nfull_sun = " + std::to_string(c.full_sun) + "\n";
            // The kept lines need no header of their own because [Solar] is the last section of
            // the text they follow.
            return out + kept;
        },
        reason, FileReplaceOps{});
}

std::string toml_string_value(const std::string& toml_path, const std::string& section, const std::string& key) {
    std::string value;
    // An empty value counts as absent. Otherwise it would be joined to the directory below and
    // name the directory itself.
    if (!read_game_config_value(toml_path, section, key, value) || value.empty()) return {};
    // A value with a NUL in it names no file.
    if (value.find('\0') != std::string::npos) return {};
    const fs::path p(value);
    if (p.is_absolute()) return value;
    std::error_code ec;
    // A relative value is taken from the TOML file's directory, not the working directory:
    // "bios/gba.bin" in "games/x/game.toml" gives a path ending in "games/x/bios/gba.bin".
    fs::path directory = fs::absolute(fs::path(toml_path), ec).parent_path();
    if (ec) directory = fs::path(toml_path).parent_path();
    const fs::path joined = directory / p;
    // weakly_canonical also accepts a path whose last parts do not exist yet. If it fails, the
    // joined path is returned unresolved.
    const fs::path canonical = fs::weakly_canonical(joined, ec);
    return ec ? joined.string() : canonical.string();
}

void gba_bios_check_set_identity(const std::string& expected_sha1) { expected_bios_sha1 = expected_sha1; }
const std::string& gba_bios_check_identity() { return expected_bios_sha1; }

std::int32_t gba_bios_check(const char* bios_path, LauncherBiosCheck* out) {
    if (!out) return 0;
    // Zeroed first, so usable stays 0 on every path except a successful load.
    std::memset(out, 0, sizeof(*out));
    if (!bios_path || !*bios_path || !path_present(bios_path)) {
        launcher_copy_text(out->status, sizeof(out->status), "Retail Game Boy Advance BIOS required (16 KB).");
        return 1;
    }
    gba::BiosImage image;
    std::string error;
    // The image is loaded just to be checked and is dropped on return; only the verdict and its
    // text reach the record.
    if (image.load_from_file(bios_path, expected_bios_sha1, &error)) {
        out->usable = 1;
        launcher_copy_text(out->status, sizeof(out->status), "Retail Game Boy Advance BIOS verified (16 KB).");
    } else {
        launcher_copy_text(out->status, sizeof(out->status),
                           error.empty() ? "Invalid Game Boy Advance BIOS." : error.c_str());
    }
    return 1;
}

}  // namespace corvantel
