// Installing packages: archives made by Python's zipfile and crafted ones,
// every refusal leaving the mods root as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/install/mod_install.h"
#include "mods_support.h"

using namespace mods_test;
namespace fs = std::filesystem;

namespace {

// Tests build an archive in the scratch folder, either from crafted bytes or through the Python
// helper, pass it to install() and then look at the catalog and the mods root. tree() gives the
// before and after pictures for refusals.
class InstallTest : public CatalogTest {
protected:
    std::string archive(const std::string& name, const std::string& bytes) {
        // The scratch folder itself must not lie under root(), because the refusal test takes its
        // snapshot before the archive is written and would otherwise see the archive as a
        // leftover.
        std::string path = scratch_ / name;
        quenlo_test::write_text(path, bytes);
        return path;
    }
    // A package made by zipfile, deflated, with extra files NAME=TEXT.
    std::string python_package(const std::string& name, const std::string& manifest,
                               const std::vector<std::string>& files = {}) {
        std::string manifest_path = scratch_ / (name + ".manifest");
        quenlo_test::write_text(manifest_path, manifest);
        // The order of the arguments matters to the helper: the command, the output path, the
        // manifest's path, then the NAME=TEXT entries. The manifest goes through a file of its own
        // instead of the command line.
        std::vector<std::string> args = {"package", scratch_ / name, manifest_path};
        args.insert(args.end(), files.begin(), files.end());
        run_python(args);
        return scratch_ / name;
    }
    // Everything under the mods root, as relative paths.
    std::vector<std::string> tree() {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code, a root that does not exist yields an end iterator and thus an empty
        // list instead of an exception. increment(ec) is used for the same reason, as ++ could
        // throw.
        for (auto it = fs::recursive_directory_iterator(root(), ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            out.push_back(fs::relative(it->path(), root()).string());
        }
        // Directory order is unspecified, so two snapshots can only be compared once sorted. They
        // hold names, not contents.
        std::sort(out.begin(), out.end());
        return out;
    }
    // The result is 1 for an installation and 0 for a refusal, with the reason in
    // catalog().last_error.
    int install(const std::string& path) { return install_mod_archive(nullptr, path.c_str()); }
};

}  // namespace

TEST_F(InstallTest, PythonPackageInstallsAndBecomesActive) {
    // An older version goes in first, to show that the newer one takes over the selection while
    // the older stays on disk and in the catalog.
    std::string old = python_package("old.gbamod", manifest_text("demo", "1.0.0"));
    ASSERT_EQ(install(old), 1) << catalog().last_error;
    std::string pkg = python_package("demo.gbamod", manifest_text("demo", "1.1.0"),
                                     {"data/level.txt=level one", "empty.bin=", "a/b/c.txt=deep"});
    ASSERT_EQ(install(pkg), 1) << catalog().last_error;
    EXPECT_EQ(catalog().last_error, "");
    const fs::path dir = root() / "packages" / "demo" / "1.1.0";
    EXPECT_EQ(quenlo_test::read_text((dir / "data" / "level.txt").string()), "level one");
    EXPECT_EQ(quenlo_test::read_text((dir / "empty.bin").string()), "");
    EXPECT_EQ(quenlo_test::read_text((dir / "a" / "b" / "c.txt").string()), "deep");
    EXPECT_TRUE(fs::exists(root() / "packages" / "demo" / "1.0.0" / "manifest.toml"));
    EXPECT_EQ(catalog().selection("demo").version, "1.1.0");
    EXPECT_EQ(catalog().active_package("demo")->version, "1.1.0");
    EXPECT_EQ(catalog().packages["demo"].size(), 2u);

    // The same archive again: refused, nothing left behind.
    auto before = tree();
    // The selection and the files are already in place here, so this refusal must leave a
    // populated store unchanged, not just an empty one.
    EXPECT_EQ(install(pkg), 0);
    EXPECT_EQ(catalog().last_error, "demo 1.1.0 is already installed");
    EXPECT_EQ(tree(), before);
}

TEST_F(InstallTest, RefusalsLeaveNoTrace) {
    const std::string manifest = manifest_text();
    CraftEntry bad_crc{"manifest.toml", manifest};
    bad_crc.crc = 1234;
    CraftEntry inconsistent{"manifest.toml", manifest};
    // The entry is stored, not compressed, so both sizes must be equal; here the uncompressed one
    // is too large by 1.
    inconsistent.uncompressed_size = static_cast<std::int64_t>(manifest.size()) + 1;
    // The low three bits of 0xFF mark a final deflate block of the reserved type 3, so inflating
    // fails at once. Method 8 is what sends the entry through inflate.
    CraftEntry bad_stream{"data.bin", "\xFF\xFF\xFF"};
    bad_stream.method = 8;
    bad_stream.expanded = "abc";
    CraftEntry bad_local{"data.bin", "x"};
    // Offset 5 falls inside the first entry's local header, where no header signature starts.
    bad_local.local_offset = 5;
    CraftEntry far_local{"data.bin", "x"};
    // This is far beyond the end of the archive. Adding the 30 bytes of a local header gives
    // 0x8000000E, which no longer fits a signed 32-bit number.
    far_local.local_offset = 0x7FFFFFF0;
    struct Case {
        const char* what;
        std::string file;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"upper-case extension", "demo.GBAMOD", craft_zip({{"manifest.toml", manifest}}),
         "GBA mod archives must use the .gbamod extension"},
        {"zip extension", "demo.zip", craft_zip({{"manifest.toml", manifest}}),
         "GBA mod archives must use the .gbamod extension"},
        {"only a dot", ".gbamod", craft_zip({{"manifest.toml", manifest}}),
         "GBA mod archives must use the .gbamod extension"},
        {"not a zip", "a.gbamod", "hello", "not a ZIP archive"},
        {"manifest in a subdirectory", "a.gbamod", craft_zip({{"sub/manifest.toml", manifest}}),
         "archive has no root manifest.toml"},
        {"manifest as a directory", "a.gbamod", craft_zip({{"manifest.toml/", ""}}),
         "archive has no root manifest.toml"},
        {"wrong CRC", "a.gbamod", craft_zip({bad_crc}), "ZIP entry checksum failed: manifest.toml"},
        {"stored sizes differ", "a.gbamod", craft_zip({inconsistent}), "stored ZIP entry has inconsistent size"},
        {"bad stream", "a.gbamod", craft_zip({{"manifest.toml", manifest}, bad_stream}),
         "cannot inflate ZIP entry: data.bin"},
        {"local header not at its offset", "a.gbamod", craft_zip({{"manifest.toml", manifest}, bad_local}),
         "ZIP local entry is invalid"},
        {"local header past the end", "a.gbamod", craft_zip({{"manifest.toml", manifest}, far_local}),
         "ZIP local entry is invalid"},
        {"unsafe name", "a.gbamod", craft_zip({{"manifest.toml", manifest}, {"../evil", "x"}}),
         "unsafe ZIP path: ../evil"},
        {"bad manifest", "a.gbamod", craft_zip({{"manifest.toml", "id = 1\n"}}),
         "invalid or unsupported manifest field 'id' on line 1"},
        {"version escapes", "a.gbamod", craft_zip({{"manifest.toml", manifest_text("demo", "../x")}}),
         "package version '../x' cannot name a directory (1 to 31 printable characters, no '/', '\\' or ':')"},
        // A later manifest entry would be extracted over the one checked.
        {"second manifest", "a.gbamod",
         craft_zip({{"manifest.toml", manifest}, {"manifest.toml", manifest_text("demo", "9.9.9")}}),
         "archive has more than one manifest.toml entry"},
        {"manifest again as ./", "a.gbamod",
         craft_zip({{"manifest.toml", manifest}, {"./manifest.toml", manifest_text("demo", "9.9.9")}}),
         "archive has more than one manifest.toml entry"},
        {"manifest again as .//", "a.gbamod",
         craft_zip({{".//manifest.toml", manifest_text("demo", "9.9.9")}, {"manifest.toml", manifest}}),
         "archive has more than one manifest.toml entry"},
        {"blank version", "a.gbamod", craft_zip({{"manifest.toml", manifest_text("demo", " ")}}),
         "manifest version is blank"},
        {"version too long", "a.gbamod", craft_zip({{"manifest.toml", manifest_text("demo", std::string(32, '1'))}}),
         "package version '" + std::string(32, '1') +
             "' cannot name a directory (1 to 31 printable characters, no '/', '\\' or ':')"},
    };
    for (const Case& c : cases) {
        auto before = tree();
        EXPECT_EQ(install(archive(c.file, c.bytes)), 0) << c.what;
        EXPECT_EQ(catalog().last_error, c.error) << c.what;
        // In some rows the manifest is good and a later entry fails, so files may already have
        // been extracted by then; any that stayed behind would show up here.
        EXPECT_EQ(tree(), before) << c.what;
        // tree() sees nothing above root(), so an "x" that landed directly in the scratch folder
        // needs its own check.
        EXPECT_FALSE(fs::exists(fs::path(scratch_.str()) / "x")) << c.what;
    }
    // The byte 0xFF cannot occur in UTF-8.
    EXPECT_EQ(install(archive("bad\xFF.gbamod", craft_zip({{"manifest.toml", manifest}}))), 0);
    EXPECT_EQ(catalog().last_error, "archive path is not valid UTF-8");
    catalog().last_error = "kept";
    // A null path is refused without touching last_error, so the earlier text must survive.
    EXPECT_EQ(install_mod_archive(nullptr, nullptr), 0);
    EXPECT_EQ(catalog().last_error, "kept");
}

// Two entries that share one payload (the zip-bomb shape) are refused.
TEST_F(InstallTest, OverlappingEntriesAreRefused) {
    std::string manifest = manifest_text();
    CraftEntry first{"manifest.toml", manifest};
    // The copy has the same text as the manifest, so its size and checksum agree with the shared
    // bytes and the overlap is what gets it refused.
    CraftEntry second{"copy.toml", manifest};
    second.local_offset = 0;  // the first entry's header and data again
    // The central directory names "copy.toml" but the local header there is
    // the manifest's: the data range is the same bytes.
    EXPECT_EQ(install(archive("bomb.gbamod", craft_zip({first, second}))), 0);
    EXPECT_EQ(catalog().last_error, "ZIP entry payload is invalid");
    EXPECT_FALSE(fs::exists(root() / "packages" / "demo"));
}

TEST_F(InstallTest, LaterEntryOfTheSameNameWins) {
    // Both spellings reduce to dir/f.txt, and entries are extracted in archive order, so "two"
    // overwrites "one". A repeated manifest is treated differently and refused.
    std::string zip = craft_zip({{"manifest.toml", manifest_text()}, {"./dir/f.txt", "one"}, {"dir//f.txt", "two"}});
    ASSERT_EQ(install(archive("a.gbamod", zip)), 1) << catalog().last_error;
    EXPECT_EQ(quenlo_test::read_text((root() / "packages" / "demo" / "1.0.0" / "dir" / "f.txt").string()), "two");
}

// A package folder planted as a link out of the store is never written through.
TEST_F(InstallTest, PackageFolderLinkIsNotFollowed) {
    const fs::path outside = fs::path(scratch_.str()) / "outside";
    fs::create_directories(outside);
    fs::create_directories(root() / "packages");
    // The link stands where the package's own folder would be, so following it would create the
    // version folder inside outside.
    fs::create_directory_symlink(outside, root() / "packages" / "demo");
    EXPECT_EQ(install(archive("a.gbamod", craft_zip({{"manifest.toml", manifest_text()}}))), 0);
    EXPECT_EQ(catalog().last_error, "cannot publish installed package: the package folder leads outside the store");
    EXPECT_TRUE(fs::is_empty(outside));
    // The packages folder itself as a link: nothing is created through it.
    fs::remove(root() / "packages" / "demo");
    fs::remove(root() / "packages");
    fs::create_directory_symlink(outside, root() / "packages");
    EXPECT_EQ(install(archive("a.gbamod", craft_zip({{"manifest.toml", manifest_text()}}))), 0);
    EXPECT_EQ(catalog().last_error, "cannot publish installed package: the package folder leads outside the store");
    EXPECT_TRUE(fs::is_empty(outside));
    for (const auto& entry : fs::directory_iterator(root())) {
        // rfind with position 0 matches only at the start of the name, so this says that no
        // staging folder was left in the root by either refusal.
        EXPECT_EQ(entry.path().filename().string().rfind(".staging-", 0), std::string::npos);
    }
}

// A broken version elsewhere in the store does not turn a good installation
// into a failure; it stays listed as failed.
TEST_F(InstallTest, BadManifestElsewhereDoesNotStopAnInstall) {
    // Placed in the store without the installer, which would have refused such a manifest.
    install_by_hand("broken", "1", "garbage\n");
    ASSERT_EQ(install(archive("a.gbamod", craft_zip({{"manifest.toml", manifest_text()}}))), 1) << catalog().last_error;
    EXPECT_EQ(catalog().packages.count("demo"), 1u);
    // Fatal on purpose, because the next line indexes the first failure.
    ASSERT_EQ(catalog().package_failures.size(), 1u);
    EXPECT_EQ(catalog().package_failures[0].message, "invalid manifest line 1");
}
