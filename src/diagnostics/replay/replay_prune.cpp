#include "diagnostics/replay/replay_prune.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "platform/env/env_switch.h"
#include "platform/file_io.h"

namespace fs = std::filesystem;

namespace corvantel::debug {
namespace {

// config.ini is a few kilobytes; anything far larger is not read.
constexpr std::uintmax_t kMaxConfigBytes = 1u << 20;

std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::optional<std::int64_t> in_range(const std::string& text, std::int64_t low, std::int64_t high) {
    const std::optional<std::int64_t> v = runtime_env::parse_whole_integer(text.c_str());
    if (!v || *v < low || *v > high) return std::nullopt;
    return v;
}

// The session part of a recording's file name: "<stem>-YYYYmmdd-HHMMSS-<pid>".
std::optional<std::string> session_of(const std::string& name, const std::string& stem) {
    if (name.size() <= stem.size() + 1 || name.compare(0, stem.size(), stem) != 0 || name[stem.size()] != '-')
        return std::nullopt;
    std::size_t at = stem.size() + 1;
    const auto digits = [&](std::size_t n, char after) {
        for (std::size_t i = 0; i < n; ++i, ++at)
            if (at >= name.size() || name[at] < '0' || name[at] > '9') return false;
        return at < name.size() && name[at++] == after;
    };
    if (!digits(8, '-') || !digits(6, '-')) return std::nullopt;
    const std::size_t pid_start = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    if (at == pid_start || at >= name.size() || name[at] != '-') return std::nullopt;
    return name.substr(0, at);
}

struct PastSession {
    fs::file_time_type newest{};
    std::uint64_t bytes = 0;
    std::vector<fs::path> files;
};

}  // namespace

ReplayKeep replay_keep_settings(const std::string& config_ini) {
    ReplayKeep keep;
    std::error_code ec;
    if (!platform::is_regular_file(config_ini) || fs::file_size(config_ini, ec) > kMaxConfigBytes || ec) return keep;
    std::ifstream in(config_ini);
    bool in_section = false;
    std::string raw;
    while (std::getline(in, raw)) {
        const std::string line = trimmed(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            in_section =
                trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)) == "Diagnostics";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!in_section || eq == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, eq));
        const std::string value = trimmed(line.substr(eq + 1));
        if (key == "replay_keep_sessions") {
            keep.sessions = static_cast<std::uint32_t>(in_range(value, 1, 10000).value_or(kReplayKeepSessionsDefault));
        } else if (key == "replay_keep_mib") {
            keep.bytes = static_cast<std::uint64_t>(in_range(value, 1, 1048576).value_or(kReplayKeepMibDefault)) << 20;
        }
    }
    return keep;
}

std::size_t prune_past_recordings(const std::string& directory, const std::string& stem,
                                  const std::string& current_base, const ReplayKeep& keep) {
    const std::string current = fs::path(current_base).filename().string();
    std::map<std::string, PastSession> sessions;
    std::error_code ec;
    fs::directory_iterator it(directory, fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code e;
        if (it->is_symlink(e) || !it->is_regular_file(e)) continue;
        const std::optional<std::string> session = session_of(it->path().filename().string(), stem);
        if (!session || *session == current) continue;
        PastSession& past = sessions[*session];
        past.newest = std::max(past.newest, it->last_write_time(e));
        past.bytes += it->file_size(e);
        past.files.push_back(it->path());
    }
    std::vector<const PastSession*> newest_first;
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
