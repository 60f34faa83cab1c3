// The window's model from the port's description and the settings block.
#include <cstring>

#include "launcher/bios/launcher_bios.h"
#include "launcher/image/launcher_image.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_frame.h"

namespace corvantel {

// Fills a launcher model in one pass, and the order matters: the settings block comes first, then
// the launch config, and last the two calls that work on the filled model, selecting the image and
// refreshing the BIOS status. A null settings or config pointer skips its part, so without a
// config the title stays "Unknown Game". Flags from the config are reduced to 0 or 1.
void launcher_window_model_init(LauncherModel* m, LauncherSettings* settings, const LauncherLaunchConfig* c,
                                const char* image_path) {
    if (settings != nullptr) {
        m->settings = *settings;
        // A second copy of the incoming settings, so later edits to m->settings leave the starting
        // values in m->defaults.
        m->defaults = *settings;
    }
    m->title = "Unknown Game";
    if (c != nullptr) {
        if (c->title != nullptr) m->title = c->title;
        m->subtitle = c->subtitle;
        m->console_name = c->console_name;
        m->rom_cfg_name = c->rom_cfg_name;
        m->mod_ops = c->mod_ops;
        m->assist_offered = c->assist_offered != 0 ? 1 : 0;
        m->rom_patch_offered = c->rom_patch_offered != 0 ? 1 : 0;
        m->rom_patch_note = c->rom_patch_note;
        m->rom_patch_cache_dir = c->rom_patch_cache_dir;
        m->rom_patch_release_sha1 = c->rom_patch_release_sha1;
        m->solar_offered = c->solar_offered != 0 ? 1 : 0;
        m->box_art = c->box_art;
        m->bios_required = c->bios_required != 0 ? 1 : 0;
        m->bios_check = c->bios_check;
        m->bios_noun = c->bios_noun;
        m->media_noun = c->media_noun;
        m->player_limit = c->player_limit;
        m->in_game = c->in_game != 0 ? 1 : 0;
        m->gyro_offered = c->gyro_offered != 0 ? 1 : 0;
        m->battery_save_path = c->battery_save_path;
        m->expected_sha1 = c->expected_sha1;
        m->expected_sha1_count = c->expected_sha1_count;
        m->selection_committed = c->selection_committed;
        m->selection_user = c->selection_user;
        if (c->settings_file != nullptr) {
            const char* slash = std::strrchr(c->settings_file, '/');
            if (slash != nullptr) {
                const std::size_t n = static_cast<std::size_t>(slash - c->settings_file);
                // Strictly less, because the terminator needs one byte more. "/a/b/game.ini" gives
                // n = 4 and "/a/b". A folder that is too long, or a path with no '/', leaves
                // files_dir as it was.
                if (n < sizeof m->files_dir) {
                    std::memcpy(m->files_dir, c->settings_file, n);
                    m->files_dir[n] = '\0';
                }
            }
        }
    }
    if (image_path != nullptr && image_path[0] != '\0') launcher_select_rom(m, image_path);
    // Reads bios_path from the settings copied above, so it has to stay after that copy.
    if (m->bios_required != 0 && m->settings.bios_path[0] != '\0') launcher_refresh_bios_status(m);
}

void launcher_window_script_tick(LauncherPlatform*, LauncherModel*, bool*) {}

}  // namespace corvantel
