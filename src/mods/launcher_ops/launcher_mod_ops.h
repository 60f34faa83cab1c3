#pragma once
// The table through which the launcher, which knows nothing of the catalog's
// types, reaches the mod system, and the fixed-size C records it fills.
// Texts are NUL-terminated UTF-8, cut to the array size minus one byte.
#include <cstdint>

extern "C" {

// Id fields hold a whole 96-byte id and its NUL.
#define QUENLO_MOD_ID_TEXT 97

struct QuenloLauncherCModPackage {
    char id[QUENLO_MOD_ID_TEXT];
    char version[32];
    char name[128];
    char author[96];
    char unused_a[2564];
    char description[512];
    char license[64];
    char unused_b[384];
    char status[256];
    std::int32_t enabled;
    std::int32_t option_count;
    std::int32_t removable;
    std::int32_t needs_attention;
};

struct QuenloLauncherCModFeature {
    char id[QUENLO_MOD_ID_TEXT];
    char package_id[QUENLO_MOD_ID_TEXT];
    char version[32];
    char package_name[128];
    char name[128];
    char author[96];
    char unused_a[2564];
    char description[512];
    char unused_b[384];
    char group[96];
    char status[256];
    std::int32_t enabled;
    std::int32_t option_count;
    std::int32_t needs_attention;
    std::int32_t camera;  // the feature adds live camera input; this game's table leaves it 0
    std::int32_t restricted;
    std::int32_t tag;  // 0 none, 1 experimental, 2 developer; 0 in this game's table
};

struct QuenloLauncherCModVersion {
    char version[32];
    std::int32_t active;
    std::int32_t removable;
};

struct QuenloLauncherCModOption {
    char id[QUENLO_MOD_ID_TEXT];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    std::int32_t type;
    std::int64_t min;
    std::int64_t max;
    std::int64_t step;
    std::int32_t choice_count;
    std::int32_t locked;
};

struct QuenloLauncherCModChoice {
    char value[128];
    char label[128];
};

struct QuenloLauncherCModResource {
    std::int32_t kind;
    char name[192];
    char description[512];
    char other_package[QUENLO_MOD_ID_TEXT];
    char other_feature[QUENLO_MOD_ID_TEXT];
};

// A validation issue of a feature; a package that failed to load fills the
// same layout (package directory in `resource`, "version: message" in
// `message`).
struct QuenloLauncherCModIssue {
    std::int32_t kind;
    char resource[192];
    char message[512];
    char other_package[QUENLO_MOD_ID_TEXT];
    char other_feature[QUENLO_MOD_ID_TEXT];
};

struct LauncherModOps {
    void* user_data;
    std::int32_t (*package_count)(void*);
    std::int32_t (*get_package)(void*, std::int32_t, QuenloLauncherCModPackage*);
    std::int32_t (*get_package_option)(void*, std::int32_t, std::int32_t, QuenloLauncherCModOption*);
    std::int32_t (*get_package_option_choice)(void*, const char*, std::int32_t, std::int32_t,
                                              QuenloLauncherCModChoice*);
    std::int32_t (*package_version_count)(void*, const char*);
    std::int32_t (*get_package_version)(void*, const char*, std::int32_t, QuenloLauncherCModVersion*);
    int (*install_archive)(void*, const char*);
    int (*remove_version)(void*, const char*, const char*);
    std::int32_t (*set_package_enabled)(void*, const char*, std::int32_t);
    std::int32_t (*select_package_version)(void*, const char*, const char*);
    std::int32_t (*set_package_option)(void*, const char*, const char*, const char*);
    std::int32_t (*commit)(void*, const char*);
    const char* (*last_error)(void*);
    std::int32_t (*feature_count)(void*);
    std::int32_t (*get_feature)(void*, std::int32_t, QuenloLauncherCModFeature*);
    std::int32_t (*get_option)(void*, const char*, const char*, std::int32_t, QuenloLauncherCModOption*);
    std::int32_t (*get_option_choice)(void*, const char*, const char*, const char*, std::int32_t,
                                      QuenloLauncherCModChoice*);
    std::int32_t (*set_feature_enabled)(void*, const char*, const char*, std::int32_t);
    std::int32_t (*set_option_value)(void*, const char*, const char*, const char*, const char*);
    std::int32_t (*issue_count)(void*, const char*, const char*);
    std::int32_t (*get_issue)(void*, const char*, const char*, std::int32_t, QuenloLauncherCModIssue*);
    const char* extension;
    const char* file_type;
    // The optional entries and switches, read through the launcher's
    // accessors; this table fills only the failed-package pair.
    void* trailing[12];
};

}  // extern "C"

const LauncherModOps* gba_mod_launcher_ops();
// Null while no mod catalog is loaded.
const LauncherModOps* gba_mod_launcher_ops_if_enabled();

// Installed versions that the last scan left out (their manifest failed):
// package directory name in `resource`, version directory and message in
// `message` as "version: message". The table's trailing failed-package pair.
std::int32_t mod_ops_failed_package_count(void*);
std::int32_t mod_ops_get_failed_package(void*, std::int32_t index, QuenloLauncherCModIssue* out);

// The slots, callable on their own (tests, the launcher entry).
std::int32_t mod_ops_package_count(void*);
std::int32_t mod_ops_get_package(void*, std::int32_t index, QuenloLauncherCModPackage* out);
std::int32_t mod_ops_get_package_option(void*, std::int32_t package_index, std::int32_t index,
                                        QuenloLauncherCModOption* out);
std::int32_t mod_ops_get_package_option_choice(void*, const char* package_id, std::int32_t option, std::int32_t index,
                                               QuenloLauncherCModChoice* out);
std::int32_t mod_ops_package_version_count(void*, const char* package_id);
std::int32_t mod_ops_get_package_version(void*, const char* package_id, std::int32_t index,
                                         QuenloLauncherCModVersion* out);
std::int32_t mod_ops_set_package_enabled(void*, const char* package_id, std::int32_t enable);
std::int32_t mod_ops_select_package_version(void*, const char* package_id, const char* version);
std::int32_t mod_ops_set_package_option(void*, const char* package_id, const char* option_id, const char* value);
std::int32_t mod_ops_commit(void*, const char* rom_path);
const char* mod_ops_last_error(void*);
std::int32_t mod_ops_feature_count(void*);
std::int32_t mod_ops_get_feature(void*, std::int32_t index, QuenloLauncherCModFeature* out);
std::int32_t mod_ops_get_option(void*, const char* package_id, const char* feature_id, std::int32_t index,
                                QuenloLauncherCModOption* out);
std::int32_t mod_ops_get_option_choice(void*, const char* package_id, const char* feature_id, const char* option_id,
                                       std::int32_t index, QuenloLauncherCModChoice* out);
std::int32_t mod_ops_set_feature_enabled(void*, const char* package_id, const char* feature_id, std::int32_t enable);
std::int32_t mod_ops_set_option_value(void*, const char* package_id, const char* feature_id, const char* option_id,
                                      const char* value);
std::int32_t mod_ops_issue_count(void*, const char* package_id, const char* feature_id);
std::int32_t mod_ops_get_issue(void*, const char* package_id, const char* feature_id, std::int32_t index,
                               QuenloLauncherCModIssue* out);
