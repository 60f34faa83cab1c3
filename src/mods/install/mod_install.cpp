/*
 * Turns one archive into an installed package version and makes that version the selected one. The
 * archive is read into memory and its entry list checked before anything is written. Each entry is
 * then verified and extracted, and only the extracted manifest decides the id and version, hence
 * the destination. Until the rename, a failure removes the staging directory. After it the package
 * stays on disk, and the catalog is updated in a fixed order: selection, scan, resolution.
 */
#include "mods/install/mod_install.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gba/digest/crc32.h"
#include "mods/archive/inflate.h"
#include "mods/archive/zip_archive.h"
#include "mods/catalog/mod_catalog.h"
#include "mods/manifest/manifest.h"
#include "mods/resolve/mod_resolve.h"
#include "mods/store/package_store.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;

namespace {

// Little-endian, as ZIP stores its numbers: bytes 34 12 give 0x1234. There is no bounds check, so
// the caller must know that both bytes exist.
std::uint16_t u16_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// Each byte is widened before its shift, because a plain byte promotes to int and a top byte of
// 0x80 or more would reach the sign bit. The caller guarantees the four bytes.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// True when `path` lies strictly under `base` once links are resolved.
bool stays_inside(const fs::path& base, const fs::path& path) {
    std::error_code ec;
    // weakly_canonical accepts a path whose tail does not exist yet, which is the usual case for
    // an extraction target. An error counts as outside.
    fs::path real_base = fs::weakly_canonical(base, ec);
    if (ec) return false;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return false;
    auto b = real_base.begin();
    auto p = real.begin();
    // Whole path components are compared, so "/mods/ab" is not taken to be under "/mods/a", as it
    // would be by a text prefix test.
    for (; b != real_base.end(); ++b, ++p) {
        if (p == real.end() || *p != *b) return false;
    }
    // If nothing is left of the path, it is the base itself, which does not count as inside.
    return p != real.end();
}

// One object serves a whole archive, since the overlap test needs the ranges of all earlier
// entries. It holds references, so the archive bytes and the staging path must outlive it.
struct Extraction {
    const std::vector<std::uint8_t>& archive;
    const fs::path& staging;
    // Byte ranges of the payloads taken so far: an entry whose data overlaps
    // another's is a crafted archive (a zip bomb reuses one stream).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> taken;

    bool entry(const ZipEntry& entry, std::string& error);
};

// Checks run from the path through the header, range and size to the checksum, and the file is
// written last. On failure, files of earlier entries remain for the caller to remove.
bool Extraction::entry(const ZipEntry& entry, std::string& error) {
    std::error_code ec;
    const fs::path target = staging / fs::u8path(zip_normal_name(entry.name));
    if (!stays_inside(staging, target)) {
        error = "unsafe ZIP path: " + entry.name;
        return false;
    }
    if (entry.is_directory) {
        fs::create_directories(target, ec);
        if (ec) {
            error = "cannot create archive directory: " + ec.message();
            return false;
        }
        return true;
    }
    const std::uint64_t at = entry.local_header_offset;
    // A local header has 30 fixed bytes. Testing the archive size first keeps the subtraction from
    // wrapping on a shorter archive.
    if (archive.size() < 30 || at > archive.size() - 30 || u32_at(archive, at) != 0x04034B50u) {
        error = "ZIP local entry is invalid";
        return false;
    }
    // The name and extra lengths come from the local header itself and locate the payload: a
    // header at 100 with a 13-byte name and no extra field puts the data at 143.
    const std::uint64_t data = at + 30 + u16_at(archive, at + 26) + u16_at(archive, at + 28);
    // Comparing against the remaining bytes avoids a sum of offset and size that could overflow.
    // The first test must hold before the subtraction.
    if (data > archive.size() || archive.size() - data < entry.compressed_size) {
        error = "ZIP entry payload is invalid";
        return false;
    }
    const std::uint64_t data_end = data + entry.compressed_size;
    for (const auto& [begin, end] : taken) {
        // Ranges are half-open and begin at the local header. [0,50) and [50,90) only touch, since
        // 50 < 50 is false; [0,50) and [40,90) collide, since 40 < 50.
        if (std::max(begin, at) < std::min(end, data_end)) {
            error = "ZIP entry payload is invalid";
            return false;
        }
    }
    taken.emplace_back(at, data_end);
    std::vector<std::uint8_t> expanded;
    const std::uint8_t* bytes = archive.data() + data;
    // Method 8 is deflate. Otherwise the archive bytes are used directly, and the sizes must agree
    // because the checksum and the write both read uncompressed_size bytes from there.
    if (entry.method == 8) {
        if (!inflate_entry(bytes, entry.compressed_size, entry.uncompressed_size, expanded)) {
            error = "cannot inflate ZIP entry: " + entry.name;
            return false;
        }
        bytes = expanded.data();
    } else if (entry.compressed_size != entry.uncompressed_size) {
        error = "stored ZIP entry has inconsistent size";
        return false;
    }
    if (gba::crc32(bytes, entry.uncompressed_size) != entry.crc32) {
        error = "ZIP entry checksum failed: " + entry.name;
        return false;
    }
    fs::create_directories(target.parent_path(), ec);
    // The parent is tested again now that it exists. The made-up child "x" is needed because a
    // top-level file has the staging directory itself as parent, which stays_inside would refuse.
    if (ec || !stays_inside(staging, target.parent_path() / "x")) {
        error = "cannot create archive parent directory: " + (ec ? ec.message() : std::string("outside the package"));
        return false;
    }
    // A later entry of the same name replaces the earlier file; the new file
    // is created afresh, so nothing planted at the name is followed.
    if (fs::is_regular_file(fs::symlink_status(target, ec))) fs::remove(target, ec);
    auto status = corvantel::platform::write_new_file_synced(target.string(), bytes, entry.uncompressed_size,
                                                             corvantel::platform::kDefaultFileMode);
    if (status != corvantel::platform::WriteStatus::ok) {
        error = "cannot extract archive entry: " + entry.name;
        return false;
    }
    return true;
}

// The match is case-sensitive and looks at the last dot only: "a.gbamod.zip" fails, and so does a
// file named just ".gbamod".
bool has_gbamod_extension(const fs::path& path) {
    std::string name = path.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.compare(dot, std::string::npos, ".gbamod") == 0;
}

int fail(ModCatalog& catalog, std::string message) {
    catalog.last_error = std::move(message);
    return 0;
}

}  // namespace

int install_mod_archive(void*, const char* archive_path) {
    if (!archive_path) return 0;
    ModCatalog& catalog = ModCatalog::instance();
    const std::string path_text = archive_path;
    if (!is_valid_utf8(path_text)) return fail(catalog, "archive path is not valid UTF-8");
    const fs::path path = fs::u8path(path_text);
    if (!has_gbamod_extension(path)) return fail(catalog, "GBA mod archives must use the .gbamod extension");

    std::vector<std::uint8_t> archive;
    std::vector<ZipEntry> entries;
    std::string error;
    if (!load_file_bytes(path, archive, error) || !ZipArchive::read_entries(archive, entries, error)) {
        return fail(catalog, error);
    }
    // Exactly one entry may be the manifest under any spelling of its name
    // ("./manifest.toml", ".//manifest.toml"): a second one would be
    // extracted over the first after it was checked.
    const auto manifests = std::count_if(entries.begin(), entries.end(), [](const ZipEntry& entry) {
        return zip_normal_name(entry.name) == "manifest.toml";
    });
    // Stricter than the count above: a lone "./manifest.toml" is counted there but does not
    // satisfy this test.
    const bool has_manifest = std::any_of(entries.begin(), entries.end(), [](const ZipEntry& entry) {
        return !entry.is_directory && entry.name == "manifest.toml";
    });
    if (manifests > 1) return fail(catalog, "archive has more than one manifest.toml entry");
    if (!has_manifest) return fail(catalog, "archive has no root manifest.toml");

    std::error_code ec;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::uint64_t stamp =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    const fs::path staging = catalog.mods_root / (".staging-" + std::to_string(stamp));
    fs::create_directories(catalog.mods_root, ec);
    // create_directory returns false without an error when the directory already exists. That
    // becomes an error here, so a directory this call did not make is neither filled nor deleted
    // by abandon.
    if (!ec && !fs::create_directory(staging, ec) && !ec) ec = std::make_error_code(std::errc::file_exists);
    if (ec) return fail(catalog, "cannot create staging directory: " + ec.message());
    // For use only once the staging directory belongs to this call. Cleanup errors are dropped so
    // that the original message is the one reported.
    auto abandon = [&](std::string message) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return fail(catalog, std::move(message));
    };

    Extraction extraction{archive, staging, {}};
    for (const ZipEntry& entry : entries) {
        if (!extraction.entry(entry, error)) return abandon(error);
    }
    ModPackage package;
    if (!read_manifest(staging / "manifest.toml", package, &error)) return abandon(error);
    if (!is_storable_version(package.version)) {
        return abandon(unstorable_version_message(package.version));
    }
    const fs::path parent = catalog.mods_root / "packages" / package.id;
    const fs::path destination = parent / package.version;
    // symlink_status does not follow links, so even a dangling link at the destination counts as
    // installed. A missing path is the normal case and no error.
    fs::file_status existing = fs::symlink_status(destination, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return abandon("cannot check the installed versions: " + ec.message());
    }
    if (fs::exists(existing)) return abandon(package.id + " " + package.version + " is already installed");
    // The package folders must be real folders of the store, not links out
    // of it: checked before anything is created through them.
    const char* outside = "cannot publish installed package: the package folder leads outside the store";
    if (fs::is_symlink(fs::symlink_status(catalog.mods_root / "packages", ec))) return abandon(outside);
    if (fs::is_symlink(fs::symlink_status(parent, ec))) return abandon(outside);
    fs::create_directories(parent, ec);
    if (ec) return abandon("cannot publish installed package: " + ec.message());
    if (fs::is_symlink(fs::symlink_status(parent, ec)) || !stays_inside(catalog.mods_root / "packages", destination)) {
        return abandon(outside);
    }
    std::string rename_error;
    if (!corvantel::platform::rename_file_no_replace(staging.string(), destination.string(), &rename_error)) {
        // A file system without the no-replace rename: the plain one, while
        // the name is still free.
        std::error_code rename_ec;
        // On POSIX a plain rename may replace an empty directory, so a taken name must be ruled
        // out first.
        if (fs::exists(fs::symlink_status(destination, rename_ec))) {
            return abandon("cannot publish installed package: " + rename_error);
        }
        fs::rename(staging, destination, rename_ec);
        if (rename_ec) return abandon("cannot publish installed package: " + rename_ec.message());
    }

    catalog.selection(package.id).version = package.version;
    std::string scan_error;
    // The staging directory has become the package by now, so failures go through fail, not
    // abandon. The result is 0 although the package is installed, and the new selection stays.
    if (!catalog.scan_packages(scan_error)) {
        return fail(catalog, package.id + " " + package.version +
                                 " was installed, but the package list could not be read again: " + scan_error);
    }
    refresh_mod_resolution();
    catalog.last_error.clear();
    return 1;
}
