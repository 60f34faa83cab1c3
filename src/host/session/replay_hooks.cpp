/*
 * Connects a session to the replay recorder and sets up cheats at the start of each frame.
 * arm_replay decides between playback, capture and neither, and hands over the hooks and the file
 * identity built here. The hooks come in pairs that must stay in step: what capture_frame_input,
 * serialize_checkpoint, host_bookkeeping_text and the native-set texts write, their counterparts
 * read back. The hooks refer to the Session by reference or pointer, so it has to outlive them.
 */
#include "host/session/replay_hooks.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <limits>

#include "diagnostics/replay/replay_session.h"
#include "diagnostics/snapshot/snapshot.h"
#include "host/battery/battery_save.h"
#include "host/config/game_config.h"
#include "host/config/ini_file.h"
#include "host/session/mod_session_slots.h"
#include "host/session/session_state.h"
#include "host/session/session_video.h"
#include "platform/env/env_switch.h"
#include "platform/log/messages.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/yield/yield.h"
#include "selfheal/native_set.h"

using quenlo::log::Module;
namespace fs = std::filesystem;

namespace corvantel {

// The environment's cheats run last, so their value stands where both write the same address.
void apply_cheats_frame(SessionAutomation& automation) {
    apply_mod_cheats(automation);
    if (!automation.cheats.empty()) apply_environment_cheats(automation);
}

void arm_frame_start_hook(Session& s, bool mod_cheats) {
    const bool geometry = s.options.view_geometry_hook != nullptr;
    // With nothing to do at a frame start no hook is set, and frames do not pay for an empty call.
    if (!mod_cheats && s.automation.cheats.empty() && !geometry) return;
    Session* session = &s;
    runtime_set_frame_start_hook([session] {
        apply_cheats_frame(session->automation);
        invoke_view_geometry_hook(*session);
    });
    // The hook first runs at the next frame start, so the geometry is also set once right away.
    if (geometry) invoke_view_geometry_hook(s);
}

namespace {

// Writes lowercase hex without a prefix, separated by single spaces, the form
// replay_native_set_command reads: 0x8000101 and 0x8000200 give "8000101 8000200". A piece needs
// at most 18 bytes: a space, 16 digits and the terminator.
std::string keys_text(const std::vector<std::uint64_t>& keys) {
    std::string text;
    char piece[24];
    for (const std::uint64_t key : keys) {
        std::snprintf(piece, sizeof piece, "%s%llx", text.empty() ? "" : " ", static_cast<unsigned long long>(key));
        text += piece;
    }
    return text;
}

// The steps that must follow a restored checkpoint. The clock restarts at 0 here;
// parse_host_bookkeeping is the way a recorded clock comes back. The rewind history goes because
// its entries belong to the machine that was replaced.
void load_checkpoint_side_effects(Session& s) {
    s.bus->io.set_keys(s.bus->io.keys);
    s.frame_base = s.ppu->frame_count;
    g_runtime_clock = 0;
    runtime_insn_ring_clear();
    ++g_runtime_state_generation;
    if (s.window.pacer) s.window.pacer->reset();
    s.host_actions.rewind_history.clear();
    s.host_actions.rewind_next_frame = s.ppu->frame_count;
}

// CORVANTEL_DIAGNOSTICS_TEST_POKE "frame:address": during a playback, one
// byte of work RAM is flipped when that frame is fingerprinted, so a test
// can see the divergence report of a real machine.
struct TestPoke {
    // Cleared by the first flip. Without that, a second fingerprint of the same frame would flip
    // the bit back.
    bool armed = false;
    std::uint64_t frame = 0;
    std::uint32_t address = 0;
};

TestPoke read_test_poke() {
    TestPoke poke;
    const char* text = runtime_env::nonempty_text("CORVANTEL_DIAGNOSTICS_TEST_POKE");
    unsigned long long frame = 0;
    unsigned address = 0;
    // Both numbers must parse or the poke stays off. The frame is decimal and the address hex:
    // "120:3001234" means frame 120 and address 0x03001234.
    if (text && std::sscanf(text, "%llu:%x", &frame, &address) == 2) {
        poke.armed = true;
        poke.frame = frame;
        poke.address = address;
    }
    return poke;
}

void apply_test_poke(Session& s, TestPoke& poke) {
    if (!poke.armed || !s.replay.replaying || s.ppu->frame_count != poke.frame) return;
    poke.armed = false;
    gba::GbaBus& bus = *s.bus;
    // The masks keep the index inside the 32 KiB and 256 KiB arrays. 0x03001234 flips bit 0 of
    // iwram[0x1234]; an address with another top byte lands in EWRAM, so 0x02040010 flips
    // ewram[0x10].
    if ((poke.address >> 24) == 0x03) bus.iwram[poke.address & 0x7FFF] ^= 0x01;
    else bus.ewram[poke.address & 0x3FFFF] ^= 0x01;
}

}  // namespace

// Parses the whole list before healing starts, so one bad word or one key too many rejects the
// record with nothing compiled.
bool replay_native_set_command(const std::string& text, std::string& error) {
    std::vector<std::uint64_t> keys;
    std::size_t at = 0;
    while (at < text.size()) {
        // After the last word find returns npos, which min turns into the text's end; at then
        // passes the size and the loop stops. Doubled spaces give empty words, which are skipped.
        const std::size_t end = std::min(text.find(' ', at), text.size());
        const std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        // Sixteen hex digits fill 64 bits exactly, so the conversion below can neither overflow
        // nor throw.
        if (word.size() > 16 || word.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            error = "invalid native-set record";
            return false;
        }
        if (keys.size() == kReplayNativeSetLimit) {
            error = "native-set record lists more than " + std::to_string(kReplayNativeSetLimit) + " functions";
            return false;
        }
        keys.push_back(std::stoull(word, nullptr, 16));
    }
    // Healing decides what it may compile (its own bound and rules).
    return selfheal_heal_batch(keys, &error);
}

std::uint64_t frame_counter_hook(const Session& s) { return s.ppu->frame_count; }

// Goes up with each state load, rewind and checkpoint load, so a change between two frames shows
// that the machine was replaced.
std::uint64_t state_generation_hook() { return g_runtime_state_generation; }

bool serialize_checkpoint(Session& s, debug::ReplayBytes& out, std::string& error) {
    return write_snapshot(out, snapshot_context(s), error);
}

bool load_checkpoint(Session& s, const debug::ReplayBytes& bytes, std::string& error) {
    // The container is checked whole before any section is applied.
    if (!read_snapshot(bytes.data(), bytes.size(), snapshot_context(s), error)) return false;
    load_checkpoint_side_effects(s);
    return true;
}

// Five decimal numbers in the order parse_host_bookkeeping expects. The longest text is five
// numbers of 20 characters and four spaces, 104 in all, which fits the buffer.
std::string host_bookkeeping_text() {
    RuntimeClockState c;
    runtime_clock_save(c);
    char text[128];
    std::snprintf(text, sizeof text, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64, c.clock,
                  c.vblank_count, c.last_yield_vblank, c.pending_cycles, c.countdown);
    return text;
}

bool parse_host_bookkeeping(const std::string& text) {
    unsigned long long v[4] = {};
    long long countdown = 0;
    int used = 0;
    // %n stores how many characters were consumed, which must be the whole text. "1 2 3 4 5x"
    // converts five numbers but stops at 9 of 10 characters and is refused. The clock is restored
    // only after this check.
    if (std::sscanf(text.c_str(), "%llu %llu %llu %llu %lld%n", &v[0], &v[1], &v[2], &v[3], &countdown, &used) != 5 ||
        static_cast<std::size_t>(used) != text.size())
        return false;
    RuntimeClockState c;
    c.clock = v[0];
    c.vblank_count = v[1];
    c.last_yield_vblank = v[2];
    c.pending_cycles = v[3];
    c.countdown = countdown;
    runtime_clock_restore(c);
    return true;
}

// The entries point at live memory and copy nothing, so they must be read before the guest runs
// on. The list is rebuilt on each call because the call-stack region covers only the entries in
// use, 4 bytes each.
void diagnostic_regions(Session& s, std::vector<DiagnosticRegion>& out) {
    gba::GbaBus& bus = *s.bus;
    out.clear();
    out.push_back({"EWRAM", bus.ewram, sizeof bus.ewram, 0});
    out.push_back({"IWRAM", bus.iwram, sizeof bus.iwram, 0});
    out.push_back({"CPU", &g_cpu, 180, 0});
    out.push_back({"IO", bus.io.regs, 1024, 0});
    out.push_back({"call-stack", runtime_call_stack_entries(), 4ull * runtime_call_stack_depth(), 1});
    out.push_back({"VRAM", bus.vram, sizeof bus.vram, 0});
    out.push_back({"palette", bus.palette, sizeof bus.palette, 0});
    out.push_back({"OAM", bus.oam, sizeof bus.oam, 0});
}

// The first chip present wins, in the order flash, EEPROM, SRAM. Without one the result is empty,
// so old bytes in out do not survive.
void save_memory_snapshot(const Session& s, debug::ReplayBytes& out) {
    const gba::SaveChips& saves = s.bus->saves;
    if (saves.flash_present) out = saves.export_flash();
    else if (saves.eeprom_present) out = saves.export_eeprom();
    else if (saves.sram_present) out = saves.export_sram();
    else out.clear();
}

// Lets the recorder notice save activity without exporting the chip. It counts writes, so it also
// moves when the same bytes are written again.
std::uint64_t save_change_count_hook(const Session& s) { return s.bus->saves.write_count; }

void capture_frame_input(const Session& s, DiagnosticFrameInput& out) {
    const gba::GbaBus& bus = *s.bus;
    // Reads the key word from the two bytes of the register at 0x130, low byte first, and keeps
    // the ten key bits.
    out.keys = static_cast<std::uint16_t>((bus.io.regs[0x130] | bus.io.regs[0x131] << 8) & 0x3FF);
    out.gyro = bus.gyro.enabled() ? bus.gyro.offset : 0;
    out.light = bus.solar.enabled() ? bus.solar.light_level() : -1;
    // Stored relative to the base time, so apply_frame_input can add it to the base of the machine
    // that plays it back.
    if (bus.rtc.enabled()) out.rtc_seconds = bus.rtc.now_seconds() - bus.rtc.base_seconds;
    const gba::GbaPpu& ppu = *s.ppu;
    out.left = static_cast<std::uint16_t>(ppu.margin_left);
    out.right = static_cast<std::uint16_t>(ppu.margin_right);
    out.top = static_cast<std::uint16_t>(ppu.margin_top);
    out.bottom = static_cast<std::uint16_t>(ppu.margin_bottom);
    // Margins widen the 240 by 160 screen: 24 columns on each side give a width of 288.
    out.width = static_cast<std::uint16_t>(240 + out.left + out.right);
    out.height = static_cast<std::uint16_t>(160 + out.top + out.bottom);
}

void apply_frame_input(Session& s, const DiagnosticFrameInput& in) {
    gba::GbaBus& bus = *s.bus;
    bus.io.set_keys(in.keys);
    // The recorded word already holds the final keys, so the second source is set to all released
    // and cannot add a press.
    bus.io.set_keys_extra(0x3FF);
    if (bus.gyro.enabled()) bus.gyro.set_offset(in.gyro);
    if (bus.solar.enabled()) bus.solar.override_level = in.light;
    // The clock reports the pinned seconds plus its own offset.
    if (bus.rtc.enabled() && in.rtc_seconds != std::numeric_limits<std::int64_t>::min())
        bus.rtc.set_replay_time(bus.rtc.base_seconds + in.rtc_seconds - bus.rtc.offset);
    gba::GbaPpu& ppu = *s.ppu;
    if (ppu.margin_left != in.left || ppu.margin_right != in.right || ppu.margin_top != in.top ||
        ppu.margin_bottom != in.bottom)
        ppu.set_margins(in.left, in.right, in.top, in.bottom);
}

void request_unwind_hook() { runtime_request_unwind(); }

std::string native_set_text_a() { return keys_text(selfheal_publish_deferred()); }

std::string native_set_text_b() { return keys_text(selfheal_healed_keys()); }

// Undoes the deferred mode that arm_replay sets for a capture, so finished heals take effect at
// once again when recording stops.
void native_set_reset() { selfheal_set_publish_mode(kHealPublishNow); }

debug::ReplayHooks make_replay_hooks(Session& s) {
    debug::ReplayHooks h;
    h.frame_counter = [&s] { return frame_counter_hook(s); };
    h.load_generation = state_generation_hook;
    h.serialize_checkpoint = [&s](debug::ReplayBytes& out, std::string& error) {
        return serialize_checkpoint(s, out, error);
    };
    h.load_checkpoint = [&s](const debug::ReplayBytes& bytes, std::string& error) {
        return load_checkpoint(s, bytes, error);
    };
    h.host_bookkeeping_text = host_bookkeeping_text;
    h.parse_host_bookkeeping = parse_host_bookkeeping;
    // The environment is read once, when the hooks are built, and the poke then lives in the
    // lambda. It is applied before the regions are listed, so the fingerprint of that frame
    // already sees the flipped byte.
    h.diagnostic_regions = [&s, poke = read_test_poke()](std::vector<DiagnosticRegion>& out) mutable {
        apply_test_poke(s, poke);
        diagnostic_regions(s, out);
    };
    h.save_memory_snapshot = [&s](debug::ReplayBytes& out) { save_memory_snapshot(s, out); };
    h.save_memory_id = [&s] { return save_change_count_hook(s); };
    h.capture_frame_input = [&s](DiagnosticFrameInput& out) { capture_frame_input(s, out); };
    h.apply_frame_input = [&s](const DiagnosticFrameInput& in) { apply_frame_input(s, in); };
    h.request_unwind = request_unwind_hook;
    h.native_set_additions = native_set_text_a;
    h.native_set_text = native_set_text_b;
    h.capture_stopped = native_set_reset;
    h.apply_native_set = replay_native_set_command;
    return h;
}

debug::DiagnosticsIdentity make_diagnostics_identity(const Session& s) {
    debug::DiagnosticsIdentity id;
    const fs::path exe_dir = s.exe_dir.empty() ? fs::path(".") : fs::path(s.exe_dir);
    const char* dir = runtime_env::nonempty_text("CORVANTEL_DIAGNOSTICS_DIR");
    // The environment variable replaces the whole path; without it recordings go below the
    // program's own directory.
    id.directory = dir ? std::string(dir) : (exe_dir / "diagnostics" / "replays").string();
    id.program_stem = fs::path(s.program_path).stem().string();
    if (id.program_stem.empty()) id.program_stem = "corvantel";
    id.rom_sha1 = s.rom_sha1;
    id.build_revision = debug::build_revision();
    id.build_identity = debug::build_identity();
    id.title = s.options.title && *s.options.title ? s.options.title : "corvantel";
    // Each copy is capped where its own reader stops.
    id.file_copies = {{(exe_dir / "config.ini").string(), ".config.ini", kSettingsFileLimit},
                      {s.config.config_path, ".game.toml", kGameConfigFileLimit},
                      {(exe_dir / "mods" / "state.toml").string(), ".mods.toml", kModStateFileLimit}};
    // A session without a save path has no battery file to copy.
    if (!s.config.save_path.empty()) id.file_copies.push_back({s.config.save_path, ".sav", kLargestSaveImage});
    std::string args;
    for (const std::string& a : s.arguments) args += a + "\n";
    id.text_files = {{args, ".args.txt"}};
    id.checkpoint_budget = debug::replay_history_budget(runtime_env::text("CORVANTEL_DIAGNOSTICS_HISTORY_MIB"));
    id.keep = debug::replay_keep_settings((exe_dir / "config.ini").string());
    return id;
}

// Returns 2 only when a requested playback cannot start, since the run then has no purpose. A
// capture that cannot start logs a message and returns 0, and the session runs on unrecorded.
int arm_replay(Session& s) {
    const debug::ReplayHooks hooks = make_replay_hooks(s);
    if (!s.config.replay_diagnostic_path.empty()) {
        if (!s.present_in_place || s.config.tcp_port > 0) {
            quenlo::log::message(Module::corvantel_diagnostics,
                                 "--replay-diagnostic needs present-in-place and no --tcp\n");
            runtime_clear_stacks();
            return 2;
        }
        if (!s.replay.start_replay(s.config.replay_diagnostic_path, make_diagnostics_identity(s), hooks)) {
            runtime_clear_stacks();
            return 2;
        }
        // Set only after the playback has started, so a failed start leaves the publish mode as it
        // was.
        selfheal_set_publish_mode(kHealPublishNoBackground);
        return 0;
    }
    const fs::path exe_dir = s.exe_dir.empty() ? fs::path(".") : fs::path(s.exe_dir);
    bool wanted =
        debug::replay_capture_enabled((exe_dir / "config.ini").string(), s.options.replay_capture_default != 0);
    const ModSessionSlots& mods = mod_session_slots();
    if (s.mods_loaded && mods.replay_capture) {
        const std::int32_t request = mods.replay_capture();
        // Later sources override earlier ones: config.ini with the game's default, then a mod's
        // request, then the environment. A negative request leaves the setting alone.
        if (request >= 0) wanted = request != 0;
    }
    // Only the first character counts: "0" turns capture off, while "1" and also "no" turn it on.
    if (const char* env = runtime_env::nonempty_text("CORVANTEL_DIAGNOSTICS")) wanted = env[0] != '0';
    if (!wanted) return 0;
    // The frame input holds keys, sensors, clock and margins but no cheat writes, so a playback
    // could not repeat them.
    if (!s.automation.cheats.empty()) {
        quenlo::log::message(Module::corvantel_diagnostics,
                             "replay capture disabled while CORVANTEL_CHEATS is active\n");
        return 0;
    }
    if (s.automation.mod_cheat_bus) {
        quenlo::log::message(Module::corvantel_diagnostics, "replay capture disabled while mod cheats are enabled\n");
        return 0;
    }
    // A headless session never records.
    if (!s.window.active || s.config.tcp_port > 0 || !s.present_in_place) return 0;
    if (!s.replay.start_capture(make_diagnostics_identity(s), hooks)) {
        quenlo::log::message(Module::corvantel_diagnostics, "replay capture needs present-in-place; not recording\n");
        return 0;
    }
    // From here finished heals wait until native_set_text_a publishes them and returns their keys,
    // which lets the recording note when each one took effect. The capture_stopped hook ends this
    // mode.
    selfheal_set_publish_mode(kHealPublishDeferred);
    return 0;
}

}  // namespace corvantel
