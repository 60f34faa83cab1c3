#pragma once
// The locals of one run_game call, shared by its start-up and run-loop
// halves. Nothing here outlives the call.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/replay/replay_session.h"
#include "diagnostics/snapshot/snapshot.h"
#include "diagnostics/snapshot/snapshot_mods.h"
#include "gba/cart/bios_image.h"
#include "gba/cart/cartridge_header.h"
#include "gba/console/console.h"
#include "host/config/display_settings.h"
#include "host/config/environment_options.h"
#include "host/config/run_options.h"
#include "host/config/session_config.h"
#include "host/session/frame_budget.h"
#include "host/session/host_actions.h"
#include "host/session/save_upkeep.h"
#include "host/session/session_automation.h"
#include "host/session/session_window.h"

namespace corvantel {

struct ObserveServer;

struct Session {
    explicit Session(const RunOptions& run_options) : options(run_options) {}
    ~Session();

    const RunOptions& options;
    std::string program_path;
    std::vector<std::string> arguments;  // argv from the program path on
    std::string exe_dir;
    DisplaySettings saved_display;  // config.ini [Display], read once at the start
    SessionConfig config;
    HostOptions host;  // the host's switches, read once at the start
    gba::BiosImage bios;
    std::string bios_sha1;
    std::vector<std::uint8_t> rom;
    std::string rom_sha1;
    gba::CartridgeHeader header;
    std::unique_ptr<gba::Console> console;
    gba::GbaBus* bus = nullptr;  // the console's parts, once it is built
    gba::GbaPpu* ppu = nullptr;
    bool attached = false;
    bool force_interp = false;
    bool output_failed = false;                  // a file the session had to write was not; the run ends non-zero
    bool mods_loaded = false;                    // the mod catalog loaded for this game; committed before the machine
    bool resize_view_active = false;             // the view follows the window's drawable size
    bool adaptive_view_deferred = false;         // the game's adaptive-view mod decides the view
    std::optional<int> netplay_code;             // the exit code of a session handed to a netplay host
    bool extended_view_hooks_installed = false;  // once per session, when the view first has margins
    std::string miss_proposal_path;
    std::string coverage_path;
    SessionAutomation automation;
    FrameBudgetCounters counters;
    std::uint64_t frame_base = 0;
    std::uint64_t step_limit = ~std::uint64_t{0};
    std::uint64_t presented_frames = 0;
    bool present_in_place = true;
    SaveUpkeep save_upkeep;
    bool suspend_kept = false;  // a suspend the user asked for outlives the session
    debug::ReplaySession replay;
    std::uint64_t replay_tick_frame = ~std::uint64_t{0};  // last frame the headless replay handled
    WindowState window;  // created only in the window mode; closed before the machine goes
    HostActions host_actions;
    std::shared_ptr<ObserveServer> observe;  // the observing debug server, when one runs

    // Prints the failure, undoes the core state and gives the exit code.
    int fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void detach();
};

// Parts of run_game (session_start.cpp, session_loop.cpp).
int start_session(Session& s, int argc, char** argv);  // 0 to go on, else the exit code
int run_session(Session& s);                           // loop and shutdown; the exit code

// Step 5 of the start: a session whose options carry a netplay host with its
// flag set is run by that host, on this build's own cartridge and the BIOS
// of `retail_bios_sha1` only; its result goes to netplay_code. The images
// are loaded; 0 once handed over, else the exit code of the refusal.
bool netplay_requested(const Session& s);
int hand_over_to_netplay(Session& s, const char* retail_bios_sha1);

// The machine a state file saves or loads: this session's bus, PPU, image
// and counters (no mod state in this build).
inline SnapshotContext snapshot_context(Session& s) {
    SnapshotContext ctx;
    ctx.bus = s.bus;
    ctx.ppu = s.ppu;
    ctx.rom_sha1 = s.rom_sha1.c_str();
    ctx.steps = &s.counters.core_steps;
    ctx.cycles = &s.counters.cycles_elapsed;
    ctx.sync_frames = &s.counters.sync_frames;
    ctx.mods = mod_state_process_registry();
    return ctx;
}

}  // namespace corvantel
