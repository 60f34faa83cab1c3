/*
 * Serves the launcher's calls from the single ModCatalog instance. Readers look items up by index
 * or id and copy them into the caller's fixed-size record, returning 0 without touching the record
 * when there is no such item. Editors change a package's selection and then refresh the
 * resolution, so that later status and issue queries reflect the edit; mod_ops_commit is the
 * separate step that writes the mod state. Indexes are positions in the catalog's current lists,
 * so they should not be kept across an edit, install or removal.
 */
#include "mods/launcher_ops/launcher_mod_ops.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "mods/catalog/mod_catalog.h"
#include "mods/install/mod_install.h"
#include "mods/resolve/mod_resolve.h"
#include "mods/state/mod_state.h"
#include "mods/store/package_store.h"

namespace {

// N is deduced from the array, so the limit follows the field's declared size. A 40-byte version
// put into char[32] keeps 31 bytes, with the NUL at index 31.
template <std::size_t N>
void put(char (&field)[N], const std::string& text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

ModCatalog& catalog() { return ModCatalog::instance(); }

bool names_package(const ModIssue& issue, const std::string& package_id) { return issue.package_id == package_id; }

// Matches on the package alone, so an issue of one feature marks the whole package.
bool needs_attention(const std::string& package_id) {
    for (const ModIssue& issue : catalog().resolution.issues) {
        if (names_package(issue, package_id)) return true;
    }
    return false;
}

// The narrower test: a feature can be clear of issues while its package is flagged because of
// another feature.
bool feature_needs_attention(const std::string& package_id, const std::string& feature_id) {
    for (const ModIssue& issue : catalog().resolution.issues) {
        if (issue.package_id == package_id && issue.feature_id == feature_id) return true;
    }
    return false;
}

// Options sit in one list per package and name their feature by id. The count uses the same match
// as mod_ops_get_option, so the valid indexes there run from 0 to count - 1.
std::int32_t count_options(const ModPackage& package, const std::string& feature_id) {
    std::int32_t count = 0;
    for (const ModOption& option : package.options) count += option.feature == feature_id ? 1 : 0;
    return count;
}

// Both ids must match, which keeps options of the same id under two features apart. The result
// points into the package and lives no longer than it does.
const ModOption* find_option(const ModPackage& package, const std::string& feature_id, const std::string& option_id) {
    for (const ModOption& option : package.options) {
        if (option.feature == feature_id && option.id == option_id) return &option;
    }
    return nullptr;
}

// An edit made while no version is chosen also fixes the version, so that the edited choices
// belong to the package the caller looked at. A version already chosen is kept.
PackageSelection& edit_selection(const ModPackage& package) {
    PackageSelection& chosen = catalog().selection(package.id);
    if (chosen.version.empty()) chosen.version = package.version;
    return chosen;
}

// Shared ending of the successful edits. The message is cleared last, so no text from an earlier
// failure remains after a success.
std::int32_t edited() {
    refresh_mod_resolution();
    catalog().last_error.clear();
    return 1;
}

// Here `index` counts only the issues of this feature: if they stand at positions 2 and 5 of the
// full list, index 1 yields position 5. The pointer refers to the current resolution, so it must
// be used before the next refresh.
const ModIssue* nth_issue(const char* package_id, const char* feature_id, std::int32_t index) {
    if (!package_id || !feature_id || index < 0) return nullptr;
    std::int32_t seen = 0;
    for (const ModIssue& issue : catalog().resolution.issues) {
        if (issue.package_id != package_id || issue.feature_id != feature_id) continue;
        if (seen++ == index) return &issue;
    }
    return nullptr;
}

}  // namespace

std::int32_t mod_ops_package_count(void*) { return static_cast<std::int32_t>(catalog().active_packages().size()); }

std::int32_t mod_ops_get_package(void*, std::int32_t index, QuenloLauncherCModPackage* out) {
    if (!out || index < 0) return 0;
    auto list = catalog().active_packages();
    if (static_cast<std::size_t>(index) >= list.size()) return 0;
    const ModPackage& package = *list[index];
    // Clearing the whole record first gives the fields not set below, such as the unused blocks, a
    // defined zero value.
    std::memset(out, 0, sizeof *out);
    put(out->id, package.id);
    put(out->version, package.version);
    put(out->name, package.name);
    put(out->author, package.author);
    put(out->description, package.description);
    put(out->license, package.license);
    bool enabled = false;
    // A package counts as enabled as soon as one of its features is.
    for (const ModFeature& feature : package.features) enabled = catalog().feature_enabled(package, feature) || enabled;
    bool attention = needs_attention(package.id);
    // Attention outranks the enabled state in the text; out->enabled still reports that state on
    // its own.
    put(out->status, attention ? "Needs attention" : enabled ? "Enabled" : "Installed");
    out->enabled = enabled ? 1 : 0;
    std::int32_t options = 0;
    // Options naming a feature the package does not have are left out, because mod_ops_get_option
    // refuses an unknown feature and could not reach them.
    for (const ModOption& option : package.options) options += package.find_feature(option.feature) ? 1 : 0;
    out->option_count = options;
    out->removable = 1;
    out->needs_attention = attention ? 1 : 0;
    return 1;
}

// Options are offered through their feature, so this slot and the choice slot below answer 0 for
// every index and leave the record alone.
std::int32_t mod_ops_get_package_option(void*, std::int32_t, std::int32_t, QuenloLauncherCModOption*) { return 0; }

std::int32_t mod_ops_get_package_option_choice(void*, const char*, std::int32_t, std::int32_t,
                                               QuenloLauncherCModChoice*) {
    return 0;
}

// Counts the versions the catalog holds for the id, active or not. A null or unknown id gives 0.
std::int32_t mod_ops_package_version_count(void*, const char* package_id) {
    if (!package_id) return 0;
    auto found = catalog().packages.find(package_id);
    return found == catalog().packages.end() ? 0 : static_cast<std::int32_t>(found->second.size());
}

std::int32_t mod_ops_get_package_version(void*, const char* package_id, std::int32_t index,
                                         QuenloLauncherCModVersion* out) {
    if (!package_id || !out || index < 0) return 0;
    auto found = catalog().packages.find(package_id);
    if (found == catalog().packages.end() || static_cast<std::size_t>(index) >= found->second.size()) return 0;
    // The index follows the container's own iteration order; the bounds test above keeps the
    // advance from passing its end.
    auto version = found->second.begin();
    std::advance(version, index);
    const ModPackage* active = catalog().active_package(package_id);
    // Compared by address, which relies on active_package returning a pointer to the catalog's own
    // entry and not to a copy. A null result matches no version.
    bool is_active = active == &version->second;
    bool any_enabled = false;
    if (is_active) {
        for (const ModFeature& feature : active->features) {
            any_enabled = catalog().feature_enabled(*active, feature) || any_enabled;
        }
    }
    std::memset(out, 0, sizeof *out);
    put(out->version, version->first);
    out->active = is_active ? 1 : 0;
    // Only the active version with at least one enabled feature is reported as not removable.
    // Disabling its features or selecting another version changes that.
    out->removable = is_active && any_enabled ? 0 : 1;
    return 1;
}

// Applies one state to all features of the active version. The explicit flag is set for off as
// well as on, so a disabled feature is recorded as a choice too. Option values are not touched.
std::int32_t mod_ops_set_package_enabled(void*, const char* package_id, std::int32_t enable) {
    if (!package_id) return 0;
    const ModPackage* package = catalog().active_package(package_id);
    if (!package) return 0;
    PackageSelection& chosen = edit_selection(*package);
    for (const ModFeature& feature : package->features) {
        FeatureSelection& entry = chosen.features[feature.id];
        entry.enabled = enable != 0;
        entry.explicit_choice = true;
    }
    return edited();
}

std::int32_t mod_ops_select_package_version(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    auto found = catalog().packages.find(package_id);
    if (found == catalog().packages.end() || found->second.find(version) == found->second.end()) {
        catalog().last_error = "Unknown package version.";
        return 0;
    }
    // The selection belongs to the package id, not to a version, so the feature choices and option
    // values already in it stay when the version changes.
    edit_selection(*catalog().active_package(package_id)).version = version;
    return edited();
}

// Always refused, with a message that points to the feature-level edit, mod_ops_set_option_value.
std::int32_t mod_ops_set_package_option(void*, const char*, const char*, const char*) {
    catalog().last_error = "Package-level options are not used; edit the feature.";
    return 0;
}

// A null path is passed on as an empty one. This does not refresh the resolution, since the edits
// have already done so.
std::int32_t mod_ops_commit(void*, const char* rom_path) {
    std::filesystem::path path = rom_path ? std::filesystem::path(rom_path) : std::filesystem::path();
    std::string error;
    if (!write_mod_state(path, true, &error)) {
        catalog().last_error = error;
        return 0;
    }
    catalog().last_error.clear();
    return 1;
}

// The pointer refers to the catalog's own string. A caller that needs the text beyond the next
// call that sets or clears last_error must copy it.
const char* mod_ops_last_error(void*) { return catalog().last_error.c_str(); }

std::int32_t mod_ops_feature_count(void*) { return static_cast<std::int32_t>(catalog().active_features().size()); }

// The index runs over the active features of all packages together. The record therefore carries
// the package id as well, which the calls taking a feature id also need.
std::int32_t mod_ops_get_feature(void*, std::int32_t index, QuenloLauncherCModFeature* out) {
    if (!out || index < 0) return 0;
    auto list = catalog().active_features();
    if (static_cast<std::size_t>(index) >= list.size()) return 0;
    const ModPackage& package = *list[index].package;
    const ModFeature& feature = *list[index].feature;
    // The camera, restricted and tag fields are not set below and stay 0 through this.
    std::memset(out, 0, sizeof *out);
    put(out->id, feature.id);
    put(out->package_id, package.id);
    put(out->version, package.version);
    put(out->package_name, package.name);
    put(out->name, feature.name);
    put(out->author, package.author);
    put(out->description, feature.description);
    put(out->group, feature.group);
    bool enabled = catalog().feature_enabled(package, feature);
    bool attention = feature_needs_attention(package.id, feature.id);
    put(out->status, attention ? "Needs attention" : enabled ? "Enabled" : "Disabled");
    out->enabled = enabled ? 1 : 0;
    out->option_count = count_options(package, feature.id);
    out->needs_attention = attention ? 1 : 0;
    return 1;
}

std::int32_t mod_ops_get_option(void*, const char* package_id, const char* feature_id, std::int32_t index,
                                QuenloLauncherCModOption* out) {
    if (!package_id || !feature_id || !out || index < 0) return 0;
    const ModPackage* package = catalog().active_package(package_id);
    if (!package) return 0;
    const ModFeature* feature = package->find_feature(feature_id);
    if (!feature) return 0;
    std::int32_t seen = 0;
    for (const ModOption& option : package->options) {
        // The counter advances only when the feature matches, because || stops at the first true
        // test. With options of features A, B, A and index 1, the first A compares 0, B is skipped
        // and the second A compares 1 and is returned.
        if (option.feature != feature_id || seen++ != index) continue;
        std::memset(out, 0, sizeof *out);
        put(out->id, option.id);
        put(out->label, option.label);
        put(out->description, option.description);
        put(out->group, option.group);
        put(out->value, catalog().option_value(*package, *feature, option));
        put(out->default_value, option.default_value);
        // Types 0 and 1 pass unchanged and any other value is reported as 2, so the launcher sees
        // just three types.
        out->type = option.type == 0 || option.type == 1 ? option.type : 2;
        out->min = option.min;
        out->max = option.max;
        out->step = option.step;
        out->choice_count = static_cast<std::int32_t>(option.choices.size());
        return 1;
    }
    return 0;
}

std::int32_t mod_ops_get_option_choice(void*, const char* package_id, const char* feature_id, const char* option_id,
                                       std::int32_t index, QuenloLauncherCModChoice* out) {
    if (!package_id || !feature_id || !option_id || !out || index < 0) return 0;
    const ModPackage* package = catalog().active_package(package_id);
    if (!package) return 0;
    const ModOption* option = find_option(*package, feature_id, option_id);
    // A negative index was refused above, so the cast keeps its value.
    if (!option || static_cast<std::size_t>(index) >= option->choices.size()) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->value, option->choices[index].value);
    put(out->label, option->choices[index].label);
    return 1;
}

std::int32_t mod_ops_set_feature_enabled(void*, const char* package_id, const char* feature_id, std::int32_t enable) {
    if (!package_id || !feature_id) return 0;
    const ModPackage* package = catalog().active_package(package_id);
    // The feature must be known before the selection is edited, because indexing `features` with a
    // new id would add an entry for it.
    if (!package || !package->find_feature(feature_id)) return 0;
    FeatureSelection& entry = edit_selection(*package).features[feature_id];
    entry.enabled = enable != 0;
    entry.explicit_choice = true;
    return edited();
}

std::int32_t mod_ops_set_option_value(void*, const char* package_id, const char* feature_id, const char* option_id,
                                      const char* value) {
    if (!package_id || !feature_id || !option_id || !value) return 0;
    const ModPackage* package = catalog().active_package(package_id);
    if (!package || !package->find_feature(feature_id)) return 0;
    const ModOption* option = find_option(*package, feature_id, option_id);
    if (!option) return 0;
    std::string message;
    // Validation comes before the edit, so a refused value leaves the selection as it was and the
    // validator's message becomes last_error. The earlier returns for null or unknown ids set no
    // message.
    if (!option->validate_value(value, &message)) {
        catalog().last_error = message;
        return 0;
    }
    // Only the value is stored: the feature's enabled state and explicit flag stay as they are.
    edit_selection(*package).features[feature_id].values[option_id] = value;
    return edited();
}

// Uses the same match as nth_issue, so indexes from 0 to count - 1 are valid for
// mod_ops_get_issue. An empty feature id selects the issues that name no feature.
std::int32_t mod_ops_issue_count(void*, const char* package_id, const char* feature_id) {
    if (!package_id || !feature_id) return 0;
    std::int32_t count = 0;
    for (const ModIssue& issue : catalog().resolution.issues) {
        count += issue.package_id == package_id && issue.feature_id == feature_id ? 1 : 0;
    }
    return count;
}

std::int32_t mod_ops_get_issue(void*, const char* package_id, const char* feature_id, std::int32_t index,
                               QuenloLauncherCModIssue* out) {
    // Only `out` is tested here; nth_issue handles null ids and a negative index.
    const ModIssue* issue = out ? nth_issue(package_id, feature_id, index) : nullptr;
    if (!issue) return 0;
    std::memset(out, 0, sizeof *out);
    out->kind = 2;
    put(out->resource, issue->key);
    put(out->message, issue->message);
    put(out->other_package, issue->other_package_id);
    put(out->other_feature, issue->other_feature_id);
    return 1;
}

std::int32_t mod_ops_failed_package_count(void*) {
    return static_cast<std::int32_t>(catalog().package_failures.size());
}

// The other-package and other-feature fields stay empty, as a load failure concerns one package
// version alone.
std::int32_t mod_ops_get_failed_package(void*, std::int32_t index, QuenloLauncherCModIssue* out) {
    const auto& failures = catalog().package_failures;
    if (!out || index < 0 || static_cast<std::size_t>(index) >= failures.size()) return 0;
    std::memset(out, 0, sizeof *out);
    out->kind = 2;
    put(out->resource, failures[index].package_dir);
    put(out->message, failures[index].version_dir + ": " + failures[index].message);
    return 1;
}

namespace {

// Filled by position, so the order must follow the members of LauncherModOps. Slots of the same
// type, such as package_count and feature_count, could be swapped without a compile error. The
// failed-package pair lands at trailing[4] and trailing[5], and the remaining elements are null.
// Both are stored as void*, so a reader must cast them back to their exact signatures before
// calling.
const LauncherModOps kOps = {
    nullptr,
    mod_ops_package_count,
    mod_ops_get_package,
    mod_ops_get_package_option,
    mod_ops_get_package_option_choice,
    mod_ops_package_version_count,
    mod_ops_get_package_version,
    install_mod_archive,
    remove_package_version,
    mod_ops_set_package_enabled,
    mod_ops_select_package_version,
    mod_ops_set_package_option,
    mod_ops_commit,
    mod_ops_last_error,
    mod_ops_feature_count,
    mod_ops_get_feature,
    mod_ops_get_option,
    mod_ops_get_option_choice,
    mod_ops_set_feature_enabled,
    mod_ops_set_option_value,
    mod_ops_issue_count,
    mod_ops_get_issue,
    ".gbamod",
    "GBA mod package",
    // After the match-preparation entry and the three resource entries.
    {nullptr, nullptr, nullptr, nullptr, reinterpret_cast<void*>(&mod_ops_failed_package_count),
     reinterpret_cast<void*>(&mod_ops_get_failed_package)},
};

}  // namespace

// Returns the table whether or not mods are enabled; it has static storage, so the pointer stays
// valid while the program runs.
const LauncherModOps* gba_mod_launcher_ops() { return &kOps; }

// The flag is read on each call, so a null answer is not final: a caller must ask again once it
// may have changed.
const LauncherModOps* gba_mod_launcher_ops_if_enabled() { return catalog().mods_enabled ? &kOps : nullptr; }
