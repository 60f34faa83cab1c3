#pragma once
// The words after the two texts of the mod table, in the table's order: the
// match-preparation entry, the three resource entries, the failed-package
// pair, one word holding the two u32 switches (features hidden, commit on
// the worker thread), then the PLAY preparation entry and its state key.
// This game's table fills only the failed-package pair.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {

using ModPrepareForMatchFn = std::int32_t (*)(void* user_data, const char* game_path);
using ModFailedPackageCountFn = std::int32_t (*)(void* user_data);
using ModGetFailedPackageFn = std::int32_t (*)(void* user_data, std::int32_t index, QuenloLauncherCModIssue* out);
using ModPrepareFn = std::int32_t (*)(void* user_data, const char* selection);
using ModPrepareContextFn = void* (*)(void* user_data, void* reserved);

// A file or folder a feature needs from the user's disk, as the optional
// resource entries fill it. The mod system's record of that name has the
// layout of a validation issue, so this one has a name of its own.
struct QuenloLauncherCModPathResource {
    char id[QUENLO_MOD_ID_TEXT];
    char name[128];  // also the picker's title
    char description[512];
    char path[1024];            // empty: none chosen
    char status_text[256];      // empty: shown as "Not selected"
    char extensions[128];       // comma-separated picker patterns
    char filter_description[128];
    std::int32_t required;
    std::int32_t verified;
    char kind[64];  // "directory" or "folder" asks for a folder
};
using ModResourceCountFn = std::int32_t (*)(void* user_data, const char* package_id, const char* feature_id);
using ModGetResourceFn = std::int32_t (*)(void* user_data, const char* package_id, const char* feature_id,
                                          std::int32_t index, QuenloLauncherCModPathResource* out);
using ModSetResourceFn = std::int32_t (*)(void* user_data, const char* package_id, const char* feature_id,
                                          const char* resource_id, const char* path);

// Positions in LauncherModOps::trailing.
inline constexpr int kModOpsPrepareModsForMatch = 0;
inline constexpr int kModOpsResourceCount = 1;
inline constexpr int kModOpsGetResource = 2;
inline constexpr int kModOpsSetResource = 3;
inline constexpr int kModOpsFailedPackageCount = 4;
inline constexpr int kModOpsGetFailedPackage = 5;
// restrict_features in the word's first four bytes, commit_in_background in
// the next four, as two u32 fields lie in a C struct.
inline constexpr int kModOpsSwitches = 6;
inline constexpr int kModOpsPrepareCommit = 7;
inline constexpr int kModOpsStateKey = 8;

namespace mod_ops_detail {
template <typename T>
T word(const LauncherModOps* ops, int position) {
    T value{};
    if (ops) std::memcpy(&value, &ops->trailing[position], sizeof value);
    return value;
}
inline std::uint32_t switch_at(const LauncherModOps* ops, std::size_t offset) {
    std::uint32_t value = 0;
    if (ops) std::memcpy(&value, reinterpret_cast<const char*>(&ops->trailing[kModOpsSwitches]) + offset, sizeof value);
    return value;
}
}  // namespace mod_ops_detail

inline bool mod_ops_restrict_features(const LauncherModOps* ops) { return mod_ops_detail::switch_at(ops, 0) != 0; }
inline bool mod_ops_commit_in_background(const LauncherModOps* ops) {
    return mod_ops_detail::switch_at(ops, sizeof(std::uint32_t)) != 0;
}
inline ModPrepareForMatchFn mod_ops_prepare_mods_for_match(const LauncherModOps* ops) {
    return mod_ops_detail::word<ModPrepareForMatchFn>(ops, kModOpsPrepareModsForMatch);
}
inline ModFailedPackageCountFn mod_ops_failed_package_count_fn(const LauncherModOps* ops) {
    return mod_ops_detail::word<ModFailedPackageCountFn>(ops, kModOpsFailedPackageCount);
}
inline ModGetFailedPackageFn mod_ops_get_failed_package_fn(const LauncherModOps* ops) {
    return mod_ops_detail::word<ModGetFailedPackageFn>(ops, kModOpsGetFailedPackage);
}
inline ModResourceCountFn mod_ops_resource_count_fn(const LauncherModOps* ops) {
    return mod_ops_detail::word<ModResourceCountFn>(ops, kModOpsResourceCount);
}
inline ModGetResourceFn mod_ops_get_resource_fn(const LauncherModOps* ops) {
    return mod_ops_detail::word<ModGetResourceFn>(ops, kModOpsGetResource);
}
inline ModSetResourceFn mod_ops_set_resource_fn(const LauncherModOps* ops) {
    return mod_ops_detail::word<ModSetResourceFn>(ops, kModOpsSetResource);
}
// The PLAY preparation entry and its state key.
inline ModPrepareFn mod_ops_prepare(const LauncherModOps* ops) {
    return mod_ops_detail::word<ModPrepareFn>(ops, kModOpsPrepareCommit);
}
inline ModPrepareContextFn mod_ops_prepare_context(const LauncherModOps* ops) {
    return mod_ops_detail::word<ModPrepareContextFn>(ops, kModOpsStateKey);
}

// For tables built by hand (tests, other ports).
inline void mod_ops_set_words(LauncherModOps& ops, bool restrict_features, bool commit_in_background,
                              ModPrepareFn prepare, ModPrepareContextFn prepare_context) {
    const std::uint32_t switches[2] = {restrict_features ? 1u : 0u, commit_in_background ? 1u : 0u};
    std::memcpy(&ops.trailing[kModOpsSwitches], switches, sizeof switches);
    std::memcpy(&ops.trailing[kModOpsPrepareCommit], &prepare, sizeof prepare);
    std::memcpy(&ops.trailing[kModOpsStateKey], &prepare_context, sizeof prepare_context);
}

// For tables built by hand: the three resource entries.
inline void mod_ops_set_resource_words(LauncherModOps& ops, ModResourceCountFn count, ModGetResourceFn get,
                                       ModSetResourceFn set) {
    std::memcpy(&ops.trailing[kModOpsResourceCount], &count, sizeof count);
    std::memcpy(&ops.trailing[kModOpsGetResource], &get, sizeof get);
    std::memcpy(&ops.trailing[kModOpsSetResource], &set, sizeof set);
}

// One package that failed to load, as the mods view lists it.
struct ModFailedPackage {
    std::string message;  // "version: message"
    std::string note;     // the package directory; may be empty
};

// Every failed package the table reports; empty unless it gives both entries.
inline std::vector<ModFailedPackage> mod_ops_failed_packages(const LauncherModOps* ops) {
    std::vector<ModFailedPackage> out;
    const ModFailedPackageCountFn count = mod_ops_failed_package_count_fn(ops);
    const ModGetFailedPackageFn get = mod_ops_get_failed_package_fn(ops);
    if (count == nullptr || get == nullptr) return out;
    const std::int32_t n = count(ops->user_data);
    for (std::int32_t j = 0; j < n; ++j) {
        QuenloLauncherCModIssue record;
        std::memset(&record, 0, sizeof record);
        if (get(ops->user_data, j, &record) == 0) continue;
        record.message[sizeof record.message - 1] = '\0';
        record.resource[sizeof record.resource - 1] = '\0';
        out.push_back({record.message, record.resource});
    }
    return out;
}

}  // namespace corvantel
