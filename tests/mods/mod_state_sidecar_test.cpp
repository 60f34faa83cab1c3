// Sidecar files: slot keys, the "GBAMODS1" layout (CRC-32 checked by
// Python's zlib), the backup kept by each write and the loader's fallback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "mods/sidecars/mod_state_sidecar.h"
#include "python_oracle.h"
#include "support/scratch_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quenlo_test::read_text;
using quenlo_test::write_text;

std::string str(const Bytes& b) { return {b.begin(), b.end()}; }

TEST(SidecarKeyTest, Normalisation) {
    struct Case {
        std::string key;
        const char* normalised;  // null: refused with `message`
        const char* message;
    };
    const Case cases[] = {
        {"Save_01", "save_01", ""},
        {"0-a_B", "0-a_b", ""},
        {std::string(48, 'K'), nullptr, ""},
        {std::string(49, 'k'), nullptr, "mod state: invalid slot key"},
        {"", nullptr, "mod state: invalid slot key"},
        {"-x", nullptr, "mod state: slot key must start alphanumeric"},
        {"_x", nullptr, "mod state: slot key must start alphanumeric"},
        {"a.b", nullptr, "mod state: slot key contains unsafe characters"},
        {"a/b", nullptr, "mod state: slot key contains unsafe characters"},
        {"..", nullptr, "mod state: slot key contains unsafe characters"},
        {"a b", nullptr, "mod state: slot key contains unsafe characters"},
        {std::string("a\0b", 3), nullptr, "mod state: slot key contains unsafe characters"},
        {"\xC3\xA9", nullptr, "mod state: slot key contains unsafe characters"},
    };
    for (const Case& c : cases) {
        std::string out = "unchanged", error;
        const bool ok = validate_slot_key(c.key, &out, &error);
        if (c.key.size() == 48) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(out, std::string(48, 'k'));
            continue;
        }
        EXPECT_EQ(ok, c.normalised != nullptr) << c.key;
        EXPECT_EQ(out, c.normalised ? c.normalised : "unchanged") << c.key;
        EXPECT_EQ(error, c.message) << c.key;
    }
    std::string error;
    EXPECT_FALSE(validate_slot_key("ok", nullptr, &error));
    EXPECT_EQ(error, "mod state: invalid slot key");
}

TEST(SidecarKeyTest, DriveRelativeDirectories) {
    for (const char* yes : {"C:", "C:mods", "z:x", "C:saves"}) EXPECT_TRUE(is_drive_relative_path(yes)) << yes;
    for (const char* no : {"C:\\mods", "C:/mods", "mods", "", "C", "1:x", "/tmp/C:x", "::"})
        EXPECT_FALSE(is_drive_relative_path(no)) << no;
}

class SidecarFileTest : public ::testing::Test {
protected:
    std::string dir() const { return scratch / "slots"; }
    std::string file(const char* suffix) const { return scratch / (std::string("slots/save_01") + suffix); }
    quenlo_test::ScratchDir scratch;
};

TEST_F(SidecarFileTest, LayoutAgreesWithZlib) {
    std::string error;
    const Bytes payload = {0x00, 0xFF, 0x10, 0x20, 0x30};
    ASSERT_TRUE(write_mod_state_sidecar(dir(), "Save_01", "game:abc", payload, &error)) << error;
    const std::string image = *read_text(file(".mods"));
    ASSERT_EQ(image.size(), 24u + 8 + 5);
    EXPECT_EQ(image.substr(0, 8), "GBAMODS1");
    EXPECT_EQ(image.substr(24, 8), "game:abc");
    EXPECT_EQ(image.substr(32), str(payload));
    const std::string python = mods_test::run_python(scratch,
                                                     "import sys, struct, zlib\n"
                                                     "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                                                     "ver, res, ilen, plen, crc = struct.unpack_from('<HHIII', b, 8)\n"
                                                     "b[20:24] = b'\\0\\0\\0\\0'\n"
                                                     "print(ver, res, ilen, plen, crc == zlib.crc32(bytes(b)))\n",
                                                     file(".mods"));
    EXPECT_EQ(python, "1 0 8 5 True\n");
    EXPECT_FALSE(quenlo_test::exists(file(".tmp")));
    EXPECT_FALSE(quenlo_test::exists(file(".bak")));
}

TEST_F(SidecarFileTest, SecondWriteKeepsTheFirstAsBackup) {
    ASSERT_TRUE(write_mod_state_sidecar(dir(), "save_01", "id", {1}, nullptr));
    ASSERT_TRUE(write_mod_state_sidecar(dir(), "save_01", "id", {2, 2}, nullptr));
    Bytes got;
    EXPECT_EQ(read_mod_state_sidecar(file(".mods"), "id", got), kSidecarLoaded);
    EXPECT_EQ(got, (Bytes{2, 2}));
    EXPECT_EQ(read_mod_state_sidecar(file(".bak"), "id", got), kSidecarLoaded);
    EXPECT_EQ(got, (Bytes{1}));
}

TEST_F(SidecarFileTest, LimitsAreInclusive) {
    const std::string identity(256, 'i');
    const Bytes payload(0x1000000, 0xA5);
    std::string error;
    ASSERT_TRUE(write_mod_state_sidecar(dir(), "save_01", identity, payload, &error)) << error;
    Bytes got;
    ASSERT_TRUE(load_mod_state_sidecar(dir(), "save_01", identity, &got, &error)) << error;
    EXPECT_TRUE(got == payload);
    EXPECT_FALSE(write_mod_state_sidecar(dir(), "save_01", identity + "i", {}, &error));
    EXPECT_EQ(error, "mod state: sidecar identity or payload too large");
    Bytes over = payload;
    over.push_back(0);
    EXPECT_FALSE(write_mod_state_sidecar(dir(), "save_01", "", over, &error));
    EXPECT_EQ(error, "mod state: sidecar identity or payload too large");
}

TEST_F(SidecarFileTest, WriteRefusals) {
    std::string error;
    EXPECT_FALSE(write_mod_state_sidecar("C:saves", "k", "", {}, &error));
    EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
    EXPECT_FALSE(write_mod_state_sidecar(dir(), "a.b", "", {}, &error));
    EXPECT_EQ(error, "mod state: slot key contains unsafe characters");
    write_text(scratch / "plain", "x");
    EXPECT_FALSE(write_mod_state_sidecar(scratch / "plain", "k", "", {}, &error));
    EXPECT_EQ(error, "mod state: cannot create sidecar directory");
}

TEST_F(SidecarFileTest, PlantedLinkAtTheTemporaryNameIsNotWrittenThrough) {
    std::filesystem::create_directories(dir());
    write_text(scratch / "victim", "keep");
    std::filesystem::create_symlink(scratch / "victim", file(".tmp"));
    ASSERT_TRUE(write_mod_state_sidecar(dir(), "save_01", "id", {7}, nullptr));
    EXPECT_EQ(*read_text(scratch / "victim"), "keep");
    Bytes got;
    EXPECT_EQ(read_mod_state_sidecar(file(".mods"), "id", got), kSidecarLoaded);
}

TEST_F(SidecarFileTest, DamagedFilesReadAsInvalid) {
    ASSERT_TRUE(write_mod_state_sidecar(dir(), "save_01", "id", {1, 2, 3}, nullptr));
    const std::string good = *read_text(file(".mods"));
    auto with = [&](std::size_t at, char c) {
        std::string s = good;
        s[at] = c;
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    };
    const Case cases[] = {
        {"good", good, kSidecarLoaded},
        {"23 bytes", good.substr(0, 23), kSidecarInvalid},
        {"header only", good.substr(0, 24), kSidecarInvalid},
        {"one byte longer", good + "x", kSidecarInvalid},
        {"one byte shorter", good.substr(0, good.size() - 1), kSidecarInvalid},
        {"payload byte", with(good.size() - 1, 9), kSidecarInvalid},
        {"magic", with(7, '2'), kSidecarInvalid},
        {"version 2", with(8, 2), kSidecarInvalid},
        {"reserved", with(10, 1), kSidecarInvalid},
        {"crc", with(20, static_cast<char>(good[20] ^ 1)), kSidecarInvalid},
        {"identity length", with(12, 3), kSidecarInvalid},
        {"huge identity length", with(13, 1), kSidecarInvalid},
        {"huge payload length", with(19, 1), kSidecarInvalid},
        {"empty", "", kSidecarInvalid},
    };
    for (const Case& c : cases) {
        write_text(file(".mods"), c.bytes);
        Bytes got = {0xEE};
        EXPECT_EQ(read_mod_state_sidecar(file(".mods"), "id", got), c.result) << c.name;
        if (c.result != kSidecarLoaded) {
            EXPECT_EQ(got, Bytes{0xEE}) << c.name << ": the output changed";
        }
    }
    Bytes got;
    EXPECT_EQ(read_mod_state_sidecar(file(".missing"), "id", got), kSidecarMissing);
    write_text(file(".mods"), good);
    EXPECT_EQ(read_mod_state_sidecar(file(".mods"), "ie", got), kSidecarIdentityMismatch);
    EXPECT_EQ(read_mod_state_sidecar(file(".mods"), "id2", got), kSidecarIdentityMismatch);
}

TEST_F(SidecarFileTest, LoaderFallsBackToTheBackupOnlyForMissingOrDamagedFiles) {
    ASSERT_TRUE(write_mod_state_sidecar(dir(), "save_01", "id", {1}, nullptr));
    ASSERT_TRUE(write_mod_state_sidecar(dir(), "save_01", "id", {2}, nullptr));
    const std::string current = *read_text(file(".mods"));
    const std::string backup = *read_text(file(".bak"));
    std::string damaged = current;
    damaged.back() ^= 0x40;

    struct Case {
        const char* name;
        std::optional<std::string> mods, bak;
        const char* identity;
        bool ok;
        Bytes payload;
        const char* message;
    };
    const Case cases[] = {
        {"current", current, backup, "id", true, {2}, ""},
        {"damaged current", damaged, backup, "id", true, {1}, ""},
        {"missing current", std::nullopt, backup, "id", true, {1}, ""},
        {"both damaged", damaged, damaged, "id", false, {}, "mod state: no valid sidecar slot"},
        {"damaged, no backup", damaged, std::nullopt, "id", false, {}, "mod state: no valid sidecar slot"},
        {"neither", std::nullopt, std::nullopt, "id", false, {}, "mod state: no valid sidecar slot"},
        {"other identity", current, backup, "other", false, {}, "mod state: sidecar identity mismatch"},
        {"backup other identity", damaged, backup, "other", false, {}, "mod state: backup identity mismatch"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file(".mods"));
        std::filesystem::remove(file(".bak"));
        if (c.mods) write_text(file(".mods"), *c.mods);
        if (c.bak) write_text(file(".bak"), *c.bak);
        Bytes got;
        std::string error;
        EXPECT_EQ(load_mod_state_sidecar(dir(), "SAVE_01", c.identity, &got, &error), c.ok) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
        if (c.ok) {
            EXPECT_EQ(got, c.payload) << c.name;
        }
        // Loading never repairs: the files are as they were.
        EXPECT_EQ(read_text(file(".mods")), c.mods) << c.name;
        EXPECT_EQ(read_text(file(".bak")), c.bak) << c.name;
    }
    std::string error;
    EXPECT_FALSE(load_mod_state_sidecar(dir(), "save_01", "id", nullptr, &error));
    EXPECT_EQ(error, "mod state: null payload output");
    Bytes got;
    EXPECT_FALSE(load_mod_state_sidecar("C:", "save_01", "id", &got, &error));
    EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
}

}  // namespace
