/*
 * Splits settings text into lines and hands each key = value pair to a visitor, or copies the text
 * without chosen sections. Reading and rewriting use the same line splitter and header test, so a
 * section the rewrite drops is one the reader would have matched. File access wraps this: a
 * rewrite reads the old text, passes it to the caller's function and replaces the file with the
 * result.
 */
#include "host/config/ini_file.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/file_io.h"

namespace corvantel {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_line_tail(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// ASCII only, so the result does not depend on the locale and bytes of multi-byte characters stay
// as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The reader's view of one line: limited in length, leading blanks and
// trailing blanks and line ends removed.
std::string_view reader_line(std::string_view line) {
    // The cut comes before the trim, so leading blanks count towards the limit and a key behind
    // 511 blanks is never seen.
    if (line.size() > kSettingsLineLimit) line = line.substr(0, kSettingsLineLimit);
    while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && is_line_tail(line.back())) line.remove_suffix(1);
    return line;
}

template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    // A final "\n" opens no extra line: "a\n" gives one call, while "a\n\nb" gives "a", "" and
    // "b".
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        fn(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::string_view settings_trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string settings_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower(c);
    return out;
}

bool equals_no_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<std::string> settings_section_of(std::string_view line) {
    line = reader_line(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    line.remove_prefix(1);
    // Without "]" the find returns npos and the rest of the line is the name, so "[Video" gives
    // "video". Blanks inside the brackets stay part of the name.
    return settings_lower(line.substr(0, line.find(']')));
}

void for_each_setting(std::string_view text, const SettingsVisitor& visit) {
    std::string section;
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = reader_line(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';') return;
        if (line.front() == '[') {
            // The optional is always set here, because the trimmed line starts with "[". The
            // visitor sees this string as a view, which the next header overwrites, so a visitor
            // that keeps it must copy.
            section = *settings_section_of(line);
            return;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) return;
        std::string_view key = line.substr(0, eq);
        while (!key.empty() && is_blank(key.back())) key.remove_suffix(1);
        std::string_view value = line.substr(eq + 1);
        // Only "#" cuts a value, even between quotes; a ";" counts as a comment only at the start
        // of a line, so "Tab ; x" keeps all its text.
        value = value.substr(0, value.find('#'));
        visit(section, key, settings_trim(value));
    });
}

std::int32_t settings_decimal(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        // Clamping at every digit keeps n from overflowing on long input. The limit is one above
        // INT32_MAX so that -2147483648 can still be reached; "99999999999" stops at 2147483648
        // and the positive check below lowers it to 2147483647.
        if (n > static_cast<long long>(INT32_MAX) + 1) n = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) n = INT32_MAX;
    return static_cast<std::int32_t>(n);
}

double settings_fraction(std::string_view value) {
    const std::string copy(value);  // strtod needs the terminator
    const double v = std::strtod(copy.c_str(), nullptr);
    // Only NaN is replaced. strtod also accepts "inf", so a caller that needs a finite number has
    // to check its range.
    return std::isnan(v) ? 0.0 : v;
}

std::string settings_text_without(std::string_view old_text, std::initializer_list<std::string_view> sections) {
    // These views point into old_text, which must stay alive until the output is built.
    std::vector<std::string_view> kept;
    bool dropping = false;
    for_each_line(old_text, [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Each header decides anew, so a repeated section is dropped every time and comments
        // inside it go with it. Lines before the first header are kept. The line limit affects
        // only this test; a kept line is copied at full length.
        if (const auto section = settings_section_of(line)) {
            dropping = false;
            for (const std::string_view name : sections) dropping = dropping || *section == name;
            if (dropping) return;
        }
        if (!dropping) kept.push_back(line);
    });
    while (!kept.empty() && settings_trim(kept.back()).empty()) kept.pop_back();

    std::string out;
    for (const std::string_view line : kept) {
        out.append(line);
        out.push_back('\n');
    }
    if (!kept.empty()) out.push_back('\n');
    return out;
}

std::optional<std::string> read_settings_file(const std::string& path, bool* missing, std::string* reason) {
    if (missing != nullptr) *missing = false;
    if (reason != nullptr) reason->clear();
    std::vector<std::uint8_t> bytes;
    platform::ReadReport report;
    if (platform::read_file(path, bytes, kSettingsFileLimit, &report) != platform::ReadStatus::ok) {
        if (missing != nullptr) *missing = report.missing;
        if (reason != nullptr && !report.missing) *reason = report.reason;
        return std::nullopt;
    }
    return std::string(bytes.begin(), bytes.end());
}

bool rewrite_settings_file(const std::string& path, const SettingsRewrite& rewrite, const FileReplaceOps& ops) {
    bool missing = false;
    const std::optional<std::string> old_text = read_settings_file(path, &missing);
    // Stopping before the callback matters: an unreadable file would otherwise look like an empty
    // one and be replaced, losing its contents.
    if (!old_text && !missing) return false;
    const std::string text = rewrite(old_text.value_or(std::string()));
    return write_file_replacing(path, text.data(), text.size(), ops).status == ReplacingWriteStatus::ok;
}

}  // namespace corvantel
