#pragma once
// The game's TOML file ("game.toml" by default) and its region overlays,
// read with a small line-based subset of TOML into the session configuration.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvantel {

// A game.toml is a few hundred bytes; anything near this is not one.
inline constexpr std::uint64_t kGameConfigFileLimit = 16u << 20;

struct SessionConfig;

// Reads `config.config_path` and, when its [game] default_region is set, the
// overlays config/<region>.toml, config/<short>_<region>.toml and
// config/<short without '_'>_<region>.toml beside it, in that order. A
// missing "game.toml" is allowed; the first failure wins. `error_line`, when
// given, receives the 1-based line of a refused value in the file that failed
// (0 when the failure is not a line's, such as a file that cannot be opened).
bool load_game_config(SessionConfig& config, std::string& error, int* error_line = nullptr);

// Reads one file. `region`, when not null, receives [game] default_region.
// Lines before a refused one stay applied.
bool parse_game_config_file(const std::string& path, SessionConfig& config, std::string* region, std::string& error,
                            int* error_line = nullptr);

// The value of one key as the session reads it (comments outside quotes
// cut, quotes removed, "TBD" empty, the last non-empty line of the key in
// the section wins). False when the file cannot be read or has no such value.
bool read_game_config_value(const std::string& path, std::string_view section, std::string_view key,
                            std::string& value);

// An absolute value is used unchanged; any other is joined to `directory`
// and lexically normalised.
std::string resolve_config_path(const std::string& directory, const std::string& value);

}  // namespace corvantel
