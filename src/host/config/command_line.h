#pragma once
// The session's command line: a pre-scan that finds the game's TOML file
// before anything is read, and the parser that applies every option over
// what the TOML file set.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvantel {

struct SessionConfig;

struct CliValueFlag {
    std::uint64_t length;
    const char* name;
};

// Every option that takes a value, so that neither scan mistakes a value for
// an option or for the TOML path.
inline constexpr std::array<CliValueFlag, 28> kCliValueFlags = {{
    {8, "--config"},
    {6, "--bios"},
    {5, "--rom"},
    {11, "--bios-sha1"},
    {10, "--rom-sha1"},
    {11, "--rom-crc32"},
    {7, "--steps"},
    {8, "--frames"},
    {7, "--scale"},
    {5, "--tcp"},
    {13, "--tcp-observe"},
    {10, "--dump-bmp"},
    {10, "--dump-png"},
    {12, "--load-state"},
    {12, "--dump-state"},
    {12, "--view-width"},
    {12, "--widescreen"},
    {6, "--save"},
    {11, "--save-path"},
    {18, "--gyro-sensitivity"},
    {14, "--sharp-filter"},
    {15, "--linear-filter"},
    {15, "--affine-filter"},
    {21, "--internal-resolution"},
    {8, "--screen"},
    {8, "--volume"},
    {19, "--replay-diagnostic"},
    {11, "--state-dir"},
}};

// Exact match: the length first, then the bytes.
bool is_cli_value_flag(std::string_view argument);

// Sets `config_path` from "--config" with its value or from a bare argument
// not beginning with '-' (the last one wins); values of value options are
// skipped unread.
void prescan_config_path(int argc, const char* const* argv, SessionConfig& config);

// The parser's walk over the arguments; `fetch_option_value` takes the value
// that follows the current option.
class CommandLineCursor {
public:
    CommandLineCursor(int argc, const char* const* argv, std::string* error)
        : argc_(argc), argv_(argv), error_(error) {}

    // The argument after the current one, whatever it looks like, with the
    // index moved onto it; null with "missing value for <name>" at the end,
    // or with the internal message for a name the table does not hold.
    const char* fetch_option_value(std::string_view name);

    int index() const { return index_; }
    void set_index(int index) { index_ = index; }
    void fail(std::string message) const;

private:
    int argc_;
    const char* const* argv_;
    std::string* error_;
    int index_ = 1;
};

// Every option name the parser takes, "--fullscreen=" for its prefix form.
std::vector<std::string> command_line_option_names();

// The usage text of --help: a line for every option.
std::string command_line_help();

// Applies argv[1..] left to right. False at the first refused argument with
// its message in `error` (when given); nothing is printed here.
bool parse_command_line(int argc, const char* const* argv, SessionConfig& config, std::string* error);

}  // namespace corvantel
