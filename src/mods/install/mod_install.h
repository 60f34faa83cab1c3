#pragma once
// Installing one ".gbamod" archive: expanded and verified in a private
// staging directory under the mods root, then published by one rename to
// packages/(id)/(version).

// Launcher slot 7. 1 when installed; 0 with the catalog's last_error set
// (a null path leaves it unchanged).
int install_mod_archive(void* user_data, const char* archive_path);
