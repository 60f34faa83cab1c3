/*
 * Parses one section of an ini file into settings, and thins out a directory of recordings by
 * whole sessions. Pruning first groups the files by the session part of their names, summing sizes
 * and tracking the latest write time per group. It then walks the groups from newest to oldest and
 * asks for the files of those outside the budget to be removed. The functions share no state, so a
 * caller passes the budget from the settings into the pruning call.
 */
#include "diagnostics/replay/replay_prune.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/replay/replay_writer.h"
#include "platform/env/env_switch.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;

namespace corvantel::debug {
namespace {

// config.ini is a few kilobytes; anything far larger is not read.
constexpr std::uint64_t kMaxConfigBytes = kReplayCopyDefaultLimit;

std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Text that is no whole integer and a number outside the bounds both give nullopt, so a caller
// needs only one value_or for its default.
std::optional<std::int64_t> in_range(const std::string& text, std::int64_t low, std::int64_t high) {
    const std::optional<std::int64_t> v = runtime_env::parse_whole_integer(text.c_str());
    if (!v || *v < low || *v > high) return std::nullopt;
    return v;
}

// The session part of a recording's file name: "<stem>-YYYYmmdd-HHMMSS-<pid>".
std::optional<std::string> session_of(const std::string& name, const std::string& stem) {
    // The size test comes first so that name[stem.size()] exists. The dash test keeps a longer
    // stem out: with stem "rec", "rec2-..." is refused.
    if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '-')
        return std::nullopt;
    std::size_t at = stem.size() + 1;
    // Consumes exactly n digits and the separator after them, leaving `at` on the next field.
    const auto digits = [&](std::size_t n, char after) {
        for (std::size_t i = 0; i < n; ++i, ++at)
            if (at >= name.size() || name[at] < '0' || name[at] > '9') return false;
        return at < name.size() && name[at++] == after;
    };
    if (!digits(8, '-') || !digits(6, '-')) return std::nullopt;
    const std::size_t pid_start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    // A dash must follow the pid but is not part of the result:
    // "rec-20240131-101500-77-000001.replay" gives "rec-20240131-101500-77".
    if (at == pid_start || at >= name.size() || name[at] != '-') return std::nullopt;
    return name.substr(0, at);
}

struct PastSession {
    fs::file_time_type newest{};
    std::uint64_t bytes = 0;
    std::vector<fs::path> files;
};

}  // namespace

DiagnosticsSettings read_diagnostics_settings(const std::string& config_ini, std::string* unread) {
    DiagnosticsSettings settings;
    std::vector<std::uint8_t> bytes;
    platform::ReadReport report;
    if (platform::read_file(config_ini, bytes, kMaxConfigBytes, &report) != platform::ReadStatus::ok) {
        // A missing file is an ordinary case, so it leaves `unread` untouched.
        if (unread && !report.missing) *unread = report.reason;
        return settings;
    }
    bool in_section = false;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a final newline `end` is npos, and substr then takes the rest of the text.
        const std::string line = trimmed(std::string(text.substr(0, end)));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            // Each header sets the flag anew, so another section ends this one. A header without
            // its closing bracket is still matched by the text after "[".
            in_section =
                trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)) == "Diagnostics";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_section || eq == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (key == "replay_capture") {
            settings.capture = value != "0";
        } else if (key == "replay_keep_sessions") {
            settings.keep.sessions =
                static_cast<std::uint32_t>(in_range(value, 1, 10000).value_or(kReplayKeepSessionsDefault));
        } else if (key == "replay_keep_mib") {
            // The value is widened to 64 bits before the shift; the upper bound of 1048576 MiB
            // becomes 2^40 bytes.
            settings.keep.bytes =
                static_cast<std::uint64_t>(in_range(value, 1, 1048576).value_or(kReplayKeepMibDefault)) << 20;
        }
    }
    return settings;
}

ReplayKeep replay_keep_settings(const std::string& config_ini) { return read_diagnostics_settings(config_ini).keep; }

std::size_t prune_past_recordings(const std::string& directory, const std::string& stem,
                                  const std::string& current_base, const ReplayKeep& keep) {
    // Reduced to its file name, the running session's base compares directly with what session_of
    // returns.
    const std::string current = fs::path(current_base).filename().string();
    std::map<std::string, PastSession> sessions;
    std::error_code ec;
    fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e;
        // The link test comes first because is_regular_file follows links and would accept one
        // that points to a regular file.
        if (it->is_symlink(e) || !it->is_regular_file(e)) continue;
        const std::optional<std::string> session = session_of(it->path().filename().string(), stem);
        if (!session || *session == current) continue;
        PastSession& past = sessions[*session];
        past.newest = std::max(past.newest, it->last_write_time(e));
        past.bytes += it->file_size(e);
        past.files.push_back(it->path());
    }
    std::vector<const PastSession*> newest_first;
    // The pointers stay valid because the map is not changed after this point.
    for (const auto& [name, past] : sessions) newest_first.push_back(&past);
    std::sort(newest_first.begin(), newest_first.end(),
              [](const PastSession* a, const PastSession* b) { return a->newest > b->newest; });
    // The newest sessions are kept while they fit; the first that does not
    // goes with every older one.
    std::size_t removed = 0;
    std::uint64_t kept_bytes = 0;
    std::size_t kept = 0;
    bool full = false;
    for (const PastSession* past : newest_first) {
        // The 1 stands for the running session: with keep.sessions = 3, two past ones stay, and
        // with 1 none does. `full` never goes back to false: with a budget of 100 and sizes 60, 50
        // and 10, the 60 stays, the 50 would make 110 and goes, and the 10 goes too although it
        // would fit.
        full = full || kept + 1 >= keep.sessions || kept_bytes + past->bytes > keep.bytes;
        if (!full) {
            ++kept;
            kept_bytes += past->bytes;
            continue;
        }
        for (const fs::path& file : past->files) platform::remove_file(file.string());
        ++removed;
    }
    return removed;
}

}  // namespace corvantel::debug
