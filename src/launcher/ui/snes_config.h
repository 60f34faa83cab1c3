#pragma once
// The Super Nintendo port's own config.ini keys ([Graphics], [Sound],
// [General], [Rewind], [Controller], [GamepadMap]) mapped onto the settings
// block. Both calls act only for the console "SUPER NINTENDO" (any case);
// for every other console, this one included, they do nothing.

namespace corvantel {

struct LauncherSettings;
struct LauncherLaunchConfig;

void snes_config_load(LauncherSettings* settings, const LauncherLaunchConfig* config);
// Writes only the values that differ from `at_start`, keeping every other line.
void snes_config_save(const LauncherSettings* current, const LauncherSettings* at_start,
                      const LauncherLaunchConfig* config);

}  // namespace corvantel
