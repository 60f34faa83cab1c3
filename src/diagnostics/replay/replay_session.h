#pragma once
// The replay object of one session: a recorder that writes the session's
// input, fingerprints and checkpoints through the background writer, or a
// player that feeds a recording back and checks every frame. The session
// calls it at every frame boundary: record_frame_end, then record_input.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/replay/fingerprint_hash.h"
#include "diagnostics/replay/replay_hooks.h"
#include "diagnostics/replay/replay_writer.h"

namespace corvantel::debug {

inline constexpr std::uint32_t kReplaySegmentFrames = 600;
inline constexpr std::uint32_t kReplayKeptSegments = 360;
inline constexpr std::uint64_t kReplayCheckpointLimit = 16777216;  // a checkpoint stays below
// The longest record line the player reads; a recorded "N" list of every
// native function stays far below it.
inline constexpr std::size_t kReplayMaxLine = 1 << 20;

std::string build_revision();
std::string build_identity();
bool replay_capture_enabled(const std::string& config_ini, bool default_value);
bool probe_writable_directory(const std::string& directory);
// base path + "-%06u.replay".
std::string segment_path(const std::string& base, std::uint32_t segment);
// CORVANTEL_DIAGNOSTICS_HISTORY_MIB as a budget in bytes: 8..4096 MiB, else
// the default.
std::uint64_t replay_history_budget(const char* value);

// The player's record of the recording it reads.
struct ReplayReader {
    ReplayReader() = default;
    ReplayReader(const ReplayReader&) = delete;
    ReplayReader& operator=(const ReplayReader&) = delete;
    ~ReplayReader() { close_files(); }

    enum class Line { text, end, truncated, too_long, error };
    // One line without its "\n" (and "\r"). An empty line is a line: only
    // the end of the file ends the records.
    Line read_line(std::string& out);
    void close_files();

    std::string base_path;
    std::uint32_t segment = 0;
    std::FILE* segment_file = nullptr;
    std::FILE* checkpoint_file = nullptr;
    bool expect_first_checkpoint = true;
    bool resync = true;
    bool checkpoint_pending = false;
    char checkpoint_letter = 'C';
    ReplayBytes checkpoint_bytes;
    std::uint64_t last_checkpoint_frame = 0;
    std::string t_text;
    std::string native_text;
    bool n_seen = false;
    bool o_seen = false;
    std::uint32_t last_checkpoint_segment = 0;
};

class ReplaySession {
public:
    ReplaySession() = default;
    ReplaySession(const ReplaySession&) = delete;
    ReplaySession& operator=(const ReplaySession&) = delete;
    ~ReplaySession();

    // False prints the reason on standard error.
    bool start_capture(const ReplayConfig& config, const ReplayHooks& hooks);
    bool start_replay(const std::string& path, const ReplayConfig& config, const ReplayHooks& hooks);

    bool input_pending() const;
    void record_frame_end();
    void record_input(char driver);
    // Ends a recording or closes a player; safe to call more than once.
    void finish();
    // The player has nothing more to do (ended, failed or stopped at a
    // recording without its end).
    bool done() const { return ended || failed || stopped; }

    ReplayConfig config;
    ReplayHooks hooks;
    std::unique_ptr<ReplayWriter> writer;
    std::unique_ptr<ReplayReader> reader;
    bool capturing = false;
    bool replaying = false;
    bool ended = false;  // the end record was reached with every frame matched
    bool& finished = ended;
    bool failed = false;   // the player reported a failure
    bool stopped = false;  // the recording ends without its end record
    bool segment_open = false;
    bool awaiting_fingerprint = false;
    bool fell_behind = false;
    bool gap_pending = false;
    bool checkpoint_taken = true;
    bool input_handled = false;
    bool skip_next_input = false;
    std::uint64_t frame_at_input = 0;
    std::string base_path;
    std::uint32_t current_segment = 0;
    std::uint32_t oldest_segment = 1;
    std::uint32_t frames_in_segment = 0;
    std::uint64_t gaps = 0;
    std::uint64_t matched_frames = 0;
    std::uint64_t bookkeeping_notes = 0;
    std::uint64_t segment_checkpoint_bytes = 0;
    std::uint64_t kept_checkpoint_bytes = 0;
    std::vector<std::uint64_t> bytes_per_segment;
    std::uint64_t generation_at_input = 0;
    std::uint64_t save_id_at_fingerprint = 0;
    ReplayBytes checkpoint_buffer;
    ReplayBytes save_buffer;

private:
    std::uint64_t frame() const;
    void bookkeeping();
    void capture_input(char driver);
    void capture_frame_end();
    bool begin_segment();
    // Drops the companions that are no regular file of at most their cap, so
    // no segment copies them; the note names each one and why.
    std::string leave_out_unfit_companions();
    bool take_checkpoint(char letter);
    bool drop_oldest_segment();
    void handle_writer_refusal();
    void stop_capture(const char* reason);
    void dump_frame();
    bool write_with_retries(const std::string& line);

    void replay_input(char driver);
    void compare_fingerprint();
    bool open_replay_segment(std::uint32_t segment);
    bool read_checkpoint_record(const std::string& line);
    void fail(const std::string& message);
    void end_matched(bool end_record);
    // A line of the recording, or false after the reason was reported.
    bool next_line(std::string& line, bool& at_end);
    std::vector<DiagnosticRegion> regions_;
    std::vector<ReplayFingerprintSpan> spans_;
    // The player's per-frame work that need not be done again.
    std::vector<std::string_view> fields_;
    FingerprintMemo memo_;
};

// The shutdown's verdict on a replay: 0 when none played or it reached its
// end record with every frame matched, 3 on a failure, 4 (with its line on
// standard error) when it stopped early.
int replay_outcome_code(const ReplaySession& replay);

}  // namespace corvantel::debug
