#pragma once
// Building the launcher window's model from what the port describes and the
// settings block stored last time.
#include "launcher/records/launcher_records.h"

namespace corvantel {

// Zero-fills the model, takes over the configuration (null: an unknown game
// on the default profile), copies and checks the stored settings (null: the
// zero block), binds the console profile and selects the first image (the
// proposed path when it opens, else the remembered one). Runs once, on the
// launcher's main thread, after the platform window is open.
void launcher_model_init(LauncherModel* model, const LauncherSettings* stored, const LauncherLaunchConfig* config,
                         const char* image_path);

}  // namespace corvantel
