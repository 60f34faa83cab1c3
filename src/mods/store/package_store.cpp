/*
 * Rebuilds the catalog's package table from the directories on disk and deletes single versions
 * from that store. The scan accepts a version only when its folder names equal the id and version
 * in its manifest, which lets removal build the path from those two texts alone. A fault in one
 * version is recorded in package_failures and the scan goes on, while a failed directory listing
 * ends it. Removal deletes first, then scans again and refreshes the resolution, in that order, so
 * both work from what is left on disk.
 */
#include "mods/store/package_store.h"

#include <filesystem>
#include <system_error>

#include "mods/catalog/mod_catalog.h"
#include "mods/manifest/manifest.h"
#include "mods/resolve/mod_resolve.h"

namespace fs = std::filesystem;

namespace {

// The entry's type from the listing; for a link (or no type) the target's.
bool entry_is_directory(const fs::directory_entry& entry) {
    // A failed query counts as "not a directory", so the scan passes over the entry. Links are
    // followed here, whereas remove_package_version refuses them.
    std::error_code ec;
    fs::file_status status = entry.symlink_status(ec);
    if (ec) return false;
    if (fs::is_symlink(status) || status.type() == fs::file_type::unknown) return fs::is_directory(entry.path(), ec);
    return fs::is_directory(status);
}

}  // namespace

bool is_storable_version(const std::string& version) {
    // "." and ".." consist of allowed characters but name existing directories, so they are
    // refused by name.
    if (version.empty() || version.size() > 31 || version == "." || version == "..") return false;
    for (unsigned char c : version) {
        // A space is allowed: "1.0 beta" passes, "1/0" does not.
        if (c < 0x20 || c > 0x7E || c == '/' || c == '\\' || c == ':') return false;
    }
    return true;
}

std::string unstorable_version_message(const std::string& version) {
    return "package version '" + version +
           "' cannot name a directory (1 to 31 printable characters, no '/', '\\' or ':')";
}

bool ModCatalog::scan_packages(std::string& error) {
    // Emptied before the first check, so a failed scan does not leave the old table behind.
    // Pointers and iterators into `packages` are invalid from here on.
    packages.clear();
    package_failures.clear();
    // Nothing installed is nothing to read: the folders are made by the
    // first install, never by a scan (a program folder may be read-only).
    std::error_code ec;
    // Both levels are checked, because with a plain file at mods_root the path below it can look
    // merely missing and would pass as an empty store.
    for (const fs::path& folder : {mods_root, mods_root / "packages"}) {
        const fs::file_status status = fs::status(folder, ec);
        if (!ec && fs::exists(status) && !fs::is_directory(status)) {
            error = "cannot scan mods directory: " + folder.string() + " is not a folder";
            return false;
        }
    }
    const fs::path root = mods_root / "packages";
    const fs::file_status root_status = fs::status(root, ec);
    // Tested before ec, since status may set ec for a missing path as well.
    if (root_status.type() == fs::file_type::not_found) return true;
    if (ec || !fs::is_directory(root_status)) {
        error = "cannot scan mods directory: " + root.string() + (ec ? ": " + ec.message() : " is not a folder");
        return false;
    }
    // Shared by both loops, so a listing error in one package folder ends the whole scan.
    std::error_code list_error;
    for (fs::directory_iterator it(root, list_error), end; !list_error && it != end; it.increment(list_error)) {
        if (!entry_is_directory(*it)) continue;
        const fs::path package_dir = it->path();
        for (fs::directory_iterator vit(package_dir, list_error), vend; !list_error && vit != vend;
             vit.increment(list_error)) {
            if (!entry_is_directory(*vit)) continue;
            const fs::path manifest = vit->path() / "manifest.toml";
            std::error_code file_ec;
            // Anything at the name is read (and a special file refused with
            // its message); only a missing manifest is no package at all.
            if (!fs::exists(fs::symlink_status(manifest, file_ec))) continue;
            // A bad version is left out with its message; the others stay usable.
            ModPackage package;
            std::string message;
            if (!read_manifest(manifest, package, &message)) {
                // Recorded under the folder names, as an unreadable manifest gives no dependable
                // id or version.
                package_failures.push_back({package_dir.filename().string(), vit->path().filename().string(), message});
                continue;
            }
            // Only versions the launcher records hold whole are listed.
            if (!is_storable_version(package.version)) {
                package_failures.push_back({package_dir.filename().string(), vit->path().filename().string(),
                                            unstorable_version_message(package.version)});
                continue;
            }
            // Compared as UTF-8, whatever the platform's own path encoding. A folder 1.0 whose
            // manifest says 1.1 is reported here, so each listed pair stands for exactly one
            // directory.
            if (package_dir.filename().u8string() != std::u8string(package.id.begin(), package.id.end()) ||
                vit->path().filename().u8string() != std::u8string(package.version.begin(), package.version.end())) {
                package_failures.push_back({package_dir.filename().string(), vit->path().filename().string(),
                                            "package directory does not match manifest: " + manifest.string()});
                continue;
            }
            package.directory = vit->path();
            // std::move is only a cast: the subscripts still read the id and version before the
            // assignment takes the contents.
            packages[package.id][package.version] = std::move(package);
        }
        // Leaves before the outer loop's increment, which would overwrite the error.
        if (list_error) break;
    }
    if (list_error) {
        error = "cannot scan mods directory: " + list_error.message();
        return false;
    }
    return true;
}

int remove_package_version(void*, const char* package_id, const char* version) {
    if (!package_id || !version) return 0;
    ModCatalog& catalog = ModCatalog::instance();
    const std::string id = package_id;
    const std::string text = version;
    // Only the active version is held back by enabled features; another installed version of the
    // same package can go at any time.
    if (const ModPackage* active = catalog.active_package(id); active && active->version == text) {
        for (const ModFeature& feature : active->features) {
            if (catalog.feature_enabled(*active, feature)) {
                catalog.last_error = "Disable this package's features before removing it.";
                return 0;
            }
        }
    }
    // Only a pair the store holds, whose texts name one plain directory each
    // and which lies inside packages/ without passing through a link.
    auto cannot = [&] {
        catalog.last_error = "Cannot remove package version.";
        return 0;
    };
    auto package = catalog.packages.find(id);
    // The texts are checked before any path is built from them, so neither can add a separator or
    // climb out of the store.
    if (!is_valid_mod_id(id) || !is_storable_version(text) || package == catalog.packages.end() ||
        package->second.find(text) == package->second.end()) {
        return cannot();
    }
    std::error_code ec;
    const fs::path root = catalog.mods_root / "packages";
    const fs::path package_dir = root / id;
    const fs::path target = package_dir / text;
    // symlink_status looks at the entry itself, so a link to a directory fails too, and so does a
    // target that is missing.
    if (fs::is_symlink(fs::symlink_status(root, ec)) || fs::is_symlink(fs::symlink_status(package_dir, ec)) ||
        fs::is_symlink(fs::symlink_status(target, ec)) || !fs::is_directory(fs::symlink_status(target, ec))) {
        return cannot();
    }
    // Both sides are resolved, so a mods root reached through a link still compares equal. The
    // target has to sit exactly two levels below packages/.
    fs::path real_root = fs::weakly_canonical(root, ec);
    fs::path real_target = fs::weakly_canonical(target, ec);
    if (ec || real_target.parent_path().parent_path() != real_root) return cannot();
    std::uintmax_t removed = fs::remove_all(target, ec);
    // The count includes the directory itself, so a success gives at least 1; 0 means nothing was
    // there, and the largest value is remove_all's error result.
    if (ec || removed == 0 || removed == static_cast<std::uintmax_t>(-1)) return cannot();
    std::string scan_error;
    // The table is rebuilt whole instead of erasing one entry, so the iterator `package` must not
    // be used after this call.
    if (!catalog.scan_packages(scan_error)) {
        catalog.last_error = scan_error;
        return 0;
    }
    refresh_mod_resolution();
    // Cleared last, so that a message from an earlier call does not stand beside a result of 1.
    catalog.last_error.clear();
    return 1;
}
