/*
 * Parses the session's text settings for scripted input, RAM cheats, assist events and a
 * memory-change trace, and carries out the per-frame work for input, cheats and trace. The arm
 * functions run first and fill SessionAutomation; the per-frame functions work from that state and
 * do nothing while it is empty. Environment cheats write straight into the RAM arrays, while mod
 * cheats go through the bus's own operations. The state holds pointers into the bus, so the bus
 * must outlive its use here.
 */
#include "host/session/session_automation.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>

#include "gba/bus/gba_bus.h"
#include "gba/io/io_block.h"
#include "host/config/environment_options.h"
#include "host/session/mod_session_slots.h"
#include "platform/file_io.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

// A line a frame at the most is a few MiB for hours of play.
constexpr std::uint64_t kMaxInputTraceSize = 64ull << 20;

// "%llu,0x%x" with nothing after it, key word within ten bits.
bool parse_entry(const std::string& line, InputScriptEntry& out) {
    unsigned long long frame = 0;
    unsigned keys = 0;
    int used = 0;
    // %n stores how many characters were consumed and is not counted in the result, so a full
    // match returns 2. For "120,0x3fe" it stores 9, and the loop below then allows only spaces and
    // carriage returns up to the end.
    if (std::sscanf(line.c_str(), "%llu,0x%x%n", &frame, &keys, &used) != 2) return false;
    std::size_t end = static_cast<std::size_t>(used);
    while (end < line.size() && (line[end] == '\r' || line[end] == ' ')) ++end;
    if (end != line.size() || keys > 0x3FF) return false;
    out = {frame, static_cast<std::uint16_t>(keys)};
    return true;
}

}  // namespace

// Owns both trace files. The atomic member makes the struct non-copyable, so a handle cannot be
// closed twice through a copy.
SessionAutomation::~SessionAutomation() {
    if (key_trace) std::fclose(key_trace);
    if (wram_trace) std::fclose(wram_trace);
}

namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(text);
    while (std::getline(in, item, separator)) items.push_back(item);
    // std::getline yields no item after a final separator, so it is added here: "a;" gives "a" and
    // an empty item. The cheat list skips an empty item silently, but the assist script refuses
    // it. Empty text gives no items.
    if (!text.empty() && text.back() == separator) items.emplace_back();
    return items;
}

// The host byte behind a RAM range, or null when it leaves EWRAM and IWRAM.
std::uint8_t* ram_bytes(gba::GbaBus& bus, std::uint64_t address, std::uint32_t bytes) {
    // The sum is 64-bit, so an address near 0xFFFFFFFF cannot wrap into range. Four bytes at
    // 0x0203FFFC end exactly at the limit and pass; at 0x0203FFFD they are refused.
    if (address >= 0x02000000 && address + bytes <= 0x02040000) return bus.ewram + (address - 0x02000000);
    if (address >= 0x03000000 && address + bytes <= 0x03008000) return bus.iwram + (address - 0x03000000);
    return nullptr;
}

bool whole_decimal(const std::string& text, std::uint64_t& out) {
    // Nineteen digits always fit in 64 bits, so the loop below needs no overflow check.
    if (text.empty() || text.size() > 19) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

bool parse_assist_event(const std::string& text, std::uint64_t previous, AssistScriptEvent& out) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::uint64_t pump = 0;
    // Pumps count from 1 and may repeat but not go back, so the events stay in order for whoever
    // steps through them.
    if (!whole_decimal(text.substr(0, colon), pump) || pump == 0 || pump < previous) return false;
    const std::string action = text.substr(colon + 1);
    // Kind -1 marks an action not yet recognised; if it is still there at the end, the event is
    // refused.
    out = {pump, -1, 0, action};
    if (action == "fast_on") out.kind = 0;
    else if (action == "fast_off") out.kind = 1;
    else if (action == "rewind") out.kind = 4;
    for (const auto& [word, kind] : {std::pair<const char*, int>{"save", 2}, {"load", 3}}) {
        const std::size_t n = std::strlen(word);
        std::uint64_t slot = 0;
        // The prefix comparison comes first, so substr is reached only when the action is at least
        // as long as the word. "save3" gives kind 2 with slot 3, while "save" and "save11" are
        // refused.
        if (action.compare(0, n, word) == 0 && whole_decimal(action.substr(n), slot) && slot >= 1 && slot <= 10) {
            out.kind = kind;
            out.value = static_cast<std::int32_t>(slot);
        }
    }
    return out.kind >= 0;
}

}  // namespace

void arm_environment_cheats(SessionAutomation& a, gba::GbaBus& bus, const std::string& list) {
    if (list.empty()) return;
    for (const std::string& item : split(list, ';')) {
        unsigned long address = 0, bits = 0, value = 0;
        char tail = 0;
        // The address and value are hexadecimal, the width decimal. The extra %c catches trailing
        // text: "2000010:16:1F4" yields 3 fields, but one more character yields 4 and the item is
        // refused.
        const int fields = std::sscanf(item.c_str(), "%lx:%lu:%lx%c", &address, &bits, &value, &tail);
        if (fields != 3 || (bits != 8 && bits != 16 && bits != 32)) {
            if (!item.empty())
                quenlo::log::message(Module::corvantel_runtime, "invalid cheat ignored: %s\n", item.c_str());
            continue;
        }
        const auto bytes = static_cast<std::uint32_t>(bits / 8);
        // The target is resolved to a host pointer once here, so applying the cheat each frame
        // needs no address check.
        std::uint8_t* target = ram_bytes(bus, address & 0xFFFFFFFFul, bytes);
        if (!target) {
            quenlo::log::message(Module::corvantel_runtime, "cheat outside RAM ignored: %s\n", item.c_str());
            continue;
        }
        a.cheats.push_back({target, bytes, static_cast<std::uint32_t>(value)});
    }
    quenlo::log::message(Module::corvantel_runtime, "cheats=ENABLED count=%zu (validation only)\n", a.cheats.size());
}

// Stores the low byte first, the guest's byte order: 0x1F4 at 16 bits writes F4, then 01. Value
// bits above the width are dropped.
void apply_environment_cheats(const SessionAutomation& a) {
    for (const EnvironmentCheat& c : a.cheats)
        for (std::uint32_t i = 0; i < c.bytes; ++i) c.target[i] = static_cast<std::uint8_t>(c.value >> (8 * i));
}

namespace {

// The session's writer: the bus's own operations, as a guest store would go.
std::uint16_t cheat_read16(void* bus, std::uint32_t address) {
    return static_cast<std::uint16_t>(static_cast<gba::GbaBus*>(bus)->read16(address));
}
void cheat_write8(void* bus, std::uint32_t address, std::uint8_t value) {
    static_cast<gba::GbaBus*>(bus)->write8(address, value);
}
void cheat_write16(void* bus, std::uint32_t address, std::uint16_t value) {
    static_cast<gba::GbaBus*>(bus)->write16(address, value);
}

}  // namespace

bool arm_mod_cheats(SessionAutomation& a, gba::GbaBus& bus, bool replaying_diagnostic) {
    const ModSessionSlots& mods = mod_session_slots();
    // apply_mod_cheats calls the apply slot without a null check and relies on this test having
    // passed before the bus pointer is set.
    if (replaying_diagnostic || !mods.active_cheat_count || !mods.apply_cheats) return false;
    const std::size_t count = mods.active_cheat_count();
    if (count == 0) return false;
    std::string names;
    if (mods.active_cheat_names)
        for (const std::string& name : mods.active_cheat_names()) names += (names.empty() ? "" : ", ") + name;
    quenlo::log::message(Module::corvantel_runtime, "mod cheats ENABLED count=%zu: %s\n", count, names.c_str());
    a.mod_cheat_bus = &bus;
    return true;
}

void apply_mod_cheats(SessionAutomation& a) {
    if (!a.mod_cheat_bus) return;
    // The bus travels as an untyped pointer, which the three functions cast back to GbaBus, so
    // nothing else may be passed in its place.
    mod_session_slots().apply_cheats(CheatWriter{a.mod_cheat_bus, cheat_read16, cheat_write8, cheat_write16});
    // Relaxed order is enough for a plain counter, as it publishes no other data.
    a.mod_cheat_frames.fetch_add(1, std::memory_order_relaxed);
}

void arm_wram_trace(SessionAutomation& a, const gba::GbaBus& bus, const HostOptions& host) {
    if (!host.wram_trace) return;
    const std::string& name = *host.wram_trace;
    a.wram_trace = platform::open_made_file(name.empty() ? "corvantel_trace.jsonl" : name);
    if (!a.wram_trace) return;
    if (host.wram_trace_low) a.wram_low = *host.wram_trace_low;
    if (host.wram_trace_high) a.wram_high = *host.wram_trace_high;
    const auto add = [&](std::uint32_t base, const std::uint8_t* live, std::uint64_t length) {
        // The shadow starts as a copy of the live bytes, and later passes compare the two to find
        // changes.
        a.wram_regions.push_back({base, live, length, std::vector<std::uint8_t>(live, live + length)});
    };
    add(0x02000000, bus.ewram, sizeof bus.ewram);
    add(0x03000000, bus.iwram, sizeof bus.iwram);
    add(0x04000000, bus.io.regs, 0x400);
    add(0x05000000, bus.palette, sizeof bus.palette);
    add(0x06000000, bus.vram, sizeof bus.vram);
    add(0x07000000, bus.oam, sizeof bus.oam);
}

// Compares each region with its shadow and writes one JSON line per changed byte inside the
// address range. The first pass only brings the shadows up to date, so the earliest line carries
// "f":1. That number counts calls, not the machine's frames.
void write_wram_trace_frame(SessionAutomation& a) {
    if (!a.wram_trace) return;
    for (WramTraceRegion& r : a.wram_regions) {
        for (std::uint64_t i = 0; i < r.length; ++i) {
            if (r.live[i] == r.shadow[i]) continue;
            const std::uint32_t address = r.base + static_cast<std::uint32_t>(i);
            if (a.wram_primed && address >= a.wram_low && address <= a.wram_high)
                std::fprintf(a.wram_trace, "{\"f\":%llu,\"adr\":\"0x%08x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n",
                             static_cast<unsigned long long>(a.wram_pass), address, r.shadow[i], r.live[i]);
            // Updated even for bytes that are not logged, so a change made before priming does not
            // turn up in a later pass.
            r.shadow[i] = r.live[i];
        }
    }
    a.wram_primed = true;
    ++a.wram_pass;
    std::fflush(a.wram_trace);
}

// Events accepted before a refused one stay in `out`, so a caller must go by the result and not by
// whether the list is empty.
bool parse_assist_script(const std::string& text, std::vector<AssistScriptEvent>& out, std::string& bad_event) {
    std::uint64_t previous = 0;
    for (const std::string& item : split(text, ';')) {
        AssistScriptEvent event;
        if (!parse_assist_event(item, previous, event)) {
            bad_event = item;
            return false;
        }
        previous = event.pump;
        out.push_back(event);
    }
    return true;
}

bool parse_input_trace(const std::string& text, std::vector<InputScriptEntry>& out, std::string& bad_line) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        InputScriptEntry entry{};
        // Equal frames are allowed, but a lower one is refused: apply_input_script walks the list
        // forward and stops at the first entry that is not yet due.
        if (!parse_entry(line, entry) || (!out.empty() && entry.frame < out.back().frame)) {
            bad_line = line;
            return false;
        }
        out.push_back(entry);
    }
    return true;
}

// Also returns true when neither variable is set, since having no trace is a normal state and not
// an error.
bool arm_input_trace(SessionAutomation& a, const HostOptions& host, bool quiet, std::string& error) {
    const char* record = host.input_record.empty() ? nullptr : host.input_record.c_str();
    const char* replay = host.input_replay.empty() ? nullptr : host.input_replay.c_str();
    if (record && replay) {
        error = "CORVANTEL_INPUT_RECORD and CORVANTEL_INPUT_REPLAY are mutually exclusive";
        return false;
    }
    if (record) {
        a.key_trace = platform::open_made_file(record);
        if (!a.key_trace) {
            error = std::string("could not create input trace ") + record;
            return false;
        }
        // Both header lines start with '#', which parse_input_trace skips, so they do no harm on
        // replay.
        std::fputs("# corvantel-keyinput-v1\n# frame,keyinput_active_low\n", a.key_trace);
        std::fflush(a.key_trace);
        if (!quiet) std::printf("input_record=ENABLED path=\"%s\"\n", record);
        return true;
    }
    if (replay) {
        // Sized before it is read: a trace is a few bytes a frame.
        std::vector<std::uint8_t> bytes;
        platform::ReadReport report;
        const platform::ReadStatus read = platform::read_file(replay, bytes, kMaxInputTraceSize, &report);
        // Handled apart from other failures so that the message can give the actual size and the
        // limit.
        if (read == platform::ReadStatus::too_large) {
            error = std::string("input trace too large: ") + replay + " (" + std::to_string(report.size) +
                    " bytes, at most " + std::to_string(kMaxInputTraceSize) + ")";
            return false;
        }
        if (read != platform::ReadStatus::ok) {
            error = std::string("could not open input trace ") + replay + ": " + report.reason;
            return false;
        }
        const std::string text(bytes.begin(), bytes.end());
        std::string bad;
        if (!parse_input_trace(text, a.input_script, bad)) {
            error = "invalid input trace line: " + bad;
            return false;
        }
        if (a.input_script.empty()) {
            error = std::string("input trace has no events: ") + replay;
            return false;
        }
        // Set only once the whole trace has parsed and holds at least one entry.
        a.input_script_active = true;
        if (!quiet) std::printf("input_replay=ENABLED path=\"%s\" events=%zu\n", replay, a.input_script.size());
        return true;
    }
    if (!quiet) std::printf("input_replay=DISABLED\n");
    return true;
}

void apply_input_script(SessionAutomation& a, gba::IoBlock& io, std::uint64_t frame) {
    // Using <= catches up when frame numbers jump: with entries at 10 and 12, a first call at
    // frame 12 applies both and leaves the keys of 12. The index only moves forward, so an earlier
    // frame number does not replay entries already used.
    while (a.input_script_next < a.input_script.size() && a.input_script[a.input_script_next].frame <= frame) {
        io.set_keys(a.input_script[a.input_script_next].keys);
        ++a.input_script_next;
    }
}

}  // namespace corvantel
