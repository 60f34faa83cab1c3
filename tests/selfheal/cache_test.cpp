/*
 * Checks where compiled overlay libraries are kept on disk and which of them may be loaded. The
 * environment and a setting give a cache root, platform and ABI folders are made below it, and an
 * entry's file name is built from its PC, CRC and mode. Folders and files are then tested for
 * owner, permissions and kind, and a library's ELF structure is examined before it is opened. The
 * tests depend on process-wide state, namely environment variables and g_selfheal_cache_root, so
 * each sets what it needs first.
 */
#include "selfheal/cache/selfheal_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include <functional>
#include "platform/child_process.h"
#include "platform/dynamic_library.h"
#include "platform/private_files.h"
#include "quenlo/build_config.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using selfheal::ParsedEntry;

// Forty lower-case hex digits, the form of a SHA-1. It becomes the last folder of the cache root,
// so each cartridge image has a folder of its own.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";
// By convention the nobody user on Linux. A file given to it no longer belongs to the root user
// that the chown rows need.
constexpr uid_t kOtherUser = 65534;

// PC and CRC are eight upper-case hex digits each with leading zeros kept, followed by t for Thumb
// or a for ARM. The name is parsed back as well, so the writer and the reader can't drift apart.
TEST(HealCacheNamesTest, EntryNamesFollowPcCrcAndMode) {
    struct Case {
        std::uint32_t pc, crc;
        bool thumb;
        const char* name;
    };
    const Case cases[] = {
        {0x08000000, 0xDEADBEEF, true, "08000000_DEADBEEF_t"}, {0x08000000, 0xDEADBEEF, false, "08000000_DEADBEEF_a"},
        {0x03007F00, 0x00000001, true, "03007F00_00000001_t"}, {0x00000000, 0x00000000, false, "00000000_00000000_a"},
        {0xFFFFFFFF, 0xFFFFFFFF, true, "FFFFFFFF_FFFFFFFF_t"},
    };
    for (const Case& c : cases) {
        const std::string name = selfheal::heal_entry_name(c.pc, c.crc, c.thumb);
        EXPECT_EQ(name, c.name);
        ParsedEntry back;
        ASSERT_TRUE(selfheal::parse_entry_library_name(name + ".so", back)) << name;
        EXPECT_EQ(back.pc, c.pc);
        EXPECT_EQ(back.crc, c.crc);
        EXPECT_EQ(back.thumb, c.thumb);
    }
}

// The match covers the whole name and its letter case: lower-case hex, a seven-digit PC, another
// separator or a trailing .tmp each make it no entry.
TEST(HealCacheNamesTest, OnlyExactLibraryNamesAreEntries) {
    for (const char* name :
         {"08000000_DEADBEEF_t.so.tmp", "08000000_DEADBEEF_t.dll", "08000000_DEADBEEF_t", "08000000_deadbeef_t.so",
          "0800000_DEADBEEF_t.so", "08000000-DEADBEEF_t.so", "08000000_DEADBEEF-t.so", "08000000_DEADBEEF_x.so",
          "08000000_DEADBEEF_T.so", "0800000G_DEADBEEF_t.so", "08000000_DEADBEEF_t.c", "x08000000_DEADBEEF_t.so", ""}) {
        ParsedEntry e;
        // A value preset here shows that a failed parse leaves the caller's entry untouched.
        e.pc = 7;
        EXPECT_FALSE(selfheal::parse_entry_library_name(name, e)) << name;
        EXPECT_EQ(e.pc, 7u) << name;
    }
}

TEST(HealCacheNamesTest, BackendFoldersAreApartAndCarryPlatformAndEmitterBuild) {
    // selfheal_cache_dir reads this global, so it is set before the calls and cleared at the end
    // to keep the path out of later tests.
    g_selfheal_cache_root = "/cache/root";
    const std::string abi = selfheal::cache_abi_component();
    // The folder name ends in eight hex digits of the emitter's build, so libraries from a changed
    // emitter land in another folder and are not picked up.
    EXPECT_TRUE(std::regex_match(abi, std::regex("abi6-ram3-[0-9a-f]{8}"))) << abi;
    const std::string platform = corvantel::platform::platform_tag();
    EXPECT_NE(platform.find("linux-"), std::string::npos);
    EXPECT_EQ(selfheal_cache_dir(1), "/cache/root/tcc/" + platform + "/" + abi);
    // Backend 1 is tcc; the other numbers tried here, even -1 and 100, share the gcc folder.
    for (const int backend : {0, 2, -1, 100})
        EXPECT_EQ(selfheal_cache_dir(backend), "/cache/root/gcc/" + platform + "/" + abi);
    EXPECT_STREQ(heal_backend_name(1), "tcc");
    EXPECT_STREQ(heal_backend_name(0), "gcc");
    EXPECT_STREQ(heal_backend_name(2), "gcc");
    g_selfheal_cache_root.clear();
}

// The build id follows every byte of the emitter's files.
TEST(HealCacheNamesTest, BuildIdChangesWithAnyInputByte) {
    quenlo_test::ScratchDir dir;
    const std::string python =
        corvantel::platform::find_program("python3", std::getenv("PATH") ? std::getenv("PATH") : "");
    ASSERT_FALSE(python.empty());
    // Writes both inputs, runs the script on them and returns the header it generated, or an empty
    // string if there is none.
    auto id_of = [&](const std::string& a, const std::string& b) {
        quenlo_test::write_text(dir / "lower.cpp", a);
        quenlo_test::write_text(dir / "runtime.h", b);
        corvantel::platform::ChildSpec spec;
        spec.argv = {python, std::string(quenlo::build::kSourceDir) + "/tools/overlay_build_id.py", dir / "id.h",
                     dir / "lower.cpp", dir / "runtime.h"};
        spec.time_limit_ms = 20000;
        EXPECT_EQ(corvantel::platform::run_child(spec).exit_code, 0);
        return quenlo_test::read_text(dir / "id.h").value_or("");
    };
    const std::string base = id_of("int a;", "int b;");
    // Without this check, two runs that produced nothing would compare equal below and the test
    // would pass for no reason.
    EXPECT_NE(base.find("kOverlayBuildId"), std::string::npos);
    EXPECT_EQ(id_of("int a;", "int b;"), base);
    EXPECT_NE(id_of("int a;", "int c;"), base);
    EXPECT_NE(id_of("int A;", "int b;"), base);
}

TEST(HealCacheRootTest, RootLiesInTheUsersCacheFolderUnlessForced) {
    struct Case {
        const char* xdg;  // null: unset
        const char* home;
        const char* forced;  // CORVANTEL_HEAL_CACHE
        std::string setting;
        std::string root;  // empty: refused
    };
    // XDG_CACHE_HOME counts if it is absolute; a relative, empty or unset one gives way to .cache
    // under HOME. A forced path replaces both the base and the setting, but the hash is still
    // added; an empty forced value counts as unset and a relative one is refused. An empty setting
    // means quenlo_cache, while one that is absolute or climbs with ".." is refused.
    const Case cases[] = {
        {"/x/cache", "/home/u", nullptr, "quenlo_cache", "/x/cache/quenlo_cache/" + kSha},
        {nullptr, "/home/u", nullptr, "quenlo_cache", "/home/u/.cache/quenlo_cache/" + kSha},
        {"relative", "/home/u", nullptr, "", "/home/u/.cache/quenlo_cache/" + kSha},
        {"", "/home/u/", nullptr, "other", "/home/u/.cache/other/" + kSha},
        {"/x/cache", "/home/u", "/forced", "quenlo_cache", "/forced/" + kSha},
        {"/x/cache", "/home/u", "", "quenlo_cache", "/x/cache/quenlo_cache/" + kSha},
        {"/x/cache", "/home/u", "forced-relative", "quenlo_cache", ""},
        {"/x/cache", "/home/u", nullptr, "../escape", ""},
        {"/x/cache", "/home/u", nullptr, "/abs", ""},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        // Each variable is either set or explicitly unset, since a value from the shell that runs
        // the tests would change the expected root.
        if (c.xdg) env.set("XDG_CACHE_HOME", c.xdg);
        else env.unset("XDG_CACHE_HOME");
        env.set("HOME", c.home);
        if (c.forced) env.set("CORVANTEL_HEAL_CACHE", c.forced);
        else env.unset("CORVANTEL_HEAL_CACHE");
        // No row expects this text, so a call that reports success without writing the root fails
        // the comparison.
        std::string root = "unchanged", error;
        const bool ok = selfheal::resolve_cache_root(c.setting, kSha, root, error);
        EXPECT_EQ(ok, !c.root.empty()) << c.setting << " " << error;
        if (ok) {
            EXPECT_EQ(root, c.root);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    std::string root, error;
    // The hash becomes a path component, so it is checked like the setting: one with ".." in it
    // would lead out of the cache folder.
    EXPECT_FALSE(selfheal::resolve_cache_root("quenlo_cache", "../../etc", root, error));
}

class HealCacheDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the cache into the scratch folder, away from the user's real one. The forced
        // variable has to be unset as well because it takes precedence.
        env_.set("XDG_CACHE_HOME", (dir_ / "xdg").c_str());
        env_.unset("CORVANTEL_HEAL_CACHE");
        ASSERT_TRUE(selfheal::resolve_cache_root("quenlo_cache", kSha, root_, error_)) << error_;
    }
    // Returns the prepared folder, or an empty string on refusal with the reason left in error_.
    // Clearing error_ first keeps an earlier reason from satisfying a later check.
    std::string prepare() {
        std::string out;
        error_.clear();
        return selfheal::prepare_cache_dir(root_, 1, out, error_) ? out : std::string();
    }
    quenlo_test::ScratchDir dir_;
    EnvGuard env_;
    std::string root_, error_;
};

TEST_F(HealCacheDirTest, EveryFolderIsMadePrivate) {
    const std::string made = prepare();
    ASSERT_EQ(made, selfheal::cache_dir_below(root_, 1)) << error_;
    // Walks from the deepest folder up to xdg itself. The parent of xdg has a shorter path, which
    // ends the loop before the scratch folder is looked at.
    for (fs::path p = made; p.string().size() >= (dir_ / "xdg").size(); p = p.parent_path()) {
        struct stat st {};
        // lstat describes the entry itself, so a link in the chain would not be mistaken for the
        // folder it points to.
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
    }
    EXPECT_EQ(prepare(), made) << "a second start finds the same folder";
}

TEST_F(HealCacheDirTest, UntrustworthyFoldersAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        // Runs between two prepare() calls: the first must succeed, and the second must refuse
        // with a message that contains the reason.
        std::function<void(const std::string& made)> spoil;
        const char* reason;
    };
    // The second row loosens root_, a parent of the returned folder, which shows that the check
    // covers the folders above as well. A group of -1 in chown leaves the group as it was.
    const Case cases[] = {
        {"group-writable", [](const std::string& made) { ::chmod(made.c_str(), 0770); }, "written by others"},
        {"other-writable cartridge folder", [&](const std::string&) { ::chmod(root_.c_str(), 0707); },
         "written by others"},
        {"owned by another user", [](const std::string& made) { ASSERT_EQ(::chown(made.c_str(), kOtherUser, -1), 0); },
         "owned by user"},
        {"a symbolic link",
         [&](const std::string& made) {
             fs::remove_all(made);
             // The link's target is an ordinary private folder, so the link itself is the one
             // thing left to refuse.
             fs::create_directories(dir_ / "elsewhere");
             ::chmod((dir_ / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(dir_ / "elsewhere", made);
         },
         "symbolic link"},
        {"a file in a folder's place",
         [&](const std::string& made) {
             // The folder has to go first, since a file can't be written under a name that a
             // folder holds.
             fs::remove_all(made);
             quenlo_test::write_text(made, "");
         },
         "not a folder"},
    };
    for (const Case& c : cases) {
        // Giving a file to another user needs root.
        if (std::string(c.what) == "owned by another user" && ::geteuid() != 0) continue;
        // Starts each row from nothing. remove_all deletes a link without following it, so the
        // folder the link pointed to needs its own removal.
        fs::remove_all(dir_ / "xdg");
        fs::remove_all(dir_ / "elsewhere");
        const std::string made = prepare();
        ASSERT_FALSE(made.empty()) << error_;
        c.spoil(made);
        // A spoiled folder is refused, not repaired: mending the mode would keep files that others
        // may already have changed.
        EXPECT_EQ(prepare(), "") << c.what;
        EXPECT_NE(error_.find(c.reason), std::string::npos) << c.what << ": " << error_;
    }
}

// A tiny shared object built here with tcc, exporting one function.
std::string build_library(const quenlo_test::ScratchDir& dir, const std::string& name) {
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string tcc = corvantel::platform::find_program("tcc", path);
    // The caller skips its test on an empty result.
    if (tcc.empty()) return {};
    quenlo_test::write_text(dir / "lib.c", "int overlay_abi(void) { return 6; }\n");
    corvantel::platform::ChildSpec spec;
    spec.argv = {tcc, "-shared", "-o", dir / name, dir / "lib.c"};
    spec.time_limit_ms = 20000;
    const auto r = corvantel::platform::run_child(spec);
    return r.exit_code == 0 ? dir / name : std::string();
}

TEST(HealCacheFileTest, OnlyPrivateRegularLibrariesAreLoaded) {
    quenlo_test::ScratchDir dir;
    const std::string good = build_library(dir, "good.so");
    if (good.empty()) GTEST_SKIP() << "tcc is not installed";
    ::chmod(good.c_str(), 0600);
    std::string error;
    // Opening the unspoiled library first shows that the refusals below come from what each row
    // changes, not from the library itself.
    auto lib = corvantel::platform::DynamicLibrary::open_private(good, error);
    ASSERT_TRUE(lib) << error;
    auto abi = reinterpret_cast<int (*)()>(lib->symbol("overlay_abi"));
    ASSERT_TRUE(abi);
    // The function pointer is valid while lib holds the library open, which is until the test
    // ends.
    EXPECT_EQ(abi(), 6);
    EXPECT_TRUE(corvantel::platform::check_private_file(good, error)) << error;

    struct Case {
        const char* what;
        // True rows fail check_private_file. False rows pass it, and open_private refuses them for
        // their content.
        bool owner_or_mode;  // refused before any byte is read
        std::function<std::string()> make;
        const char* reason;
    };
    const Case cases[] = {
        {"symbolic link to a good library", true,
         [&] {
             // The target has just been opened successfully, so the link alone causes the refusal.
             fs::create_symlink(good, dir / "link.so");
             return dir / "link.so";
         },
         "symbolic link"},
        {"group-writable", true,
         [&] {
             // copy_file carries over the 0600 mode; 0620 then adds write permission for the group
             // and nothing else.
             fs::copy_file(good, dir / "gw.so");
             ::chmod((dir / "gw.so").c_str(), 0620);
             return dir / "gw.so";
         },
         "written by others"},
        {"owned by another user", true,
         [&] {
             fs::copy_file(good, dir / "other.so");
             EXPECT_EQ(::chown((dir / "other.so").c_str(), kOtherUser, -1), 0);
             return dir / "other.so";
         },
         "not owned by this user"},
        {"a folder", true,
         [&] {
             fs::create_directory(dir / "folder.so");
             return dir / "folder.so";
         },
         "not a regular file"},
        {"zero-length", false,
         [&] {
             quenlo_test::write_text(dir / "empty.so", "");
             return dir / "empty.so";
         },
         "too short"},
        {"truncated", false,
         [&] {
             const std::string bytes = quenlo_test::read_text(good).value_or("");
             // The first third keeps the ELF header, but the section headers it points to, further
             // on in the file, are cut off.
             quenlo_test::write_text(dir / "cut.so", bytes.substr(0, bytes.size() / 3));
             return dir / "cut.so";
         },
         "damaged section headers"},
        {"damaged headers", false,
         [&] {
             std::string bytes = quenlo_test::read_text(good).value_or("");
             // The first 16 bytes, which mark the file as 64-bit ELF, stay intact. XOR with a
             // non-zero value changes each header byte after them, among them the machine field at
             // offset 18.
             for (std::size_t i = 16; i < 64; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
             quenlo_test::write_text(dir / "headers.so", bytes);
             return dir / "headers.so";
         },
         "another machine"},
        {"segment past the end", false,
         [&] {
             // Every program header's file offset pushed far out.
             std::string bytes = quenlo_test::read_text(good).value_or("");
             std::uint64_t phoff = 0;
             // In a 64-bit ELF header the offset of the program header table is at byte 32 and the
             // number of entries at byte 56. memcpy reads them without alignment trouble.
             std::memcpy(&phoff, bytes.data() + 32, 8);
             std::uint16_t phnum = 0;
             std::memcpy(&phnum, bytes.data() + 56, 2);
             // Entries are 56 bytes long with the file offset at byte 8, and byte 6 of that
             // little-endian value is overwritten. With a table at 64, entry 1 is changed at 64 +
             // 56 + 8 + 6 = 134. The new offset is at least 0x7F shifted left by 48 bits, far
             // beyond the file's end.
             for (unsigned i = 0; i < phnum; ++i) bytes[phoff + i * 56 + 8 + 6] = 0x7F;
             quenlo_test::write_text(dir / "segment.so", bytes);
             return dir / "segment.so";
         },
         "past the end"},
        {"wrong architecture", false,
         [&] {
             // A well-formed ELF file built for another processor: the .so name does not help it,
             // since the header's machine field decides.
             fs::copy_file(QUENLO_FIXTURE_DIR "/bus_probe.elf", dir / "arm.so");
             return dir / "arm.so";
         },
         "another machine"},
        {"missing", true, [&] { return dir / "missing.so"; }, "cannot"},
    };
    for (const Case& c : cases) {
        // Giving a file to another user needs root.
        if (std::string(c.what) == "owned by another user" && ::geteuid() != 0) continue;
        const std::string path = c.make();
        std::string why;
        EXPECT_EQ(corvantel::platform::check_private_file(path, why), !c.owner_or_mode) << c.what << ": " << why;
        // Cleared so that the reason searched for below must come from open_private and not from
        // the check before it.
        why.clear();
        EXPECT_FALSE(corvantel::platform::DynamicLibrary::open_private(path, why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

}  // namespace
