/*
 * Decides the type and size of the battery save and checks that they fit together. A single table
 * holds the names, sizes and error texts, and the parser, the size lookups and the resolver read
 * it. The resolver takes the type from the first source present and the size from the
 * configuration or the type's default, and fills the output only after the pair passes the check.
 * The session overload merely unpacks its configuration for the general one.
 */
#include "host/savetype/save_config.h"

#include <array>
#include <cctype>
#include <cstdio>

#include "host/config/session_config.h"

namespace corvantel {
namespace {

struct SaveKindRow {
    gba::SaveType type;
    const char* name;        // lower-case name accepted by parse_save_type_name
    std::uint64_t size;      // default size
    std::uint64_t alt_size;  // second accepted size (0 = none)
    const char* expected;    // accepted sizes as the refusal names them
};

// find_kind uses the enum value as the row index, so the rows must stay in the numeric order of
// gba::SaveType.
constexpr std::array<SaveKindRow, 5> kKinds{{
    {gba::SaveType::Unknown, nullptr, 0, 0, "0"},
    {gba::SaveType::Sram, "sram", 32768, 0, "32768"},
    {gba::SaveType::Flash64K, "flash512", 65536, 0, "65536"},
    {gba::SaveType::Flash128K, "flash1m", 131072, 0, "131072"},
    {gba::SaveType::Eeprom, "eeprom", 8192, 512, "512 or 8192"},
}};

const SaveKindRow* find_kind(gba::SaveType type) {
    const auto index = static_cast<std::uint32_t>(type);
    return index < kKinds.size() ? &kKinds[index] : nullptr;
}

}  // namespace

bool parse_save_type_name(std::string_view text, gba::SaveType* out) {
    if (out == nullptr) return false;
    std::string lower(text);
    // std::tolower is undefined for negative values other than EOF, so a char that may be negative
    // has to pass through unsigned char first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const SaveKindRow& row : kKinds) {
        // The Unknown row has no name and so cannot be chosen by text.
        if (row.name != nullptr && lower == row.name) {
            *out = row.type;
            return true;
        }
    }
    return false;
}

std::uint64_t default_save_size(gba::SaveType type) {
    const SaveKindRow* row = find_kind(type);
    return row ? row->size : 0;
}

bool save_size_valid(gba::SaveType type, std::uint64_t size) {
    const SaveKindRow* row = find_kind(type);
    if (row == nullptr) return false;
    // Without the zero test, a size of 0 would match the unused second slot of SRAM and both flash
    // types.
    return size == row->size || (row->alt_size != 0 && size == row->alt_size);
}

const char* save_config_source_name(SaveConfigSource source) {
    switch (source) {
        case SaveConfigSource::rom_signature: return "rom-signature";
        case SaveConfigSource::game_config: return "game-config";
        case SaveConfigSource::environment: return "environment";
    }
    return "unknown";
}

bool resolve_save_config(gba::SaveType detected, std::optional<gba::SaveType> configured, std::uint64_t configured_size,
                         const char* environment, SaveConfig* out, std::string* error) {
    auto fail = [error](std::string reason) {
        if (error) *error = std::move(reason);
        return false;
    };
    if (out == nullptr) return fail("save configuration output is null");

    SaveConfig chosen;
    if (environment != nullptr) {
        // A value that names no chip is refused rather than ignored, so a typo
        // cannot silently fall back to another source.
        if (!parse_save_type_name(environment, &chosen.type)) {
            return fail(std::string("unknown CORVANTEL_SAVE_TYPE=\"") + environment +
                        "\" (expected sram|eeprom|flash512|flash1m)");
        }
        chosen.source = SaveConfigSource::environment;
    } else if (configured.has_value()) {
        chosen.type = *configured;
        chosen.source = SaveConfigSource::game_config;
    } else {
        chosen.type = detected;
        chosen.source = SaveConfigSource::rom_signature;
    }

    // A configured size also applies when the environment chose the type: 131072 from the
    // configuration with "sram" from the environment fails the check, as SRAM accepts only 32768.
    chosen.size = configured_size != 0 ? configured_size : default_save_size(chosen.type);
    if (!save_size_valid(chosen.type, chosen.size)) {
        // A type outside the table has no row and is reported with an expected size of 0.
        const SaveKindRow* row = find_kind(chosen.type);
        return fail("save size " + std::to_string(chosen.size) + " is incompatible with " +
                    gba::save_type_name(chosen.type) + " (expected " + (row ? row->expected : "0") + ")");
    }
    *out = chosen;
    return true;
}

bool resolve_save_config(gba::SaveType detected, const SessionConfig& config, const char* environment, SaveConfig* out,
                         std::string* error) {
    std::optional<gba::SaveType> configured;
    // Left empty when the flag is unset, so the detected type can still be used.
    if (config.save_type_set) configured = static_cast<gba::SaveType>(config.save_type);
    return resolve_save_config(detected, configured, config.save_size, environment, out, error);
}

std::string save_config_line(const SaveConfig& config, gba::SaveType detected, const std::string& signature,
                             std::uint32_t signature_offset) {
    constexpr const char* kFormat = "save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n";
    auto format = [&](char* buffer, std::size_t size) {
        return std::snprintf(buffer, size, kFormat, save_config_source_name(config.source),
                             gba::save_type_name(config.type), static_cast<std::size_t>(config.size),
                             gba::save_type_name(detected), signature.c_str(), signature_offset);
    };
    // The first pass, with no buffer, only measures. The string then gets one extra byte for the
    // terminator that snprintf writes, and the resize cuts it off again.
    const int length = format(nullptr, 0);
    if (length <= 0) return {};
    std::string line(static_cast<std::size_t>(length) + 1, '\0');
    format(line.data(), line.size());
    line.resize(static_cast<std::size_t>(length));
    return line;
}

}  // namespace corvantel
