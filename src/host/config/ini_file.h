#pragma once
// The line rules of the program's two settings files, config.ini and
// keybinds.ini, shared by every reader and writer of them: section names
// without case, key = value lines, "#" and ";" comments, 511-byte lines, a
// 16 MiB cap and the atomic rewrite.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/file_replace/file_replace.h"

namespace corvantel {

// Longest line the readers look at; the rest of a longer line is ignored
// (it never starts a line of its own).
inline constexpr std::size_t kSettingsLineLimit = 511;
// Larger files are treated as unreadable: defaults for the readers, and the
// rewrite leaves such a file alone rather than cut it.
inline constexpr std::uint64_t kSettingsFileLimit = 16u * 1024u * 1024u;

// The section a line opens: its text after "[" up to "]" (or the line end),
// lower-cased, after the reader's trim of the line. Empty optional when the
// line is no section header. The rewrite drops sections by this same test.
std::optional<std::string> settings_section_of(std::string_view line);

// Visits every key = value line of the text: section (lower case, "" before
// the first header), key (case kept, trailing blanks removed) and value
// (leading blanks skipped, cut at its first "#", trailing blanks removed).
using SettingsVisitor = std::function<void(std::string_view section, std::string_view key, std::string_view value)>;
void for_each_setting(std::string_view text, const SettingsVisitor& visit);

// Decimal numbers as C's atoi/atof read them (leading blanks, sign, digits;
// the rest ignored), 0 for no number. The integer saturates at 32 bits; a
// fraction that is not a number is 0.
std::int32_t settings_decimal(std::string_view value);
double settings_fraction(std::string_view value);

bool equals_no_case(std::string_view a, std::string_view b);
std::string settings_lower(std::string_view text);
std::string_view settings_trim(std::string_view text);

// Every line of `old_text` outside the named sections (lower-case names,
// matched as the reader matches headers) in its order, each ended by "\n",
// then one blank line when anything was kept. Trailing carriage returns are
// removed; blank lines that ended the kept text are not kept, so a writer
// that appends its sections after this gives the same file when it saves
// again.
std::string settings_text_without(std::string_view old_text, std::initializer_list<std::string_view> sections);

// Reads a settings file whole; empty optional when it is missing, not a
// regular file, unreadable or larger than kSettingsFileLimit. `missing` (when
// given) tells the first case apart; `reason` (when given) says why a file
// that is there was not read.
std::optional<std::string> read_settings_file(const std::string& path, bool* missing = nullptr,
                                              std::string* reason = nullptr);

// Rewrites the settings file at `path` with rewrite(old text; empty for a
// missing file) through the atomic replacement, so a crash or a full disk
// leaves the old file whole. A file that exists but cannot be read (or is
// too large) is left alone. False when nothing was written.
using SettingsRewrite = std::function<std::string(std::string_view old_text)>;
bool rewrite_settings_file(const std::string& path, const SettingsRewrite& rewrite, const FileReplaceOps& ops);

}  // namespace corvantel
