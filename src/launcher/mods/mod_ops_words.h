#pragma once
// The words after the slots of the mod table that the launcher reads: which
// features to hide, and whether Play commits on the worker thread after a
// preparation step. This port's table leaves them all zero.
#include <cstdint>
#include <cstring>

#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {

using ModPrepareFn = std::int32_t (*)(void* user_data, const char* selection);
using ModPrepareContextFn = void* (*)(void* user_data, void* reserved);

// Positions in LauncherModOps::trailing.
inline constexpr int kModOpsRestrictFeatures = 0;
inline constexpr int kModOpsCommitInBackground = 1;
inline constexpr int kModOpsPrepare = 2;
inline constexpr int kModOpsPrepareContext = 3;

inline bool mod_ops_restrict_features(const LauncherModOps* ops) {
    return ops != nullptr && ops->trailing[kModOpsRestrictFeatures] != nullptr;
}
inline bool mod_ops_commit_in_background(const LauncherModOps* ops) {
    return ops != nullptr && ops->trailing[kModOpsCommitInBackground] != nullptr;
}
inline ModPrepareFn mod_ops_prepare(const LauncherModOps* ops) {
    ModPrepareFn fn = nullptr;
    if (ops) std::memcpy(&fn, &ops->trailing[kModOpsPrepare], sizeof fn);
    return fn;
}
inline ModPrepareContextFn mod_ops_prepare_context(const LauncherModOps* ops) {
    ModPrepareContextFn fn = nullptr;
    if (ops) std::memcpy(&fn, &ops->trailing[kModOpsPrepareContext], sizeof fn);
    return fn;
}

// For tables built by hand (tests, other ports).
inline void mod_ops_set_words(LauncherModOps& ops, bool restrict_features, bool commit_in_background,
                              ModPrepareFn prepare, ModPrepareContextFn prepare_context) {
    static char marker;
    ops.trailing[kModOpsRestrictFeatures] = restrict_features ? &marker : nullptr;
    ops.trailing[kModOpsCommitInBackground] = commit_in_background ? &marker : nullptr;
    std::memcpy(&ops.trailing[kModOpsPrepare], &prepare, sizeof prepare);
    std::memcpy(&ops.trailing[kModOpsPrepareContext], &prepare_context, sizeof prepare_context);
}

}  // namespace corvantel
