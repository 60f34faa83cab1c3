#pragma once
// What the replay code knows of a session: the records it exchanges with
// the machine, the sixteen callables through which it reaches it, and the
// configuration of a recording.
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/replay/replay_prune.h"

namespace corvantel {

// One frame's host input, as an "I" record carries it.
struct DiagnosticFrameInput {
    std::uint16_t keys = 0x3FF;  // active low
    std::int32_t gyro = 0;
    std::int32_t light = -1;                                              // -1: no solar sensor
    std::int64_t rtc_seconds = std::numeric_limits<std::int64_t>::min();  // min: no clock
    std::uint16_t width = 240;
    std::uint16_t height = 160;
    std::uint16_t left = 0;
    std::uint16_t right = 0;
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
};

// One memory range of a machine fingerprint; flag 1 marks host bookkeeping,
// whose difference the player tolerates.
struct DiagnosticRegion {
    const char* name = "";
    const void* data = nullptr;
    std::uint64_t size = 0;
    std::uint8_t flag = 0;
};

namespace debug {

using ReplayBytes = std::vector<std::uint8_t>;

struct ReplayHooks {
    std::function<std::uint64_t()> frame_counter;
    std::function<std::uint64_t()> load_generation;
    std::function<bool(ReplayBytes&, std::string&)> serialize_checkpoint;
    std::function<bool(const ReplayBytes&, std::string&)> load_checkpoint;
    std::function<std::string()> host_bookkeeping_text;
    std::function<bool(const std::string&)> parse_host_bookkeeping;
    std::function<void(std::vector<DiagnosticRegion>&)> diagnostic_regions;
    std::function<void(ReplayBytes&)> save_memory_snapshot;
    std::function<std::uint64_t()> save_memory_id;
    std::function<void(DiagnosticFrameInput&)> capture_frame_input;
    std::function<void(const DiagnosticFrameInput&)> apply_frame_input;
    std::function<void()> request_unwind;
    std::function<std::string()> native_set_additions;                       // optional
    std::function<std::string()> native_set_text;                            // optional
    std::function<void()> capture_stopped;                                   // optional
    std::function<bool(const std::string&, std::string&)> apply_native_set;  // optional
};

inline constexpr std::uint64_t kReplayDefaultBudget = 268435456;  // 256 MiB

// A file copied beside every segment: its path, the suffix of the copy and
// the largest size its own reader takes (a larger one is left out).
struct ReplayCompanion {
    std::string source;
    std::string suffix;
    std::uint64_t max_size = 0;
};

struct ReplayConfig {
    std::string directory;
    std::string program_stem;
    std::string rom_sha1;
    std::string build_revision;
    std::string build_identity;
    std::string title;
    std::vector<ReplayCompanion> file_copies;
    std::vector<std::pair<std::string, std::string>> text_files;  // (contents, suffix)
    std::uint64_t checkpoint_budget = kReplayDefaultBudget;
    // Recordings of past sessions kept beside this one's (config.ini).
    ReplayKeep keep;
};

// The session's name for the same record.
using DiagnosticsIdentity = ReplayConfig;

}  // namespace debug
}  // namespace corvantel
