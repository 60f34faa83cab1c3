// Replay capture set-up: the build's identity texts, the config.ini switch,
// the choice of a writable directory and the start of the recorder.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

#include "diagnostics/replay/fingerprint_hash.h"
#include "diagnostics/replay/replay_prune.h"
#include "diagnostics/replay/replay_session.h"
#include "platform/env/env_switch.h"
#include "platform/file_io.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"
#include "platform/private_files.h"
#include "platform/process_info.h"

#ifndef QUENLO_BUILD_REVISION
// Applies only when the build defines no revision itself, so build_revision() compiles and returns
// a text either way.
#define QUENLO_BUILD_REVISION "0000000000000000000000000000000000000000"
#endif

using quenlo::log::Module;
namespace fs = std::filesystem;

namespace corvantel::debug {
namespace {

std::string hex16(std::uint64_t v) {
    // Sixteen digits and the terminator. The leading zeros are kept, so 0xabc becomes
    // "0000000000000abc" and the text has the same length for every value.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
    return text;
}

}  // namespace

std::string build_revision() { return QUENLO_BUILD_REVISION; }

// Hashes the running executable's own bytes once per process; callers that arrive meanwhile wait
// in call_once. An early return from the lambda still counts as the one call, so a failure leaves
// "unknown" for the rest of the process and is not retried.
std::string build_identity() {
    static std::once_flag once;
    static std::string identity = "unknown";
    std::call_once(once, [] {
        const std::string path = platform::executable_path();
        if (path.empty() || path.size() >= 32768) return;
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        FingerprintHasher h;
        std::vector<char> piece(1048576);
        for (;;) {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const std::streamsize n = in.gcount();
            // The last read is usually short and sets the stream's fail bit although it delivered
            // bytes, so the count decides and not the stream state. A file of 2.5 MiB gives pieces
            // of 1, 1 and 0.5 MiB, then 0.
            if (n <= 0) break;
            h.update(piece.data(), static_cast<std::uint64_t>(n));
        }
        // End of file is the normal way out of the loop; only a real read error discards the
        // digest, which would cover just part of the file.
        if (in.bad()) return;
        identity = hex16(h.digest());
    });
    return identity;
}

bool replay_capture_enabled(const std::string& config_ini, bool default_value) {
    std::string unread;
    const DiagnosticsSettings settings = read_diagnostics_settings(config_ini, &unread);
    if (!unread.empty())
        quenlo::log::message(Module::corvantel_diagnostics, "%s not read: %s\n", config_ini.c_str(), unread.c_str());
    // A value in the file wins; default_value counts only when the settings hold none.
    return settings.capture.value_or(default_value);
}

bool probe_writable_directory(const std::string& directory) {
    std::error_code ec;
    // The error is not looked at, because the probe file below fails anyway if the directory could
    // not be made.
    fs::create_directories(directory, ec);
    const fs::path probe = fs::path(directory) / (".probe-" + std::to_string(platform::process_id()));
    // Made anew, never through a link planted at the name.
    if (platform::write_new_file_synced(probe.string(), "", 0, 0600) != platform::WriteStatus::ok) return false;
    fs::remove(probe, ec);
    return true;
}

// Reads a size in MiB and returns bytes. Text that is null, empty or not a whole number gives the
// default, and so does a number outside 8 to 4096, which is not clamped: "512" gives 536870912,
// "4" gives the default 256 MiB.
std::uint64_t replay_history_budget(const char* value) {
    if (!value || !*value) return kReplayDefaultBudget;
    const std::optional<std::int64_t> mib = runtime_env::parse_whole_integer(value);
    if (!mib || *mib < 8 || *mib > 4096) return kReplayDefaultBudget;
    return static_cast<std::uint64_t>(*mib) * 1048576;
}

// Drops from config.file_copies what cannot be read within its size limit and returns a note for
// the log, such as " (left out: a: reason; b: reason)", or an empty text. A file that is merely
// missing stays in the list.
std::string ReplaySession::leave_out_unfit_companions() {
    std::vector<ReplayCompanion> kept;
    std::string note;
    for (const ReplayCompanion& c : config.file_copies) {
        platform::ReadReport report;
        if (platform::check_readable_file(c.source, c.max_size, &report) == platform::ReadStatus::ok ||
            report.missing) {
            kept.push_back(c);
            continue;
        }
        note += (note.empty() ? " (left out: " : "; ") + c.source + ": " + report.reason;
    }
    config.file_copies = std::move(kept);
    return note.empty() ? note : note + ")";
}

bool ReplaySession::start_capture(const ReplayConfig& new_config, const ReplayHooks& new_hooks) {
    config = new_config;
    hooks = new_hooks;
    // The old writer is destroyed before the new one is created; a plain assignment would have
    // both alive for a moment.
    writer.reset();
    writer = ReplayWriter::create();
    if (!writer) {
        quenlo::log::message(Module::corvantel_diagnostics,
                             "replay capture unavailable on this host (no worker thread)\n");
        return false;
    }
    const std::string stem = config.program_stem.empty() ? "corvantel" : config.program_stem;
    std::string directory =
        config.directory.empty() ? (fs::path("diagnostics") / "replays").string() : config.directory;
    std::string fallback_note;
    if (!probe_writable_directory(directory)) {
        // A fixed name in the shared temporary folder could be planted by
        // another user; the fallback is a fresh folder only we may open.
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        std::string made;
        if (!ec && !temp.empty() && platform::make_private_directory((temp / (stem + "-replays-")).string(), made) &&
            probe_writable_directory(made)) {
            // The note needs the refused directory's name, so it is built before directory is
            // replaced.
            fallback_note = " (" + directory + " is not writable)";
            directory = made;
        } else {
            quenlo::log::message(Module::corvantel_diagnostics,
                                 "replay capture disabled: no writable diagnostics directory\n");
            writer.reset();
            return false;
        }
    }
    std::error_code ec;
    // An absolute path keeps the later segments in one place even if the working directory
    // changes; if it cannot be formed, the directory is used as given.
    const fs::path absolute = fs::absolute(directory, ec);
    char stamp[32] = "session";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // The process id tells apart two sessions started within the same second.
    base_path =
        ((ec ? fs::path(directory) : absolute) / (stem + "-" + stamp + "-" + std::to_string(platform::process_id())))
            .string();
    bytes_per_segment.assign(kReplayKeptSegments, 0);
    fallback_note += leave_out_unfit_companions();
    // Set only once the base path, the segment counters and the list of companions are ready.
    capturing = true;
    if (const std::size_t pruned = prune_past_recordings(directory, stem, base_path, config.keep))
        quenlo::log::message(Module::corvantel_diagnostics,
                             "replay capture: removed %zu past session recording%s (keeping the newest %u sessions "
                             "within %llu MiB; replay_keep_sessions and replay_keep_mib under [Diagnostics])\n",
                             pruned, pruned == 1 ? "" : "s", config.keep.sessions,
                             static_cast<unsigned long long>(config.keep.bytes >> 20));
    quenlo::log::message(Module::corvantel_diagnostics,
                         "replay capture on: recording to %s-*.replay%s; CORVANTEL_DIAGNOSTICS=0, or replay_capture=0 "
                         "under [Diagnostics] in config.ini, turns it off\n",
                         base_path.c_str(), fallback_note.c_str());
    return true;
}

}  // namespace corvantel::debug
