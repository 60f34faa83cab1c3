#pragma once
// Which packages and features the mods pages list, given the table's
// restriction word, and the folder link of "Open folder".
#include <cstdint>
#include <string>

#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {

bool launcher_mod_feature_hidden(const LauncherModOps* ops, const QuenloLauncherCModFeature* feature);
bool launcher_mod_feature_shown(const LauncherModOps* ops, const QuenloLauncherCModFeature* feature);
bool launcher_mod_package_shown(const LauncherModOps* ops, const char* package_id);
std::int32_t launcher_mod_feature_shown_count(const LauncherModOps* ops);

// A "file:" URL for an existing folder (made absolute against the working
// folder); false with the reason in `error`.
bool launcher_folder_url(const char* folder, std::string& url, std::string& error);

// Percent-encoded "file:" URL of a path (throws when it is not UTF-8
// writable; launcher_folder_url turns that into its message).
std::string path_to_file_url(const std::string& path);

}  // namespace corvantel
