#pragma once
// The key-input trace of a session (CORVANTEL_INPUT_RECORD and
// CORVANTEL_INPUT_REPLAY): recorded as "frame,0xKEYS" lines on each change,
// replayed by frame number into the I/O block's live key source.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace gba {
class GbaBus;
class IoBlock;
}  // namespace gba

namespace corvantel {

struct HostOptions;

struct InputScriptEntry {
    std::uint64_t frame;
    std::uint16_t keys;
};

// One CORVANTEL_CHEATS item: the RAM bytes it holds each frame.
struct EnvironmentCheat {
    std::uint8_t* target;
    std::uint32_t bytes;  // 1, 2 or 4
    std::uint32_t value;
};

// One watched range of the work-RAM trace (CORVANTEL_WRAM_TRACE).
struct WramTraceRegion {
    std::uint32_t base;
    const std::uint8_t* live;
    std::uint64_t length;
    std::vector<std::uint8_t> shadow;
};

struct AssistScriptEvent {
    std::uint64_t pump;
    std::int32_t kind;   // 0 fast on, 1 fast off, 2 save, 3 load, 4 rewind
    std::int32_t value;  // slot 1..10 for save and load
    std::string action;
};

struct SessionAutomation {
    ~SessionAutomation();
    std::vector<InputScriptEntry> input_script;
    std::size_t input_script_next = 0;
    bool input_script_active = false;
    std::FILE* key_trace = nullptr;
    std::uint16_t key_trace_last = 0x3FF;
    std::vector<EnvironmentCheat> cheats;
    gba::GbaBus* mod_cheat_bus = nullptr;  // set while mod cheats are active
    std::atomic<std::uint64_t> mod_cheat_frames{0};
    std::vector<AssistScriptEvent> assist_script;
    std::FILE* wram_trace = nullptr;
    std::vector<WramTraceRegion> wram_regions;
    bool wram_primed = false;
    std::uint32_t wram_low = 0;
    std::uint32_t wram_high = 0xFFFFFFFFu;
    std::uint64_t wram_pass = 0;
};

// CORVANTEL_CHEATS: "addr:bits:value" items split at ';'. Refused items are
// reported on standard error and skipped; prints the count line.
void arm_environment_cheats(SessionAutomation& automation, gba::GbaBus& bus, const std::string& list);
void apply_environment_cheats(const SessionAutomation& automation);

// The committed mod choice's cheats (none while a diagnostic replay plays):
// prints their names and keeps the bus they write through. True when active.
bool arm_mod_cheats(SessionAutomation& automation, gba::GbaBus& bus, bool replaying_diagnostic);
// Applies them once through the bus and counts the frame.
void apply_mod_cheats(SessionAutomation& automation);

// CORVANTEL_WRAM_TRACE with its _LO and _HI range. False when the file
// cannot be opened (the trace then stays off).
void arm_wram_trace(SessionAutomation& automation, const gba::GbaBus& bus, const HostOptions& host);
void write_wram_trace_frame(SessionAutomation& automation);

// CORVANTEL_ASSIST_SCRIPT; false with the refused event in `bad_event`.
bool parse_assist_script(const std::string& text, std::vector<AssistScriptEvent>& out, std::string& bad_event);

// From the two variables as the session read them; false with the message to print (without its
// tag) in `error`. Prints the enable lines unless `quiet`.
bool arm_input_trace(SessionAutomation& automation, const HostOptions& host, bool quiet, std::string& error);

// Parses a replay file's text; false with the refused line in `bad_line`.
bool parse_input_trace(const std::string& text, std::vector<InputScriptEntry>& out, std::string& bad_line);

// Applies every entry due at `frame` (the last one wins).
void apply_input_script(SessionAutomation& automation, gba::IoBlock& io, std::uint64_t frame);

}  // namespace corvantel
