/*
 * Checks how the cartridge's save chip and its size are settled from three sources: an environment
 * value, the game's configuration and the signature found in the ROM. The first one present in
 * that order picks the kind, then the configured size, or the kind's default when it is 0, is
 * checked against that kind. Name parsing and the size table are tested first because the
 * resolver's results follow the same rules. Output values are filled with odd markers beforehand,
 * so a refusal that writes to them shows up.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "host/config/session_config.h"
#include "host/savetype/save_config.h"

namespace {

using corvantel::default_save_size;
using corvantel::parse_save_type_name;
using corvantel::resolve_save_config;
using corvantel::save_config_source_name;
using corvantel::save_size_valid;
using corvantel::SaveConfig;
using corvantel::SaveConfigSource;
using gba::SaveType;

TEST(SaveTypeNameTest, NamesParseInAnyCaseAndOthersLeaveTheValueAlone) {
    struct Case {
        const char* text;
        bool ok;
        SaveType type;
    };
    // The type in a refused row is only filler, since the loop expects the marker 77 there. Names
    // must match in full: a shortened "flash" or a trailing space is refused.
    const Case cases[] = {
        {"sram", true, SaveType::Sram},          {"SRAM", true, SaveType::Sram},
        {"flash512", true, SaveType::Flash64K},  {"FlAsH1M", true, SaveType::Flash128K},
        {"eeprom", true, SaveType::Eeprom},      {"", false, SaveType::Unknown},
        {"flash", false, SaveType::Unknown},     {"sram ", false, SaveType::Unknown},
        {"eeprom512", false, SaveType::Unknown}, {"none", false, SaveType::Unknown},
    };
    for (const Case& c : cases) {
        SaveType out = static_cast<SaveType>(77);
        EXPECT_EQ(parse_save_type_name(c.text, &out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.type : static_cast<SaveType>(77)) << c.text;
    }
    // A null output is refused even when the name itself is valid.
    EXPECT_FALSE(parse_save_type_name("sram", nullptr));
    // Only the given length counts: "sramX" cut to four characters is "sram".
    SaveType out = SaveType::Unknown;
    EXPECT_TRUE(parse_save_type_name(std::string_view("sramX", 4), &out));
    EXPECT_EQ(out, SaveType::Sram);
}

TEST(SaveTypeNameTest, SizeTableAndSourceNames) {
    // The kind is a plain number, so the table also pins the numeric values of SaveType, which the
    // session configuration stores as an integer. Only kind 4 has two valid sizes; the other rows
    // repeat their one size to fill both slots.
    struct Row {
        std::uint32_t kind;
        std::uint64_t def;
        std::uint64_t valid[2];
        std::uint64_t invalid[3];
    };
    const Row rows[] = {
        {0, 0, {0, 0}, {1, 512, 32768}},
        {1, 32768, {32768, 32768}, {0, 65536, 16384}},
        {2, 65536, {65536, 65536}, {0, 131072, 32768}},
        {3, 131072, {131072, 131072}, {0, 65536, 262144}},
        {4, 8192, {512, 8192}, {0, 4096, 1024}},
    };
    for (const Row& r : rows) {
        const auto kind = static_cast<SaveType>(r.kind);
        EXPECT_EQ(default_save_size(kind), r.def) << r.kind;
        for (std::uint64_t s : r.valid) EXPECT_TRUE(save_size_valid(kind, s)) << r.kind << " " << s;
        for (std::uint64_t s : r.invalid) EXPECT_FALSE(save_size_valid(kind, s)) << r.kind << " " << s;
    }
    // A kind past the table has a default of 0 but accepts no size, not even 0. Kind 0 differs: it
    // means no chip, and 0 is its valid size.
    EXPECT_EQ(default_save_size(static_cast<SaveType>(5)), 0u);
    EXPECT_FALSE(save_size_valid(static_cast<SaveType>(5), 0));
    EXPECT_STREQ(save_config_source_name(SaveConfigSource::rom_signature), "rom-signature");
    EXPECT_STREQ(save_config_source_name(SaveConfigSource::game_config), "game-config");
    EXPECT_STREQ(save_config_source_name(SaveConfigSource::environment), "environment");
    EXPECT_STREQ(save_config_source_name(static_cast<SaveConfigSource>(3)), "unknown");
}

struct Resolution {
    bool ok;
    SaveConfig config;
    std::string error;
};

// Runs one resolution on freshly marked outputs and returns them with the verdict, so no case sees
// what an earlier one left. A null env stands for a variable that is not set, and a size of 0 asks
// for the kind's default.
Resolution resolve(SaveType detected, std::optional<SaveType> configured, std::uint64_t size, const char* env) {
    Resolution r;
    r.config.type = static_cast<SaveType>(99);  // shows whether a refusal touched it
    r.config.size = 12345;
    r.error = "untouched";
    r.ok = resolve_save_config(detected, configured, size, env, &r.config, &r.error);
    return r;
}

TEST(SaveConfigResolveTest, EnvironmentThenGameConfigThenSignature) {
    // All three sources disagree here, so the result shows which one won. The size of 0 becomes
    // 131072, the default of the kind the environment chose, not that of the configured EEPROM.
    Resolution r = resolve(SaveType::Sram, SaveType::Eeprom, 0, "FLASH1M");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config.type, SaveType::Flash128K);
    EXPECT_EQ(r.config.size, 131072u);
    EXPECT_EQ(r.config.source, SaveConfigSource::environment);
    // Success leaves the error text as it was, so a caller must go by the return value and not by
    // whether the text is empty.
    EXPECT_EQ(r.error, "untouched");

    // 512 is valid for EEPROM but is not its default of 8192, so this shows that the configured
    // size is kept.
    r = resolve(SaveType::Sram, SaveType::Eeprom, 512, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config.type, SaveType::Eeprom);
    EXPECT_EQ(r.config.size, 512u);
    EXPECT_EQ(r.config.source, SaveConfigSource::game_config);

    r = resolve(SaveType::Flash64K, std::nullopt, 0, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config.type, SaveType::Flash64K);
    EXPECT_EQ(r.config.size, 65536u);
    EXPECT_EQ(r.config.source, SaveConfigSource::rom_signature);

    // No signature, nothing configured: no chip at all.
    r = resolve(SaveType::Unknown, std::nullopt, 0, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config.type, SaveType::Unknown);
    EXPECT_EQ(r.config.size, 0u);
    EXPECT_EQ(r.config.source, SaveConfigSource::rom_signature);

    // The configured size applies to whichever source picked the kind.
    r = resolve(SaveType::Eeprom, std::nullopt, 512, nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.config.size, 512u);
}

TEST(SaveConfigResolveTest, RefusalsExplainThemselvesAndLeaveTheRecordAlone) {
    struct Case {
        SaveType detected;
        std::optional<SaveType> configured;
        std::uint64_t size;
        const char* env;
        const char* error;
    };
    // Messages are compared whole, so any change of wording shows here. An unknown name is quoted
    // back exactly as given, line break included, and a size error lists the sizes that would fit.
    // The last row has a kind outside the table: its default is 0, yet even that is refused.
    const Case cases[] = {
        {SaveType::Sram, std::nullopt, 0, "",
         "unknown CORVANTEL_SAVE_TYPE=\"\" (expected sram|eeprom|flash512|flash1m)"},
        // An unknown value is refused even though the configuration names a chip.
        {SaveType::Sram, SaveType::Sram, 0, "Flash 128",
         "unknown CORVANTEL_SAVE_TYPE=\"Flash 128\" (expected sram|eeprom|flash512|flash1m)"},
        {SaveType::Unknown, SaveType::Eeprom, 4096, nullptr,
         "save size 4096 is incompatible with EEPROM (expected 512 or 8192)"},
        {SaveType::Unknown, std::nullopt, 32768, nullptr, "save size 32768 is incompatible with unknown (expected 0)"},
        {SaveType::Unknown, SaveType::Sram, 65536, nullptr,
         "save size 65536 is incompatible with SRAM (expected 32768)"},
        {SaveType::Sram, std::nullopt, 0, "sram\n",
         "unknown CORVANTEL_SAVE_TYPE=\"sram\n\" (expected sram|eeprom|flash512|flash1m)"},
        {SaveType::Unknown, SaveType::Flash64K, 131072, nullptr,
         "save size 131072 is incompatible with Flash 64KB (512 Kbit) (expected 65536)"},
        {SaveType::Unknown, SaveType::Flash128K, 65536, nullptr,
         "save size 65536 is incompatible with Flash 128KB (1 Mbit) (expected 131072)"},
        {SaveType::Unknown, static_cast<SaveType>(9), 0, nullptr, "save size 0 is incompatible with ? (expected 0)"},
    };
    for (const Case& c : cases) {
        const Resolution r = resolve(c.detected, c.configured, c.size, c.env);
        EXPECT_FALSE(r.ok) << c.error;
        EXPECT_EQ(r.error, c.error);
        // The markers set by resolve must still be there: a refusal may not leave a half-filled
        // record behind.
        EXPECT_EQ(r.config.type, static_cast<SaveType>(99));
        EXPECT_EQ(r.config.size, 12345u);
    }
    std::string error;
    // A null record is refused with a message of its own, though the inputs are otherwise valid.
    EXPECT_FALSE(resolve_save_config(SaveType::Sram, std::nullopt, 0, nullptr, nullptr, &error));
    EXPECT_EQ(error, "save configuration output is null");
    SaveConfig out;
    // The error text is optional: size 1 does not fit SRAM, and the refusal must work with nowhere
    // to write the reason.
    EXPECT_FALSE(resolve_save_config(SaveType::Sram, std::nullopt, 1, nullptr, &out, nullptr));
}

}  // namespace

namespace {

// This form takes the kind and size from the session's configuration. The kind counts only while
// save_type_set is nonzero, so the EEPROM stored below is passed over in favour of the detected
// SRAM until the flag is set.
TEST(SaveConfigResolveTest, SessionFormReadsTheConfiguredKindOnlyWhenSet) {
    corvantel::SessionConfig config;
    config.save_type = static_cast<std::uint32_t>(SaveType::Eeprom);
    config.save_type_set = 0;
    SaveConfig out;
    std::string error;
    ASSERT_TRUE(resolve_save_config(SaveType::Sram, config, nullptr, &out, &error)) << error;
    EXPECT_EQ(out.type, SaveType::Sram);
    EXPECT_EQ(out.source, SaveConfigSource::rom_signature);
    config.save_type_set = 1;
    config.save_size = 512;
    ASSERT_TRUE(resolve_save_config(SaveType::Sram, config, nullptr, &out, &error)) << error;
    EXPECT_EQ(out.type, SaveType::Eeprom);
    EXPECT_EQ(out.size, 512u);
    EXPECT_EQ(out.source, SaveConfigSource::game_config);
    // The environment names the same chip as the configuration, yet it is still reported as the
    // source: the field tells who decided, not whether the outcome changed.
    ASSERT_TRUE(resolve_save_config(SaveType::Sram, config, "eeprom", &out, &error)) << error;
    EXPECT_EQ(out.source, SaveConfigSource::environment);
}

// The line shows the chosen kind beside the detected one, so an override can be seen from the log
// alone. It ends in its own line break, and the offset is padded to six uppercase hex digits: 0
// prints as 0x000000.
TEST(SaveConfigResolveTest, StartUpLineNamesSourceKindSizeAndSignature) {
    const SaveConfig config{SaveType::Flash128K, 131072, SaveConfigSource::environment};
    EXPECT_EQ(corvantel::save_config_line(config, SaveType::Sram, "SRAM_V113", 0x0123AC),
              "save_config source=environment type=Flash 128KB (1 Mbit) size=131072 "
              "(detected=SRAM signature=\"SRAM_V113\" @ 0x0123AC)\n");
    const SaveConfig none{SaveType::Eeprom, 8192, SaveConfigSource::game_config};
    EXPECT_EQ(corvantel::save_config_line(none, SaveType::Unknown, "", 0),
              "save_config source=game-config type=EEPROM size=8192 (detected=unknown signature=\"\" @ "
              "0x000000)\n");
}

}  // namespace
