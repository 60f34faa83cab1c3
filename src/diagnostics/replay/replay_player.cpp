// The player side of the replay session: reads a recording segment by
// segment, loads its checkpoints, feeds its input back and compares every
// fingerprint. A recording is outside input: every number is read whole,
// a checkpoint's size is checked against its file before anything is
// allocated, and only an end record proves that the recording is complete.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "diagnostics/replay/fingerprint_hash.h"
#include "diagnostics/replay/replay_session.h"
#include "platform/file_io.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"

using quenlo::log::Module;
namespace fs = std::filesystem;

namespace corvantel::debug {
namespace {

// The machine as it stood at the first divergence, in the diagnostics folder.
constexpr char kDivergenceFile[] = "replay-divergence.state";

// The fields between single blanks (two blanks make an empty field), as
// views into text; `out` keeps its room from frame to frame.
void split_spaces(std::string_view text, std::vector<std::string_view>& out) {
    out.clear();
    for (;;) {
        const std::size_t next = text.find(' ');
        // With no further blank, next is npos and substr takes the whole rest, so the last field
        // is stored before the return. Empty text gives one empty field, which means f[0] exists
        // for every caller.
        out.push_back(text.substr(0, next));
        if (next == std::string_view::npos) return;
        text.remove_prefix(next + 1);
    }
}

// Digits only, at least one, and a value that fits 64 bits.
bool parse_unsigned(std::string_view s, std::uint64_t& v, int base = 10) {
    if (s.empty()) return false;
    std::uint64_t value = 0;
    for (const char c : s) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // Tested before multiplying, since the product itself could wrap. In base 10,
        // 1844674407370955161 may still take the digit 5, which gives UINT64_MAX, but not the
        // digit 6, for which the limit is 1844674407370955160.
        if (value > (UINT64_MAX - digit) / static_cast<unsigned>(base)) return false;
        value = value * static_cast<unsigned>(base) + digit;
    }
    // Written only on success; a refused text leaves the caller's value as it was.
    v = value;
    return true;
}

// One leading minus is allowed and no plus. A lone "-" fails because parse_unsigned refuses the
// empty rest.
bool parse_signed(std::string_view s, std::int64_t& v) {
    const bool negative = !s.empty() && s[0] == '-';
    std::uint64_t magnitude = 0;
    if (!parse_unsigned(negative ? s.substr(1) : s, magnitude)) return false;
    // The negative side reaches one further than the positive. INT64_MIN must be accepted, as it
    // is the rtc_seconds value for "no clock".
    if (magnitude > (negative ? 0x8000000000000000ull : static_cast<std::uint64_t>(INT64_MAX))) return false;
    // The subtraction is done unsigned, where wrapping is defined: 5 becomes 2^64 - 5 and converts
    // to -5. Negating a signed value could not produce INT64_MIN.
    v = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

const char* driver_name(char letter) { return letter == 'h' ? "present hook" : "runner loop"; }

// Takes an "I" record of exactly 13 fields: the letter, frame, keys in hexadecimal, gyro, light,
// clock, six view numbers and the driver letter. `in` is filled only after every check has passed,
// while frame and driver may already be written when the record is refused.
bool parse_input(const std::string& line, std::uint64_t& frame, DiagnosticFrameInput& in, char& driver) {
    // Kept between calls for its room alone. Its views point into line, so they mean nothing once
    // the caller changes that string.
    static thread_local std::vector<std::string_view> f;
    split_spaces(line, f);
    if (f.size() != 13 || f[0] != "I" || f[12].size() != 1) return false;
    std::uint64_t keys = 0;
    std::int64_t gyro = 0;
    std::int64_t light = 0;
    std::int64_t clock = 0;
    std::uint64_t view[6] = {};
    if (!parse_unsigned(f[1], frame) || !parse_unsigned(f[2], keys, 16) || !parse_signed(f[3], gyro) ||
        !parse_signed(f[4], light) || !parse_signed(f[5], clock))
        return false;
    // The limit of 65535 lets the casts to 16 bits below keep the full value.
    for (int i = 0; i < 6; ++i)
        if (!parse_unsigned(f[6 + static_cast<std::size_t>(i)], view[i]) || view[i] > 65535) return false;
    driver = f[12][0];
    if (driver != 'h' && driver != 'l') return false;
    if (keys > 0x3FF || light < -1 || light > 255 || gyro < INT32_MIN || gyro > INT32_MAX) return false;
    // The view is the 240 by 160 screen plus its margins, so size and margins must agree: a width
    // of 256 with 8 left and 8 right fits, since 8 + 8 + 240 = 256.
    if (view[0] < 240 || view[1] < 160 || view[0] != view[2] + view[3] + 240 || view[1] != view[4] + view[5] + 160)
        return false;
    in.keys = static_cast<std::uint16_t>(keys);
    in.gyro = static_cast<std::int32_t>(gyro);
    in.light = static_cast<std::int32_t>(light);
    in.rtc_seconds = clock;
    in.width = static_cast<std::uint16_t>(view[0]);
    in.height = static_cast<std::uint16_t>(view[1]);
    in.left = static_cast<std::uint16_t>(view[2]);
    in.right = static_cast<std::uint16_t>(view[3]);
    in.top = static_cast<std::uint16_t>(view[4]);
    in.bottom = static_cast<std::uint16_t>(view[5]);
    return true;
}

// "E " and the frame counter, nothing else.
bool is_end_record(const std::string& line) {
    std::uint64_t frame = 0;
    // The number must fill the rest of the line, so "E " alone or with trailing text does not pass
    // for the proof that the recording is complete.
    return line.size() > 2 && line.compare(0, 2, "E ") == 0 && parse_unsigned(std::string_view(line).substr(2), frame);
}

// "^(.*)-([0-9]{6})\.replay$": the base path and the segment number.
bool split_segment_path(const std::string& path, std::string& base, std::uint32_t& segment) {
    static const std::string suffix = ".replay";
    // Seven more than the suffix are the dash and six digits. The length test comes first because
    // the subtraction below would wrap on a short path.
    if (path.size() < suffix.size() + 7 || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    // Index of the first digit. For "a-000012.replay", 15 characters long, it is 15 - 7 - 6 = 2;
    // the dash is at 1, the base is "a" and the segment 12.
    const std::size_t digits = path.size() - suffix.size() - 6;
    if (path[digits - 1] != '-') return false;
    segment = 0;
    for (std::size_t i = digits; i < digits + 6; ++i) {
        if (path[i] < '0' || path[i] > '9') return false;
        segment = segment * 10 + static_cast<std::uint32_t>(path[i] - '0');
    }
    base = path.substr(0, digits - 1);
    return true;
}

bool segment_exists(const std::string& base, std::uint32_t segment) {
    std::error_code ec;
    // The overload with an error code makes a failed lookup count as "no such segment" instead of
    // throwing.
    return fs::is_regular_file(segment_path(base, segment), ec);
}

}  // namespace

// Joins pieces of up to 511 characters until a newline arrives. A last line without its newline is
// returned as truncated with its text in out, so the caller can show it but need not trust it to
// be whole; an empty line is text, not end.
ReplayReader::Line ReplayReader::read_line(std::string& out) {
    out.clear();
    // After close_files() a read reports the end instead of touching a null handle.
    if (!segment_file) return Line::end;
    char piece[512];
    bool newline = false;
    while (!newline) {
        if (!std::fgets(piece, sizeof piece, segment_file)) break;
        const std::size_t n = std::strlen(piece);
        // A 0 byte inside a line would hide the rest of the piece.
        if (n + 1 < sizeof piece && piece[n == 0 ? 0 : n - 1] != '\n' && !std::feof(segment_file)) {
            return Line::error;
        }
        out.append(piece, n);
        newline = n != 0 && piece[n - 1] == '\n';
        // Checked after each piece, so a file without newlines cannot make out grow more than one
        // piece beyond the limit.
        if (out.size() > kReplayMaxLine) return Line::too_long;
    }
    // fgets returns null for an error and for the end alike. The error is asked for first, or a
    // failed read would pass for a recording that was cut short.
    if (std::ferror(segment_file)) return Line::error;
    if (!newline) return out.empty() ? Line::end : Line::truncated;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return Line::text;
}

void ReplayReader::close_files() {
    if (segment_file) std::fclose(segment_file);
    if (checkpoint_file) std::fclose(checkpoint_file);
    // Nulling the handles makes a second call harmless; fail() and end_matched() may both follow a
    // segment change that has closed them already.
    segment_file = nullptr;
    checkpoint_file = nullptr;
}

// Any segment of a recording may be named, not only the first: its number is taken from the path,
// and replay_input() goes on to the following ones by itself.
bool ReplaySession::start_replay(const std::string& path, const ReplayConfig& new_config,
                                 const ReplayHooks& new_hooks) {
    config = new_config;
    hooks = new_hooks;
    // A new reader, so that no pending checkpoint, resync mark or native-code text is carried over
    // from an earlier replay.
    reader = std::make_unique<ReplayReader>();
    replaying = true;
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    const std::string text = ec ? path : absolute.string();
    std::uint32_t segment = 0;
    if (!split_segment_path(text, reader->base_path, segment)) {
        fail("replay path must name a <stem>-NNNNNN.replay segment");
        return false;
    }
    base_path = reader->base_path;
    if (!open_replay_segment(segment)) return false;
    quenlo::log::message(Module::corvantel_diagnostics, "replaying %s\n", text.c_str());
    return true;
}

bool ReplaySession::open_replay_segment(std::uint32_t segment) {
    ReplayReader& r = *reader;
    const std::string path = segment_path(r.base_path, segment);
    // The one refusal here that does not call fail(). replay_input() tells by it that the
    // recording has no further segment, as opposed to one that exists but cannot be used.
    if (!segment_exists(r.base_path, segment)) return false;
    // The handles of the previous segment must be closed before the fopen calls below overwrite
    // them.
    r.close_files();
    // A pipe or a device in place of either file would hold the open or
    // never end; only regular files are read.
    for (const std::string& file : {path, path + ".state"}) {
        platform::ReadReport report;
        if (platform::check_readable_file(file, UINT64_MAX, &report) != platform::ReadStatus::ok) {
            fail("cannot open " + file + ": " + report.reason);
            return false;
        }
    }
    r.segment_file = std::fopen(path.c_str(), "rb");
    r.checkpoint_file = std::fopen((path + ".state").c_str(), "rb");
    if (!r.segment_file || !r.checkpoint_file) {
        fail("cannot open " + path + " and its .state checkpoint file");
        return false;
    }
    r.segment = segment;
    std::string lines[4];
    bool whole = true;
    // Once a line fails, the && stops further reading and whole stays false. After four good lines
    // the file stands at the segment's first record.
    for (std::string& line : lines) whole = whole && r.read_line(line) == ReplayReader::Line::text;
    if (!whole || lines[0] != "CORVANTEL-REPLAY 1" || lines[1].size() <= 5 || lines[1].compare(0, 6, "BUILD ") != 0 ||
        lines[2].compare(0, 4, "ROM ") != 0 || lines[3].compare(0, 8, "SEGMENT ") != 0) {
        fail("invalid or truncated replay header in " + path);
        return false;
    }
    const std::string recorded_rom = lines[2].substr(4);
    // Another ROM ends the replay, as its input would mean nothing here. With no rom_sha1
    // configured the test is left out.
    if (!config.rom_sha1.empty() && recorded_rom != config.rom_sha1) {
        fail("recorded ROM " + recorded_rom + " differs from the loaded ROM " + config.rom_sha1);
        return false;
    }
    const std::string build = config.build_revision + " " + config.build_identity;
    // Only the revision and identity are compared; whatever follows them on the line is ignored.
    // The header test has made sure of at least six characters, without which compare(6, ...)
    // would throw. Another build only earns a warning, because it may still reproduce the
    // recording.
    if (lines[1].compare(6, build.size(), build) != 0)
        quenlo::log::message(Module::corvantel_diagnostics,
                             "WARNING: recorded %s; replaying with BUILD %s %s. A divergence may be a build "
                             "difference.\n",
                             lines[1].c_str(), config.build_revision.c_str(), config.build_identity.c_str());
    return true;
}

// Takes "S offset length hash letter", where offset and length name a range of the segment's
// .state file. The bytes are only read and verified here; replay_input() decides at the next input
// record whether the machine loads them.
bool ReplaySession::read_checkpoint_record(const std::string& line) {
    ReplayReader& r = *reader;
    std::vector<std::string_view> f;
    split_spaces(line, f);
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t hash = 0;
    // The recorder never writes an empty checkpoint nor one of 16 MiB.
    if (f.size() != 5 || f[0] != "S" || !parse_unsigned(f[1], offset) || !parse_unsigned(f[2], length) ||
        f[3].size() > 16 || !parse_unsigned(f[3], hash, 16) || (f[4] != "C" && f[4] != "R") || length == 0 ||
        length >= kReplayCheckpointLimit) {
        fail("invalid checkpoint record: " + line);
        return false;
    }
    const std::string damaged = "missing or damaged machine checkpoint in segment " + std::to_string(r.segment);
    std::error_code ec;
    const std::uintmax_t file_size = fs::file_size(segment_path(r.base_path, r.segment) + ".state", ec);
    // Written as a subtraction because offset + length could wrap. In a file of 1000 bytes, offset
    // 900 with length 200 is refused, as 200 > 100; testing offset first keeps the subtraction
    // from wrapping.
    if (ec || offset > file_size || length > file_size - offset) {
        fail(damaged);
        return false;
    }
    r.checkpoint_bytes.resize(static_cast<std::size_t>(length));
    if (std::fseek(r.checkpoint_file, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(r.checkpoint_bytes.data(), 1, r.checkpoint_bytes.size(), r.checkpoint_file) != length ||
        fingerprint_hash(r.checkpoint_bytes.data(), length) != hash) {
        fail(damaged);
        return false;
    }
    // Set only after the hash has matched, so replay_input() cannot pick up a partly read
    // checkpoint.
    r.checkpoint_pending = true;
    r.checkpoint_letter = f[4][0];
    return true;
}

void ReplaySession::fail(const std::string& message) {
    // Only the first failure is reported. What goes wrong afterwards is mostly its consequence and
    // would bury the frame that matters.
    if (failed) return;
    failed = true;
    // Otherwise the compare_fingerprint() call that follows would look for a record in a file that
    // is closed below.
    awaiting_fingerprint = false;
    quenlo::log::message(Module::corvantel_diagnostics, "replay FAILED at frame %llu: %s\n",
                         static_cast<unsigned long long>(frame()), message.c_str());
    std::fflush(stderr);
    // The reader may be absent. Callers must return after fail(), since the segment can no longer
    // be read.
    if (reader) reader->close_files();
}

void ReplaySession::end_matched(bool end_record) {
    if (end_record) {
        ended = true;
        reader->close_files();
        quenlo::log::message(Module::corvantel_diagnostics,
                             "replay MATCHED: all %llu recorded frames reproduced bit-identically; the session "
                             "ended normally\n",
                             static_cast<unsigned long long>(matched_frames));
    } else {
        // Without its end record a recording may have lost any number of
        // frames after the last one read: it proves nothing beyond them.
        stopped = true;
        const std::uint32_t segment = reader->segment;
        reader->close_files();
        quenlo::log::message(Module::corvantel_diagnostics,
                             "replay stopped: segment %u ends without the recording's end record after %llu matched "
                             "frames; the recording was cut short or damaged\n",
                             segment, static_cast<unsigned long long>(matched_frames));
    }
    std::fflush(stderr);
}

// Reads one line; at_end when the segment has no more complete lines.
bool ReplaySession::next_line(std::string& line, bool& at_end) {
    // False means that fail() has been called and the caller just returns. With true, at_end must
    // be looked at before line.
    at_end = false;
    switch (reader->read_line(line)) {
        case ReplayReader::Line::text: return true;
        case ReplayReader::Line::truncated:
            quenlo::log::message(Module::corvantel_diagnostics, "note: segment %u ends inside a record: \"%s\"\n",
                                 reader->segment, line.c_str());
            // A cut record is never parsed, since it may still look valid: "E 123" cut to "E 12"
            // is a well-formed end record.
            at_end = true;
            return true;
        case ReplayReader::Line::end: at_end = true; return true;
        case ReplayReader::Line::too_long:
            fail("record longer than " + std::to_string(kReplayMaxLine) + " bytes in segment " +
                 std::to_string(reader->segment));
            return false;
        case ReplayReader::Line::error: fail("replay read failed"); return false;
    }
    return false;
}

// Runs before a frame. It reads records up to the next "I", gathering checkpoint, bookkeeping and
// native-code text in the reader, then brings the machine to that state and arms
// compare_fingerprint(), which reads the record after the input once the frame has run. driver
// says from which place the caller reached the frame.
void ReplaySession::replay_input(char driver) {
    if (done() || !reader) return;
    ReplayReader& r = *reader;
    std::string line;
    for (;;) {
        bool at_end = false;
        if (!next_line(line, at_end)) return;
        if (at_end) {
            // On success the loop goes on with the first record after the new header. On failure,
            // failed separates a damaged segment, already reported, from the plain end of the
            // recording.
            if (open_replay_segment(r.segment + 1)) continue;
            if (!failed) end_matched(false);
            return;
        }
        const char kind = line.empty() ? '\0' : line[0];
        if (kind == 'I' && line.size() > 1 && line[1] == ' ') break;
        if (kind == 'E' && is_end_record(line)) {
            end_matched(true);
            return;
        }
        if (line == "G") {
            // Makes the next checkpoint load even if its letter is "C".
            r.resync = true;
        } else if (kind == 'N' && (line == "N" || line[1] == ' ')) {
            // An "N" record gives the whole text and replaces what was gathered; an "O" record
            // below only adds to it.
            r.native_text = line.size() > 2 ? line.substr(2) : std::string();
            r.n_seen = true;
        } else if (kind == 'O' && line.size() > 1 && line[1] == ' ') {
            // Each line is limited by read_line(), but any number of "O" records may follow one
            // another, so their sum needs a limit too.
            if (r.native_text.size() + line.size() > kReplayMaxLine) {
                fail("native-code records too long in segment " + std::to_string(r.segment));
                return;
            }
            r.native_text += " " + line.substr(2);
            r.o_seen = true;
        } else if (kind == 'S' && line.size() > 1 && line[1] == ' ') {
            if (!read_checkpoint_record(line)) return;
            // A "T" text belongs to the checkpoint before it. Without this, a checkpoint that has
            // none would be given the text of an earlier one.
            r.t_text.clear();
        } else if (kind == 'T' && line.size() > 1 && line[1] == ' ') {
            r.t_text = line.substr(2);
        } else {
            fail("unexpected record: " + line);
            return;
        }
    }
    std::uint64_t recorded = 0;
    DiagnosticFrameInput in;
    char recorded_driver = 'l';
    if (!parse_input(line, recorded, in, recorded_driver)) {
        fail("invalid input record: " + line);
        return;
    }
    // With a checkpoint pending, the place where the frame was reached is not compared, since the
    // machine may be about to be replaced.
    if (!r.checkpoint_pending && recorded_driver != driver) {
        fail("FIRST DIVERGENCE: frame " + std::to_string(recorded) + " reached at the " + driver_name(driver) +
             " but recorded at the " + driver_name(recorded_driver));
        return;
    }
    hooks.apply_frame_input(in);
    // Kept because the member is cleared below, while the log text still has to know whether this
    // was the first checkpoint.
    const bool first = r.expect_first_checkpoint;
    if (r.checkpoint_pending) {
        r.checkpoint_pending = false;
        r.expect_first_checkpoint = false;
        // A "C" checkpoint is loaded only after a gap. Otherwise the machine runs on from its own
        // state, so that a divergence still shows instead of being overwritten; an "R" checkpoint
        // is loaded each time.
        if (r.checkpoint_letter == 'R' || r.resync) {
            std::string error;
            if (!hooks.load_checkpoint(r.checkpoint_bytes, error)) {
                fail("checkpoint does not load in this build: " + error);
                return;
            }
            if (!r.t_text.empty() && !hooks.parse_host_bookkeeping(r.t_text)) {
                fail("invalid scheduling record for the checkpoint");
                return;
            }
            // Applied again because the load has replaced the machine's state since the first
            // call.
            hooks.apply_frame_input(in);
            if (hooks.request_unwind) hooks.request_unwind();
            quenlo::log::message(Module::corvantel_diagnostics, "replay %s checkpoint (segment %u, frame %llu)\n",
                                 r.checkpoint_letter == 'R' && !first ? "restored recorded" : "synchronized to",
                                 r.segment, static_cast<unsigned long long>(frame()));
        }
        // Noted even if the checkpoint was not loaded, as the divergence report names the last one
        // passed. frame() is read after a possible load and so gives the restored counter.
        r.last_checkpoint_segment = r.segment;
        r.last_checkpoint_frame = frame();
        r.resync = false;
    } else if (first) {
        // Without a checkpoint at the start there is no known state from which the recorded input
        // could be reproduced.
        fail("segment " + std::to_string(r.segment) + " does not begin with a machine checkpoint");
        return;
    }
    if (hooks.apply_native_set && (r.n_seen || r.o_seen)) {
        // With only "O" records the additions go on top of the present set. Their text starts with
        // a blank, so a present "a b" and the record "O c" give "a b c".
        const std::string keys =
            r.n_seen ? r.native_text
                     : (hooks.native_set_text ? hooks.native_set_text() : std::string()) + r.native_text;
        std::string error;
        if (!hooks.apply_native_set(keys, error))
            quenlo::log::message(Module::corvantel_diagnostics,
                                 "WARNING: %s; native-code coverage differs from the recording\n", error.c_str());
    }
    // Cleared even when no hook took the text, or it would be applied with a later frame.
    r.native_text.clear();
    r.n_seen = false;
    r.o_seen = false;
    // Compared after the checkpoint load, which may move the counter. Only a match arms
    // compare_fingerprint().
    if (frame() == recorded) awaiting_fingerprint = true;
    else
        fail("FIRST DIVERGENCE: recorded input for frame " + std::to_string(recorded) +
             " but the machine reached frame " + std::to_string(frame()));
}

// Runs after the frame and reads the one record that follows its input. Only a full "H" match
// counts as a matched frame; an "X", a gap or an end record returns without counting it.
void ReplaySession::compare_fingerprint() {
    if (!awaiting_fingerprint || done() || !reader) return;
    // Disarmed at once, so a second call before the next input does not consume another record.
    awaiting_fingerprint = false;
    ReplayReader& r = *reader;
    std::string line;
    bool at_end = false;
    if (!next_line(line, at_end)) return;
    if (at_end) {
        if (segment_exists(r.base_path, r.segment + 1)) {
            // The segment stops without this frame's fingerprint, but the recording goes on in the
            // next one. The frame stays unjudged and the next checkpoint is loaded to get past the
            // gap.
            r.resync = true;
            return;
        }
        fail(
            "INCOMPLETE: the final recorded input has no fingerprint, so the recorded frame never completed (hang, "
            "crash or kill). The replay executed that input; this frame is where to look");
        return;
    }
    if (line.size() > 1 && line[0] == 'X' && line[1] == ' ') return;
    if (line == "G") {
        r.resync = true;
        return;
    }
    if (is_end_record(line)) {
        end_matched(true);
        return;
    }
    // The views point into line, which must stay unchanged until the hashes are parsed; the member
    // vector only saves allocating each frame.
    split_spaces(line, fields_);
    const std::vector<std::string_view>& f = fields_;
    std::uint64_t recorded = 0;
    // The size is tested first, so f[1] exists and size - 2 cannot wrap. The limit on regions also
    // bounds the two fixed arrays below: a record of 5 fields has 3 hashes.
    if (f.size() < 2 || f[0] != "H" || !parse_unsigned(f[1], recorded) || f.size() - 2 > kReplayMaxRegions) {
        fail("invalid fingerprint record: " + line);
        return;
    }
    std::uint64_t hashes[kReplayMaxRegions] = {};
    const std::size_t recorded_regions = f.size() - 2;
    for (std::size_t i = 0; i < recorded_regions; ++i) {
        // Exactly 16 digits, so a hash that lost some of them is refused as invalid rather than
        // reported as a divergence.
        if (f[i + 2].size() != 16 || !parse_unsigned(f[i + 2], hashes[i], 16)) {
            fail("invalid fingerprint record: " + line);
            return;
        }
    }
    regions_.clear();
    hooks.diagnostic_regions(regions_);
    hooks.save_memory_snapshot(save_buffer);
    // The save memory comes last, in the position of the record's last hash. The region points
    // into save_buffer, which must not change before it is hashed.
    regions_.push_back({"save", save_buffer.data(), save_buffer.size(), 0});
    // Hashes are matched to regions by position, so the counts must agree. This also keeps the
    // index below within hashes and equal.
    if (regions_.size() != recorded_regions) {
        fail("fingerprint layout differs from this build (" + std::to_string(recorded_regions) + " recorded regions, " +
             std::to_string(regions_.size()) + " here)");
        return;
    }
    bool ok = frame() == recorded;
    bool equal[kReplayMaxRegions] = {};
    std::string bookkeeping_list;
    for (std::size_t i = 0; i < regions_.size(); ++i) {
        const DiagnosticRegion& region = regions_[i];
        // The index doubles as the memo's slot, so a region that keeps its place from frame to
        // frame has only its changed part hashed again. The loop goes on after a difference
        // because the report names the state of every region.
        equal[i] = memo_.hash(i, region.data, region.size) == hashes[i];
        if (region.flag != 0) {
            // A flagged region never spoils the frame; its name is only collected for the note at
            // the end.
            if (!equal[i]) bookkeeping_list += (bookkeeping_list.empty() ? "" : ",") + std::string(region.name);
        } else {
            ok = ok && equal[i];
        }
    }
    std::string details;
    if (!ok)
        for (std::size_t i = 0; i < regions_.size(); ++i)
            details += std::string(" ") + regions_[i].name + (equal[i] ? "=match" : "=DIFFERS");
    if (!ok) {
        quenlo::log::message(Module::corvantel_diagnostics,
                             "FIRST DIVERGENCE after recorded frame %llu (machine frame %llu, %llu frames matched; "
                             "last checkpoint segment %u frame %llu):%s\n",
                             static_cast<unsigned long long>(recorded), static_cast<unsigned long long>(frame()),
                             static_cast<unsigned long long>(matched_frames), r.last_checkpoint_segment,
                             static_cast<unsigned long long>(r.last_checkpoint_frame), details.c_str());
        // Saving the machine is an extra for the maintainer: whether it works or not, the replay
        // fails below.
        ReplayBytes bytes;
        std::string error;
        if (hooks.serialize_checkpoint(bytes, error)) {
            // Into the diagnostics folder, never through a link planted there.
            const std::string folder = config.directory.empty() ? std::string("diagnostics/replays") : config.directory;
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            std::string why;
            if (platform::write_file_below(folder, kDivergenceFile, bytes.data(), bytes.size(), 0600,
                                           platform::FolderReplace::any, &why) == platform::WriteStatus::ok)
                quenlo::log::message(Module::corvantel_diagnostics, "saved the divergent machine to %s/%s\n",
                                     folder.c_str(), kDivergenceFile);
            else
                quenlo::log::message(Module::corvantel_diagnostics, "could not save the divergent machine in %s: %s\n",
                                     folder.c_str(), why.c_str());
        }
        fail("checkpoint mismatch");
        return;
    }
    // Reached only when the frame counter and every unflagged region agree; the closing messages
    // report this count.
    ++matched_frames;
    // The counter rises only on frames with such a difference, so the first three are logged and a
    // long replay does not fill the log.
    if (!bookkeeping_list.empty() && ++bookkeeping_notes <= 3)
        quenlo::log::message(Module::corvantel_diagnostics,
                             "note: frame %llu matches; host bookkeeping differs (%s), as expected after a resync\n",
                             static_cast<unsigned long long>(recorded), bookkeeping_list.c_str());
}

}  // namespace corvantel::debug
