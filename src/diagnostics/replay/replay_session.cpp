// The recorder side of the replay session and the frame-boundary calls that
// both sides share. Every file operation is a record for the writer's disk
// thread; nothing here waits for the disk during a frame.
#include "diagnostics/replay/replay_session.h"
#include "platform/folder_write.h"

#include <cinttypes>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "platform/log/messages.h"
#include "platform/timing.h"

using quenlo::log::Module;

namespace corvantel::debug {

std::string segment_path(const std::string& base, std::uint32_t segment) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%06u.replay", segment);
    return base + suffix;
}

// After an explicit finish the writer is already gone, so this second call writes no further end
// record.
ReplaySession::~ReplaySession() { finish(); }

std::uint64_t ReplaySession::frame() const { return hooks.frame_counter ? hooks.frame_counter() : 0; }

// True from the moment an input was handled until the frame counter moves on.
bool ReplaySession::input_pending() const {
    return (capturing || replaying) && input_handled && frame() == frame_at_input;
}

void ReplaySession::bookkeeping() {
    input_handled = true;
    frame_at_input = frame();
}

// Lets each frame through once. If the counter has not moved since the last handled input, this
// boundary repeats the same frame: nothing is recorded or compared, and skip_next_input makes the
// record_input that follows do nothing either. That is why the two calls must come in this order.
void ReplaySession::record_frame_end() {
    if (!capturing && !replaying) return;
    if (input_handled && frame() == frame_at_input) {
        skip_next_input = true;
        return;
    }
    skip_next_input = false;
    dump_frame();
    if (replaying) {
        compare_fingerprint();
        return;
    }
    capture_frame_end();
}

void ReplaySession::record_input(char driver) {
    if (!capturing && !replaying) return;
    if (skip_next_input) {
        skip_next_input = false;
        return;
    }
    if (replaying) {
        replay_input(driver);
        bookkeeping();
        return;
    }
    capture_input(driver);
    bookkeeping();
}

void ReplaySession::capture_input(char driver) {
    if (!writer) return;
    const ReplayWriterState state = writer->state();
    // These two states end the capture, unlike fell_behind, which is waited out below.
    if (state == ReplayWriterState::invalid || state == ReplayWriterState::write_failed) {
        stop_capture(writer->error_text());
        return;
    }
    const std::uint64_t f = frame();
    const std::uint64_t generation = hooks.load_generation();
    // While behind, inputs are dropped until the queue could take a checkpoint of the largest
    // size. The "G" line has to be accepted before recording resumes, and gap_pending stays set
    // until it is.
    if (fell_behind) {
        if (writer->free_bytes() < kReplayCheckpointLimit) return;
        if (gap_pending) {
            if (!writer->write_line("G\n")) return;
            gap_pending = false;
        }
        fell_behind = false;
    }
    const std::uint64_t room = std::min(config.checkpoint_budget, kReplayCheckpointLimit);
    std::string additions;
    const auto ask_additions = [&] {
        if (hooks.native_set_additions) additions = hooks.native_set_additions();
    };
    // There are three ways on. With the same load generation and fewer than 600 frames, the input
    // simply joins the open segment. After a load, an "R" checkpoint goes into the same segment if
    // it fits in `room`. Otherwise a new segment starts with its own checkpoint. The fit is
    // estimated from the previous checkpoint, still in checkpoint_buffer: with 16 MiB of room and
    // 5 MiB checkpoints, a segment holding 10 MiB takes another, while one holding 15 MiB does
    // not.
    if (segment_open && generation == generation_at_input && frames_in_segment < kReplaySegmentFrames) {
        ask_additions();
    } else if (segment_open && generation != generation_at_input && frames_in_segment < kReplaySegmentFrames &&
               room >= checkpoint_buffer.size() + segment_checkpoint_bytes) {
        ask_additions();
        if (!take_checkpoint('R')) return;
    } else {
        ask_additions();
        additions.clear();  // the "N" list below holds them
        // Chosen before begin_segment runs, since that changes segment_open. After a gap no
        // segment is open, so the letter is "C" even if a load happened meanwhile.
        const char letter = segment_open && generation != generation_at_input ? 'R' : 'C';
        if (!begin_segment() || !take_checkpoint(letter)) return;
        if (hooks.native_set_text && !writer->write_line("N " + hooks.native_set_text() + "\n")) {
            handle_writer_refusal();
            return;
        }
    }
    if (!additions.empty() && !writer->write_line("O " + additions + "\n")) {
        handle_writer_refusal();
        return;
    }
    generation_at_input = generation;
    DiagnosticFrameInput in;
    hooks.capture_frame_input(in);
    char line[192];
    std::snprintf(line, sizeof line, "I %" PRIu64 " %04x %d %d %" PRId64 " %u %u %u %u %u %u %c\n", f,
                  unsigned{in.keys}, in.gyro, in.light, in.rtc_seconds, unsigned{in.width}, unsigned{in.height},
                  unsigned{in.left}, unsigned{in.right}, unsigned{in.top}, unsigned{in.bottom}, driver);
    // Only an accepted input line earns a closing record, which keeps the two paired.
    if (writer->write_line(line)) awaiting_fingerprint = true;
    else handle_writer_refusal();
}

// Closes the frame whose input was accepted, with a fingerprint or an "X" line. The flag is
// cleared before any other exit, so one input gets at most one closing record.
void ReplaySession::capture_frame_end() {
    if (!awaiting_fingerprint) return;
    awaiting_fingerprint = false;
    if (!capturing || !segment_open) return;
    // A load during the frame replaced the machine state, so no fingerprint is taken.
    // generation_at_input keeps its old value, which makes the next capture_input take a
    // checkpoint.
    if (hooks.load_generation() != generation_at_input) {
        if (writer->write_line("X " + std::to_string(frame()) + "\n")) ++frames_in_segment;
        else handle_writer_refusal();
        return;
    }
    regions_.clear();
    hooks.diagnostic_regions(regions_);
    spans_.clear();
    // One region slot is held back for the save memory span added below.
    for (std::size_t i = 0; i < regions_.size() && i < kReplayMaxRegions - 1; ++i)
        spans_.push_back({regions_[i].data, regions_[i].size, false});
    const std::uint64_t save_id = hooks.save_memory_id();
    // Save memory is copied only after a checkpoint or when its id changed; otherwise an empty
    // span with the flag set takes its place.
    if (checkpoint_taken || save_id != save_id_at_fingerprint) {
        hooks.save_memory_snapshot(save_buffer);
        spans_.push_back({save_buffer.data(), save_buffer.size(), false});
    } else {
        spans_.push_back({nullptr, 0, true});
    }
    if (writer->write_fingerprint(frame(), spans_.data(), static_cast<std::uint32_t>(spans_.size()))) {
        ++frames_in_segment;
        // Updated only once the fingerprint is accepted, so a refused one does not count as having
        // covered the save memory.
        save_id_at_fingerprint = save_id;
        checkpoint_taken = false;
    } else {
        handle_writer_refusal();
    }
}

bool ReplaySession::take_checkpoint(char letter) {
    std::string error;
    if (!hooks.serialize_checkpoint(checkpoint_buffer, error)) {
        stop_capture(("cannot serialize machine checkpoint: " + error).c_str());
        return false;
    }
    // The player refuses an empty checkpoint, so none is ever written.
    if (checkpoint_buffer.empty()) {
        stop_capture("cannot serialize machine checkpoint: the machine gave no bytes");
        return false;
    }
    const std::uint64_t size = checkpoint_buffer.size();
    if (size >= kReplayCheckpointLimit) {
        stop_capture("machine checkpoint exceeds the replay queue");
        return false;
    }
    // Makes room by dropping whole old segments, but never the one being written. With a budget of
    // 64 MiB, 62 kept and 3 to add, 65 is too much; dropping a segment that held 3 leaves 59 + 3 =
    // 62, which fits.
    while (oldest_segment < current_segment && kept_checkpoint_bytes + size > config.checkpoint_budget)
        if (!drop_oldest_segment()) return false;
    if (!writer->write_checkpoint(checkpoint_buffer.data(), size, letter)) {
        handle_writer_refusal();
        return false;
    }
    // The "T" line follows every accepted checkpoint, with empty text when there is no hook.
    const std::string clock = hooks.host_bookkeeping_text ? hooks.host_bookkeeping_text() : std::string();
    if (!writer->write_line("T " + clock + "\n")) {
        handle_writer_refusal();
        return false;
    }
    segment_checkpoint_bytes += size;
    kept_checkpoint_bytes += size;
    // A ring indexed by segment number. begin_segment keeps at most 360 segments alive, so no two
    // share a slot: segment 361 reuses slot 1 only after segment 1 was dropped and its count
    // zeroed.
    bytes_per_segment[current_segment % kReplayKeptSegments] += size;
    checkpoint_taken = true;
    return true;
}

bool ReplaySession::begin_segment() {
    if (segment_open) {
        if (!writer->close_segment()) {
            handle_writer_refusal();
            return false;
        }
        segment_open = false;
    }
    // The number advances before the open is tried, so a refused open uses it up and a later
    // attempt takes the next one.
    ++current_segment;
    while (current_segment - oldest_segment > kReplayKeptSegments - 1)
        if (!drop_oldest_segment()) return false;
    segment_checkpoint_bytes = 0;
    const std::string path = segment_path(base_path, current_segment);
    const auto known = [](const std::string& s) { return s.empty() ? std::string("unknown") : s; };
    const std::string header = "CORVANTEL-REPLAY 1\nBUILD " + known(config.build_revision) + " " +
                               known(config.build_identity) + " " + known(config.title) + "\nROM " +
                               known(config.rom_sha1) + "\nSEGMENT " + std::to_string(current_segment) + " " +
                               std::to_string(static_cast<long long>(std::time(nullptr))) + "\n";
    ReplayFileCopies copies;
    // Companion names are the segment path plus a suffix; drop_oldest_segment builds the same
    // names to delete them, so the two must stay in step.
    for (const ReplayCompanion& c : config.file_copies) copies.push_back({c.source, path + c.suffix, c.max_size});
    ReplayPathPairs texts;
    for (const auto& [contents, suffix] : config.text_files) texts.emplace_back(contents, path + suffix);
    if (!writer->open_segment(path, header, copies, texts)) {
        handle_writer_refusal();
        return false;
    }
    segment_open = true;
    frames_in_segment = 0;
    if (current_segment == 1)
        quenlo::log::message(Module::corvantel_diagnostics,
                             "recording %s (background writer; up to one hour, %zu MiB checkpoint budget; attach "
                             "every file of this session; CORVANTEL_DIAGNOSTICS=0 opts out)\n",
                             path.c_str(), static_cast<std::size_t>(config.checkpoint_budget / 1048576));
    return true;
}

bool ReplaySession::drop_oldest_segment() {
    const std::string path = segment_path(base_path, oldest_segment);
    std::vector<std::string> files{path, path + ".state"};
    for (const ReplayCompanion& copy : config.file_copies) files.push_back(path + copy.suffix);
    for (const auto& text : config.text_files) files.push_back(path + text.second);
    // The counters below change only after every deletion was accepted. If one is refused midway,
    // the segment still counts as the oldest and its whole list is requested again later.
    for (const std::string& file : files) {
        if (!writer->delete_file(file)) {
            handle_writer_refusal();
            return false;
        }
    }
    std::uint64_t& kept = bytes_per_segment[oldest_segment % kReplayKeptSegments];
    kept_checkpoint_bytes -= kept;
    kept = 0;
    ++oldest_segment;
    return true;
}

// Sorts a refused write into two outcomes: a full queue opens a gap that capture_input later
// recovers from, and anything else ends the capture.
void ReplaySession::handle_writer_refusal() {
    if (writer && writer->state() == ReplayWriterState::fell_behind) {
        ++gaps;
        // True only for powers of two, so gaps 1, 2, 4 and 8 are logged and gap 6 (6 & 5 = 4) is
        // not. This keeps a slow disk from flooding the log.
        if ((gaps & (gaps - 1)) == 0)
            quenlo::log::message(Module::corvantel_diagnostics,
                                 "storage fell behind at frame %llu; replay resumes with a new checkpoint "
                                 "(gaps=%llu)\n",
                                 static_cast<unsigned long long>(frame()), static_cast<unsigned long long>(gaps));
        fell_behind = true;
        // A "G" line is owed only if a segment was cut off; one already owed stays owed. Clearing
        // segment_open then forces a new segment with a fresh checkpoint.
        gap_pending = gap_pending || segment_open;
        segment_open = false;
        awaiting_fingerprint = false;
        return;
    }
    if (!writer) {
        stop_capture("no writer");
        return;
    }
    const char* text = writer->error_text();
    stop_capture(text ? text : "unknown error");
}

void ReplaySession::stop_capture(const char* reason) {
    // Makes repeated calls harmless: the reason is logged and the capture_stopped hook called once
    // per capture.
    if (!capturing) return;
    quenlo::log::message(Module::corvantel_diagnostics, "replay capture stopped: %s\n",
                         reason && *reason ? reason : "unknown error");
    capturing = false;
    segment_open = false;
    awaiting_fingerprint = false;
    if (writer) writer->close_segment();
    if (hooks.capture_stopped) hooks.capture_stopped();
}

// Waits up to 500 times 10 ms, about five seconds, for the queue to drain. Only finish uses it,
// since such a wait would stall a running frame. A state other than fell_behind will not improve
// by waiting, so it gives up at once.
bool ReplaySession::write_with_retries(const std::string& line) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (writer->write_line(line)) return true;
        if (writer->state() != ReplayWriterState::fell_behind) return false;
        platform::sleep_for_ns(10000000);
    }
    return false;
}

void ReplaySession::finish() {
    if (writer) {
        // With no segment ever begun there is no file to take an end record.
        bool end = capturing && current_segment != 0;
        if (end && gap_pending) {
            gap_pending = false;
            // The gap must be on record before the end. If "G" cannot be written, "E" is left out
            // as well, so the recording does not look complete.
            end = write_with_retries("G\n");
        }
        if (end) write_with_retries("E " + std::to_string(frame()) + "\n");
        awaiting_fingerprint = false;
        if (segment_open) writer->close_segment();
        segment_open = false;
        const char* error = writer->finish();
        if (error && capturing) {
            quenlo::log::message(Module::corvantel_diagnostics, "replay capture incomplete: %s\n", error);
        } else if (!error && capturing && current_segment != 0) {
            quenlo::log::message(Module::corvantel_diagnostics,
                                 "replay saved: %s-*.replay (segments %u..%u, gaps=%llu)\n", base_path.c_str(),
                                 oldest_segment, current_segment, static_cast<unsigned long long>(gaps));
        }
        // The error text was used above, before the writer that gave it is destroyed. `capturing`
        // is likewise cleared only after the messages that depend on it.
        writer.reset();
    }
    capturing = false;
    if (reader) reader->close_files();
}

void ReplaySession::dump_frame() {
    static std::once_flag once;
    // first > last is an empty range, so no frame is dumped unless the variable parses. "100-120"
    // dumps both ends and all between. The statics are shared by all sessions and set once per
    // process.
    static unsigned long long first = 1;
    static unsigned long long last = 0;
    std::call_once(once, [] {
        const char* range = std::getenv("CORVANTEL_DIAGNOSTICS_DUMP_FRAMES");
        unsigned long long a = 0;
        unsigned long long b = 0;
        if (range && std::sscanf(range, "%llu-%llu", &a, &b) == 2) {
            first = a;
            last = b;
        }
    });
    const std::uint64_t f = frame();
    if (f < first || f > last || base_path.empty() || !hooks.serialize_checkpoint) return;
    // A buffer of its own, because capture_input uses the size of checkpoint_buffer as its
    // estimate for the next checkpoint.
    ReplayBytes bytes;
    std::string error;
    if (!hooks.serialize_checkpoint(bytes, error)) return;
    // Recording and replay use different suffixes, so dumps of the same frame can lie side by side
    // for comparison.
    const std::string path =
        base_path + "-frame-" + std::to_string(f) + (replaying ? ".replay.state" : ".record.state");
    platform::write_made_file(path, bytes.data(), bytes.size());
}

int replay_outcome_code(const ReplaySession& replay) {
    if (!replay.replaying) return 0;
    // Failure is tested before the end, so a replay with both flags set still reports 3.
    if (replay.failed) return 3;
    if (replay.ended) return 0;
    quenlo::log::message(Module::corvantel_diagnostics, "replay stopped early after %llu matched frames\n",
                         static_cast<unsigned long long>(replay.matched_frames));
    return 4;
}

}  // namespace corvantel::debug
