#pragma once
// Shared helpers of the mod tests: a small ZIP writer for crafted archives,
// the Python oracle runner, a valid manifest to start from and a catalog
// reset around each test.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "gba/digest/crc32.h"
#include "mods/catalog/mod_catalog.h"
#include "platform/dialog.h"
#include "support/scratch_dir.h"

namespace mods_test {

inline const char* kGame = "orrivane";
inline const char* kSha1 = "0123456789abcdef0123456789abcdef01234567";

// One entry of a crafted archive; the fields default to a correct stored file.
struct CraftEntry {
    CraftEntry(std::string entry_name, std::string entry_data = "", std::uint16_t entry_method = 0)
        : name(std::move(entry_name)), data(std::move(entry_data)), method(entry_method) {}
    std::string name;
    std::string data;          // bytes stored in the archive
    std::uint16_t method = 0;  // 0 stored, 8 deflated (data is then the raw stream)
    std::uint16_t flags = 0;
    std::int64_t crc = -1;                // -1: CRC of `expanded`
    std::int64_t uncompressed_size = -1;  // -1: size of `expanded`
    std::string expanded;                 // for method 8; empty: same as data
    std::int64_t local_offset = -1;       // -1: where the writer put it
};

inline void put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

inline std::uint32_t crc_of(const std::string& bytes) {
    return gba::crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A classic ZIP: local headers with data, the central directory, the end
// record (with `comment` after it).
inline std::string craft_zip(const std::vector<CraftEntry>& entries, const std::string& comment = "") {
    std::string out;
    std::vector<std::uint32_t> offsets;
    for (const CraftEntry& e : entries) {
        const std::string& expanded = e.method == 8 && !e.expanded.empty() ? e.expanded : e.data;
        std::uint32_t crc = e.crc >= 0 ? static_cast<std::uint32_t>(e.crc) : crc_of(expanded);
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        put32(out, 0x04034B50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put32(out, 0);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(e.data.size()));
        put32(out, static_cast<std::uint32_t>(e.uncompressed_size >= 0 ? e.uncompressed_size : expanded.size()));
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;
    }
    std::uint32_t directory = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CraftEntry& e = entries[i];
        const std::string& expanded = e.method == 8 && !e.expanded.empty() ? e.expanded : e.data;
        std::uint32_t crc = e.crc >= 0 ? static_cast<std::uint32_t>(e.crc) : crc_of(expanded);
        put32(out, 0x02014B50);
        put16(out, 20);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put32(out, 0);
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(e.data.size()));
        put32(out, static_cast<std::uint32_t>(e.uncompressed_size >= 0 ? e.uncompressed_size : expanded.size()));
        put16(out, static_cast<std::uint32_t>(e.name.size()));
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, static_cast<std::uint32_t>(e.local_offset >= 0 ? e.local_offset : offsets[i]));
        out += e.name;
    }
    std::uint32_t directory_size = static_cast<std::uint32_t>(out.size()) - directory;
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, directory_size);
    put32(out, directory);
    put16(out, static_cast<std::uint32_t>(comment.size()));
    out += comment;
    return out;
}

inline ModFeature make_feature(const std::string& id, const std::string& name) {
    ModFeature feature;
    feature.id = id;
    feature.name = name;
    return feature;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Runs python3 with the script of this folder and the arguments; fails the
// test when it does not exit 0. Returns its standard output.
inline std::string run_python(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", std::string(QUENLO_TEST_DATA_DIR) + "/mods_oracle.py"};
    argv.insert(argv.end(), args.begin(), args.end());
    corvantel::platform::ProgramRun run = corvantel::platform::run_program(argv);
    EXPECT_TRUE(run.started && run.exited && run.exit_status == 0) << run.errors;
    return run.output;
}

// A manifest that passes every check; tests append or replace lines.
inline std::string manifest_text(const std::string& id = "demo", const std::string& version = "1.0.0",
                                 const std::string& extra = "") {
    return "format_version = 1\n"
           "id = \"" +
           id +
           "\"\n"
           "version = \"" +
           version +
           "\"\n"
           "name = \"Demo\"\n"
           "[[target]]\n"
           "game_id = \"" +
           std::string(kGame) +
           "\"\n"
           "rom_sha1 = \"" +
           std::string(kSha1) +
           "\"\n"
           "[[feature]]\n"
           "id = \"main\"\n"
           "name = \"Main\"\n" +
           extra;
}

// Points the catalog at a fresh mods root and puts it back afterwards.
class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ModCatalog& catalog = ModCatalog::instance();
        catalog.reset();
        catalog.mods_root = std::filesystem::path(scratch_.str()) / "mods";
        catalog.game_id = kGame;
        catalog.target_rom_sha1 = kSha1;
        catalog.mods_enabled = true;
    }
    void TearDown() override { ModCatalog::instance().reset(); }

    ModCatalog& catalog() { return ModCatalog::instance(); }
    std::filesystem::path root() { return catalog().mods_root; }

    // Writes packages/(dir_id)/(dir_version)/manifest.toml.
    void install_by_hand(const std::string& dir_id, const std::string& dir_version, const std::string& text) {
        auto dir = root() / "packages" / dir_id / dir_version;
        std::filesystem::create_directories(dir);
        quenlo_test::write_text((dir / "manifest.toml").string(), text);
    }

    quenlo_test::ScratchDir scratch_;
};

}  // namespace mods_test
