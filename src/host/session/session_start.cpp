// Start-up of a session, up to the booted machine and the armed automation.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/file_replace/file_replace.h"
#include "gba/apu/mp2k_detect.h"
#include "gba/backend_names.h"
#include "gba/cart/save_type.h"
#include "gba/console/console.h"
#include "gba/dma/dma.h"
#include "gba/ppu/ppu_hooks.h"
#include "host/battery/battery_save.h"
#include "host/config/display_settings.h"
#include "host/config/environment_options.h"
#include "host/config/ini_file.h"
#include "host/config/text_parse.h"
#include "host/images/image_resolve.h"
#include "host/savetype/save_config.h"
#include "host/session/mod_session_slots.h"
#include "host/session/sensor_feed.h"
#include "host/session/session_state.h"
#include "host/session/session_video.h"
#include "platform/env/env_switch.h"
#include "platform/file_io.h"
#include "platform/log/messages.h"
#include "platform/private_files.h"
#include "quenlo/build_config.h"
#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/fatal/fatal.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"
#include "selfheal/worker/heal_worker.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

// Without translated code every instruction runs in the interpreter, switch
// or not, so the line must not claim the recompiled backend.
const char* cpu_backend_text(bool forced) {
    if (forced) return "interpreter (CORVANTEL_FORCE_INTERP)";
    // Both tables must be empty for this answer. A count above zero in either one, say 0 guest
    // entries and 12 BIOS entries, falls through to the recompiled text.
    if (g_guest_dispatch_count == 0 && g_bios_dispatch_count == 0)
        return "interpreter (no translated code for this image)";
    return "static-recompiled";
}

// Both bounds are inclusive in check_cartridge: 192 bytes still pass and so do 0x4000000
// (67,108,864). The lower one is the length of a GBA cartridge header, so the header parser is not
// handed an image shorter than that.
constexpr std::size_t kMinRomSize = 192;
// Also given to the cartridge's image spec as its largest size, so the resolver and
// check_cartridge work with one limit. Change it here and both follow.
constexpr std::size_t kMaxRomSize = 0x4000000;

// Covers both flash sizes with the default case. set_up_save_memory returns before it gets here
// for a type without a chip, so "flash" is not said of a cartridge that saves nothing.
const char* chip_word(gba::SaveType type) {
    switch (type) {
        case gba::SaveType::Sram: return "SRAM";
        case gba::SaveType::Eeprom: return "EEPROM";
        default: return "flash";
    }
}

// The verb belongs to the word because the result is placed straight before a number: "SRAM is"
// and 32768 give "SRAM is 32768 bytes" in the size messages.
const char* chip_size_word(gba::SaveType type) {
    switch (type) {
        case gba::SaveType::Sram: return "SRAM is";
        case gba::SaveType::Eeprom: return "EEPROM is";
        default: return "flash is";
    }
}

// The images are used either way; a path that could not be remembered is
// reported, and the run's code says an output failed. Both files lie in the
// program's folder: when that folder cannot be written, that is one line.
void note_unremembered(Session& s, const ImageLoadResult& bios, const ImageLoadResult* rom) {
    // A null rom means the cartridge did not resolve. Then both is false and the loop below
    // reports the BIOS alone.
    const bool both = rom != nullptr && !rom->remember_error.empty() && !bios.remember_error.empty();
    std::string reason;
    const std::string folder = program_directory(s.program_path);
    // The folder is probed only when both paths failed, since one cause then probably explains
    // both. If the folder turns out to be writable, the two errors have their own reasons and are
    // reported one by one below.
    if (both && !platform::folder_writable(folder, reason)) {
        quenlo::log::message(Module::corvantel_runtime,
                             "could not remember the BIOS and cartridge paths in bios.cfg and rom.cfg: the program's "
                             "folder %s cannot be written (%s)\n",
                             folder.c_str(), reason.c_str());
        s.output_failed = true;
        return;
    }
    // The BIOS comes first, as it is resolved first. An image that was remembered has an empty
    // remember_error and is passed over, so a run without trouble prints nothing and leaves
    // output_failed as it was.
    for (const ImageLoadResult* image : {&bios, rom}) {
        if (image == nullptr || image->remember_error.empty()) continue;
        quenlo::log::message(Module::corvantel_runtime, "%s\n", image->remember_error.c_str());
        s.output_failed = true;
    }
}

// Steps 6 and 7: both images; the picker only for a session with a window.
int load_images(Session& s) {
    // A bounded, automated or windowless session may not wait on a picker.
    const ImageResolveOptions picker = session_image_options(s.config, HostWindow::supported());
    ImagePickerSpec bios_spec;
    bios_spec.label = "GBA BIOS";
    // Label and pattern alternate, parted by NULs inside the literal. The written final \0 and the
    // literal's own terminator together make the double NUL that ends such a list, so the last \0
    // must stay.
    bios_spec.filter = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0All Files (*.*)\0*.*\0";
    bios_spec.dialog_title = "Select your GBA BIOS dump (gba_bios.bin)";
    bios_spec.remembered_file = "bios.cfg";
    bios_spec.expected_size = quenlo::build::kRetailBiosSize;
    // A digest in the configuration replaces the built-in retail one. Netplay still compares with
    // the retail digest later, so a BIOS accepted here can be refused there.
    bios_spec.expected_sha1 = s.config.bios_sha1.empty() ? quenlo::build::kRetailBiosSha1 : s.config.bios_sha1.c_str();
    bios_spec.expected_crc32 = s.config.bios_crc32;
    // Nobody can confirm a mismatch warning without a dialog: refuse it.
    bios_spec.strict = true;
    bios_spec.remember = true;
    ImageLoadResult bios = resolve_image_file(s.config.bios_path, bios_spec, s.program_path, picker);
    if (!bios.ok) return s.fail("[corvantel:runtime] BIOS resolution failed: %s\n", bios.error.c_str());
    // The resolved path replaces the configured one, because the picker may have chosen another
    // file. hand_over_to_netplay passes this value on.
    s.config.bios_path = bios.path;
    std::string error;
    if (!s.bios.load_from_memory(bios.bytes.data(), bios.bytes.size(), {}, &error))
        return s.fail("[corvantel:runtime] %s\n", error.c_str());
    s.bios_sha1 = bios.sha1;

    // Tested before the cartridge is looked for, so nobody is asked to pick a file that could not
    // be checked afterwards.
    if (s.config.rom_sha1.empty())
        return s.fail(
            "[corvantel:runtime] missing expected ROM SHA-1; refusing to launch (per-game TOML must set "
            "[rom].sha1)\n");
    ImagePickerSpec rom_spec;
    rom_spec.label = s.config.short_name.empty() ? "game ROM" : s.config.short_name.c_str();
    rom_spec.filter = "GBA ROM (*.gba;*.GBA)\0*.gba;*.GBA\0All Files (*.*)\0*.*\0";
    rom_spec.dialog_title = "Select the game ROM (.gba)";
    rom_spec.remembered_file = "rom.cfg";
    rom_spec.expected_sha1 = s.config.rom_sha1.c_str();
    rom_spec.expected_crc32 = s.config.rom_crc32;
    // The cartridge digest is compared by the session itself right after.
    rom_spec.strict = false;
    rom_spec.remember = true;
    rom_spec.largest_size = kMaxRomSize;
    ImageLoadResult rom = resolve_image_file(s.config.rom_path, rom_spec, s.program_path, picker);
    // The BIOS was already resolved at this point, so a failure to remember its path is still
    // reported before the cartridge's own error ends the start.
    if (!rom.ok) {
        note_unremembered(s, bios, nullptr);
        return s.fail("[corvantel:runtime] ROM resolution failed: %s\n", rom.error.c_str());
    }
    s.config.rom_path = rom.path;
    note_unremembered(s, bios, &rom);
    // Moves the image into the session, which owns it from here on. set_up_cartridge_devices later
    // hands the bus a pointer into this vector, so it must not be resized or replaced after that.
    s.rom = std::move(rom.bytes);
    s.rom_sha1 = rom.sha1;
    return 0;
}

// The checks go from cheap to specific: size, digest, then header. The header is parsed only for
// an image whose digest matched, so the title, code and save type used later come from the
// expected cartridge.
int check_cartridge(Session& s) {
    if (s.rom.size() < kMinRomSize || s.rom.size() > kMaxRomSize)
        return s.fail("[corvantel:runtime] invalid ROM size: %zu bytes\n", s.rom.size());
    // Both sides are lowered first, so a digest written in capitals in the configuration still
    // matches. The message prints them as they were given.
    if (lower_ascii(s.rom_sha1) != lower_ascii(s.config.rom_sha1))
        return s.fail("[corvantel:runtime] ROM SHA-1 mismatch: got %s expected %s\n", s.rom_sha1.c_str(),
                      s.config.rom_sha1.c_str());
    s.header = gba::parse_cartridge_header(s.rom.data(), s.rom.size());
    if (!s.header.valid) return s.fail("[corvantel:runtime] invalid ROM header: %s\n", s.header.error.c_str());
    if (!s.config.quiet) {
        // The constant is wrapped in std::size_t because %zu needs exactly that type; a plain int
        // in a variadic call would be undefined behaviour.
        std::printf("bios_loaded sha1=%s size=%zu\n", s.bios_sha1.c_str(), std::size_t{16384});
        std::printf("rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n",
                    s.rom_sha1.c_str(), s.rom.size(), s.header.title.c_str(), s.header.game_code.c_str(),
                    s.header.entry_target, gba::save_type_name(s.header.save_type), s.header.save_signature.c_str());
    }
    return 0;
}

// Step 4: a game whose wider views come from its adaptive-view mod leaves
// the view to that mod unless the command line chose a kind of view the game
// supports itself (a game.toml value alone is no such choice).
void defer_view_to_mod(Session& s) {
    // Cleared first so that each early return below leaves the view with the configuration.
    // commit_mods and choose_view both act on this flag.
    s.adaptive_view_deferred = false;
    if (!s.options.adaptive_view_mod) return;
    // Which kind of support counts depends on the kind asked for: a resize-driven request needs
    // resize_view_supported, a fixed one fixed_view_supported.
    const bool supported = s.config.resize_view ? s.options.resize_view_supported : s.options.fixed_view_supported;
    // Both halves are needed. An explicit choice of a view the game does not support itself still
    // goes to the mod, and so does a supported view that was not explicitly chosen.
    if (s.config.resize_view_set && supported) return;
    // Zero is a placeholder until commit_mods asks the mod. If no mod state loads, it stays zero
    // and the session has no resize-driven view.
    s.config.resize_view = 0;
    s.adaptive_view_deferred = true;
}

// Step 4: the mod catalog of this game, from "mods" beside the program.
void load_mods(Session& s) {
    const ModSessionSlots& mods = mod_session_slots();
    const bool netplay = netplay_requested(s);
    // Without a loader, without a game id, or under netplay, mods_loaded keeps its value and no
    // catalog is read. The null test must come before the dereference of game_id.
    if (!mods.load_mod_state || !s.options.game_id || !*s.options.game_id || netplay) return;
    const std::string root = (std::filesystem::path(s.exe_dir) / "mods").string();
    std::string error;
    // Uses the configured digest, not that of the image, because start_session calls this before
    // load_images. check_cartridge later proves the two equal, and only then does commit_mods
    // commit the choice.
    s.mods_loaded = mods.load_mod_state(root, s.options.game_id, lower_ascii(s.config.rom_sha1), &error);
    // Not fatal: the session goes on, and commit_mods sees mods_loaded false and does nothing.
    if (!s.mods_loaded) quenlo::log::message(Module::corvantel_runtime, "mods unavailable: %s\n", error.c_str());
    // A package whose manifest fails does nothing in this session: said here,
    // not only in the launcher, so a cheat that does not apply has a reason.
    if (s.mods_loaded && mods.left_out_packages) {
        for (const std::string& line : mods.left_out_packages())
            quenlo::log::message(Module::corvantel_runtime, "mod package %s\n", line.c_str());
    }
}

// Step 11: the choice committed for the checked cartridge, then the mod session.
int commit_mods(Session& s) {
    const ModSessionSlots& mods = mod_session_slots();
    // Zero here means there is nothing to commit, which is a normal start without mods.
    if (!s.mods_loaded || !mods.commit_mod_state) return 0;
    std::string error;
    // Unlike a catalog that does not load, a selection that cannot be committed stops the start,
    // so the game does not run without the mods the user chose.
    if (!mods.commit_mod_state(s.config.rom_path, &error))
        return s.fail("[corvantel:runtime] cannot launch with selected mods: %s\n", error.c_str());
    if (mods.begin_session) mods.begin_session();
    // An internal resolution that was set explicitly wins over the mod's scale, and a scale of
    // zero or less changes nothing. This has to happen before build_machine, which calls
    // set_up_internal_resolution.
    if (!s.config.internal_resolution_set && mods.hd_scale && mods.hd_scale() > 0) {
        s.config.internal_resolution = mods.hd_scale();
        s.config.internal_resolution_from_mod = 1;
    }
    // Fills the placeholder left by defer_view_to_mod, reduced to 0 or 1. choose_view runs later
    // and reads the result as the request for a resize-driven view.
    if (s.adaptive_view_deferred && mods.adaptive_view) s.config.resize_view = mods.adaptive_view() != 0 ? 1 : 0;
    return 0;
}

// Creates the console and fixes the backends. Options from the environment must be in place
// already, since force_interp is read from them here, and choose_view and the cartridge set-up
// need the bus and ppu pointers stored here.
int build_machine(Session& s, const gba::ConsoleOptions& console_options) {
    // The session owns the console. s.bus and s.ppu are plain pointers into it, so they are valid
    // only as long as this object lives.
    s.console = std::make_unique<gba::Console>(console_options);
    s.bus = &s.console->bus();
    s.ppu = &s.console->ppu();
    if (const int code = set_up_internal_resolution(s)) return code;
    // The bus keeps the address of a session member, so the Session must neither move nor go away
    // while the bus can still read the BIOS.
    s.bus->bios = &s.bios;
    // Runs before the mode is set because it works on s.config, and the next line takes bios_hle
    // from there. In the other order a change made here would miss the runtime.
    apply_bios_environment(s.config);
    runtime_set_bios_mode(s.config.bios_hle ? kRuntimeBiosModeHle : kRuntimeBiosModeLle);
    const bool quiet = s.config.quiet;
    if (!quiet) {
        std::printf("bios_backend=%s\n", runtime_bios_mode_name(runtime_bios_mode()));
        std::printf("bios_math_backend=%s\n", runtime_bios_math_hle_enabled() ? gba::kBackendNames.bios_math_hle
                                                                              : gba::kBackendNames.bios_math_lle);
    }
    std::printf("scanline_backend=%s\n", gba::kBackendNames.scanline);
    std::printf("memory_backend=%s\n", gba::kBackendNames.memory);
    if (!quiet) std::printf("dma_ram_backend=%s\n", gba::dma_ram_backend_name());
    std::printf("hd_sampler_backend=%s\n", gba::hd_sampler_backend_name());
    std::printf("presentation_backend=%s\n", presentation_backend_name());
    // Pushes the backend lines out of the stdout buffer before the next line goes through the log,
    // so that they keep their order when both end up in one place.
    std::fflush(stdout);
    s.force_interp = runtime_options().force_interp;
    quenlo::log::message(Module::plain, "cpu_backend=%s\n", cpu_backend_text(s.force_interp));
    // Strict static mode and a forced interpreter contradict each other, so the start ends here
    // instead of one silently overriding the other.
    if (s.host.strict_static && s.force_interp) {
        std::fputs("force_interp=REJECTED strict static mode requires the generated native backend\n", stderr);
        // The reason is already on stderr. A null format makes fail() print nothing while it still
        // clears the stacks and returns 1.
        return s.fail(nullptr);
    }
    std::printf("scanline_backend=%s\n", gba::kBackendNames.scanline);
    if (!quiet) {
        std::printf("force_interp=%s\n", s.force_interp ? "ENABLED" : "DISABLED");
        if (s.force_interp)
            std::printf("force-interp: main-thread instructions interpreted (quenlo backend disabled)\n");
    }
    // Comes last here and before choose_view, which reads the view settings from s.config.
    apply_view_environment(s.config, s.options);
    return 0;
}

// Step 13: the view. The resize-driven view needs the game's opt-in and a
// window; the window then follows the drawable size (refresh_view_geometry).
void choose_view(Session& s) {
    const bool quiet = s.config.quiet;
    // The opt-in alone is not enough: a game whose max_resize_width is 240 has no room to grow and
    // counts as not capable.
    const bool capable = s.options.resize_view_capable && s.options.max_resize_width > 240;
    s.resize_view_active = s.config.resize_view && capable && s.config.window;
    // The branches below explain a refused request. The missing opt-in is named first, so a game
    // that lacks both it and a window gets the opt-in message.
    if (s.config.resize_view && !quiet) {
        quenlo::log::message(Module::corvantel_runtime,
                             "resize-driven request: capability=%s window=%s max=%u enabled=%s\n",
                             s.options.resize_view_capable ? "yes" : "no", s.config.window ? "yes" : "no",
                             unsigned{s.options.max_resize_width}, s.resize_view_active ? "yes" : "no");
        if (s.resize_view_active) {
            // Nothing to explain.
        } else if (!capable) {
            quenlo::log::message(Module::corvantel_runtime,
                                 "resize-driven view requested, but this game has not opted in; rendering "
                                 "faithful/fixed view\n");
        } else {
            quenlo::log::message(Module::corvantel_runtime,
                                 "resize-driven view requires a host window; rendering the configured fixed view\n");
        }
    }
    s.extended_view_hooks_installed = false;
    // A fullscreen resize-driven session starts from the plain 240 columns, not from the
    // configured width. The environment may still replace this starting value below.
    std::int64_t requested = s.resize_view_active && s.config.fullscreen != 0 ? 240 : s.config.view_width;
    const char* vw = s.host.view_width ? s.host.view_width->c_str() : nullptr;
    bool taken = false;
    if (vw) {
        char* end = nullptr;
        // Base 0 takes decimal, 0x and leading-zero octal text, so "0x180" is 384 and "0400" is
        // 256. The test of end refuses trailing characters, as in "384px", and the test of *vw
        // refuses empty text.
        const long long v = std::strtoll(vw, &end, 0);
        if (*vw && end && *end == '\0' && v >= 240) {
            requested = v;
            taken = true;
        } else if (!quiet) {
            quenlo::log::message(Module::corvantel_runtime,
                                 "ignoring invalid CORVANTEL_VIEW_WIDTH='%s' (expected >= 240)\n", vw);
        }
    }
    // The widescreen setting counts only when no valid width was taken. An invalid
    // CORVANTEL_VIEW_WIDTH is reported and then still lets this one apply.
    if (!taken) {
        if (const char* ws = s.host.widescreen ? s.host.widescreen->c_str() : nullptr) {
            char* end = nullptr;
            const long long n = std::strtoll(ws, &end, 0);
            // The value is a number of extra columns for each side: 24 gives 240 + 48 = 288. The
            // upper bound keeps the result within a signed 32-bit int, since 0x3FFFFF88 would give
            // exactly 0x80000000; the messages below cast the width to int.
            if (*ws && end && *end == '\0' && n >= 0 && n < 0x3FFFFF88) requested = 240 + 2 * n;
        }
    }
    // For a deferred view the mod speaks last, over the configuration and the environment. A
    // positive width from it is taken; without one, an adaptive view that is off or absent means
    // 240, and one that is on keeps the request made so far.
    if (s.adaptive_view_deferred) {
        const ModSessionSlots& mods = mod_session_slots();
        const std::int32_t mod_width = mods.view_width ? mods.view_width() : 0;
        if (mod_width > 0) requested = mod_width;
        else if (!mods.adaptive_view || mods.adaptive_view() == 0) requested = 240;
    }
    // The game's maximum is itself held between 240 and 1280: a game that gives 0 gets 240, and
    // one that gives 2000 gets 1280.
    const std::int64_t limit = std::clamp<std::int64_t>(s.options.max_view_width, 240, 1280);
    // The request is raised to 240 first and then cut to the limit. A request of 480 in a game
    // with a maximum of 384 gives 384; a request of 100 gives 240.
    const std::int64_t effective = std::min(limit, std::max<std::int64_t>(requested, 240));
    if (!quiet) {
        // Two different reasons for a smaller view: the game allows nothing beyond 240, or it
        // allows less than was asked. The first test must precede the second, which would also be
        // true for it.
        if (effective == 240 && requested != 240 && s.options.max_view_width <= 240)
            quenlo::log::message(Module::corvantel_runtime,
                                 "extended view requested at %dx160, but this game has not opted in; "
                                 "rendering faithful 240x160\n",
                                 static_cast<int>(requested));
        else if (effective < requested)
            quenlo::log::message(Module::corvantel_runtime,
                                 "requested view %dx160 exceeds this game's validated maximum; clamping "
                                 "to %ux160\n",
                                 static_cast<int>(requested), static_cast<unsigned>(effective));
    }
    // Half of the columns beyond 240, rounded down, goes to the left, and the next statement gives
    // the remainder to the right. A width of 384 gives 72 and 72; an odd width of 301 gives 30 and
    // 31, so no column is lost.
    ViewRequest view{
        static_cast<std::uint32_t>(effective), static_cast<std::uint32_t>(effective / 2 - 120), 0, 160, 0, 0};
    view.right = view.width - 240 - view.left;
    // The game's hook gets the request by pointer and may change it, so it has to run before the
    // margins are passed to the PPU.
    if (s.options.view_request_hook) s.options.view_request_hook(&view, 0, 0);
    // The old session hooks go before install_view_hooks sets new ones. Clearing them after that
    // call would undo the installation.
    gba::clear_ppu_session_hooks();
    s.ppu->set_margins(view.left, view.right, view.top, view.bottom);
    publish_view_geometry(s);
    // Read back from the PPU, not taken from the request, so that view_width, the game's hooks and
    // the message agree with the margins really in force.
    const auto left = static_cast<std::uint32_t>(s.ppu->margin_left);
    const auto right = static_cast<std::uint32_t>(s.ppu->margin_right);
    s.config.view_width = static_cast<std::int32_t>(240 + left + right);
    // A view without side margins installs no hooks: the game then runs at its plain width, and
    // extended_view_hooks_installed stays false.
    if ((left | right) != 0 && s.options.install_view_hooks) {
        s.options.install_view_hooks(left, right);
        s.extended_view_hooks_installed = true;
        if (!quiet)
            quenlo::log::message(Module::corvantel_runtime,
                                 "extended view ON: requested=%dx160 effective=%ux%u margins=%u/%u; %s\n",
                                 static_cast<int>(requested), 240 + left + right, s.ppu->frame_height(), left, right,
                                 s.adaptive_view_deferred ? "disable the game's view mod for the faithful view"
                                                          : "set --view-width 240 for the faithful view");
    }
}

// Connects the cartridge image and its extra hardware to the bus. It needs the bus from
// build_machine and an image that check_cartridge has accepted, and it precedes the reset in
// attach_and_reset.
void set_up_cartridge_devices(Session& s) {
    gba::GbaBus& bus = *s.bus;
    // Borrowed memory: the bus reads s.rom in place, and the session keeps ownership.
    bus.rom = s.rom.data();
    bus.rom_size = s.rom.size();
    bus.mapper.reset(bus.rom, s.rom.size());
    bus.rtc.configure(bus.rom, s.rom.size());
    bus.gpio.add_device(&bus.rtc);
    bus.gyro.configure(bus.rom, s.rom.size());
    bus.gpio.add_device(&bus.gyro);
    // Either the game or the host environment can ask for the light sensor. The result decides
    // below whether a level provider is connected.
    bus.solar.configure(s.options.solar_present || s.host.solar);
    bus.gpio.add_device(&bus.solar);
    bus.apu.arm_mp2k_shadow(gba::find_mp2k_sound_drivers(bus.rom, s.rom.size()), bus.rom, s.rom.size(), bus.ewram,
                            sizeof bus.ewram, bus.iwram, sizeof bus.iwram, s.config.audio_shadow != 0);
    // Depends on arm_mp2k_shadow above, because the watched addresses come from the shadow that
    // call has set up.
    g_runtime_dispatch_watch_pcs.count =
        static_cast<std::uint32_t>(bus.apu.mp2k_shadow_watch_pcs(g_runtime_dispatch_watch_pcs.pcs, 4));
    // With nothing to watch the hook is explicitly null, so a hook from an earlier session does
    // not remain in this global.
    g_runtime_dispatch_watch_hook = g_runtime_dispatch_watch_pcs.count != 0 ? mp2k_driver_watch : nullptr;
    if (!s.config.quiet && bus.mapper.active)
        std::printf("matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", s.rom.size(),
                    std::size_t{8192}, std::size_t{512});
    // These two are globals, not session fields, so they go back to "no override, no source" even
    // when this cartridge has no light sensor.
    g_solar_override_index = -1;
    g_solar_level_source = nullptr;
    if (bus.solar.enabled()) {
        // The game's own provider may be null. The bus is given solar_level_provider, not this
        // pointer, so the source is reached through the global.
        g_solar_level_source = s.options.light_level_provider;
        bus.solar.level_provider = solar_level_provider;
    }
}

// The battery save must be writable before the game runs, or the last
// frames' save would be lost at the end: a given path in a folder that
// cannot be written is refused now, once, with the reason; beside a
// cartridge in such a folder the save is kept in the user's data folder
// instead, and an older save beside the cartridge is read from there.
int place_battery_save(Session& s, bool given, std::string& load_from) {
    // On entry save_path is filled in, and load_from holds the same path. If the folder is
    // writable both stay as they are; otherwise, on success, save_path names the new place to
    // write and load_from the file to read, which may differ.
    const std::filesystem::path path(s.config.save_path);
    std::string reason;
    if (platform::folder_writable(path.parent_path().string(), reason)) return 0;
    if (given)
        return s.fail(
            "[corvantel:runtime] the battery save %s cannot be written (%s); give --save a file in a "
            "folder that can be written\n",
            s.config.save_path.c_str(), reason.c_str());
    std::string base;
    std::string error;
    if (!platform::user_data_base(base, error))
        return s.fail("[corvantel:runtime] the battery save cannot be kept beside the cartridge (%s), and %s\n",
                      reason.c_str(), error.c_str());
    // Only the file name is carried over from the cartridge's folder. The two folder names must
    // match the tree that ensure_private_directory_tree makes below.
    const std::filesystem::path kept = std::filesystem::path(base) / "OrrivaneQuenlo" / "saves" / path.filename();
    std::string kept_reason;
    // The program's own folder is made here (a fresh account lacks even
    // the data folder): the flush creates none.
    std::error_code made;
    // The error code is not looked at here: if the base could not be made, the next two checks
    // fail and supply the reason for the message.
    std::filesystem::create_directories(base, made);
    if (!platform::ensure_private_directory_tree(base, "OrrivaneQuenlo/saves", kept_reason) ||
        !platform::folder_writable(kept.parent_path().string(), kept_reason))
        return s.fail(
            "[corvantel:runtime] the battery save can be written neither beside the cartridge (%s) nor in "
            "the data folder (%s)\n",
            reason.c_str(), kept_reason.c_str());
    std::error_code ec;
    // A save already in the data folder wins, even when one also lies beside the cartridge,
    // because it is where earlier runs of this kind wrote. The one beside the cartridge is read
    // only while the data folder has none; when neither exists, the path is the new one.
    load_from = std::filesystem::exists(kept, ec) || !std::filesystem::exists(path, ec) ? kept.string() : path.string();
    s.config.save_path = kept.string();
    quenlo::log::message(Module::corvantel_runtime,
                         "the cartridge's folder cannot be written (%s); the battery save is kept in %s\n",
                         reason.c_str(), s.config.save_path.c_str());
    return 0;
}

// Decides the save chip, enables it on the bus, settles where the save lives and loads an existing
// one. An unusable place or a file that does not fit ends the start here, before anything has been
// played.
int set_up_save_memory(Session& s) {
    SaveConfig resolved;
    std::string error;
    std::optional<gba::SaveType> configured;
    // Stays empty unless a type was set explicitly, so that resolve_save_config can tell "not
    // configured" from a configured value.
    if (s.config.save_type_set) configured = static_cast<gba::SaveType>(s.config.save_type);
    if (!resolve_save_config(s.header.save_type, configured, s.config.save_size,
                             s.host.save_type ? s.host.save_type->c_str() : nullptr, &resolved, &error))
        return s.fail("[corvantel:runtime] %s\n", error.c_str());
    // A type found by the cartridge's own signature is the ordinary case and prints nothing. Each
    // other source is shown with what was detected, so that a wrong setting can be recognised.
    if (resolved.source != SaveConfigSource::rom_signature) {
        std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                    save_config_source_name(resolved.source), gba::save_type_name(resolved.type),
                    static_cast<std::size_t>(resolved.size), gba::save_type_name(s.header.save_type),
                    s.header.save_signature.c_str(), static_cast<unsigned>(s.header.save_signature_offset));
        std::fflush(stdout);
    }
    // The resolved type replaces the detected one, so code that reads the header after this sees
    // the chip really in use.
    s.header.save_type = resolved.type;
    s.config.save_size = resolved.size;
    gba::SaveChips& chips = s.bus->saves;
    // A resolved size of 0 means "not given" and takes the usual size of the type: 0x8000 is 32
    // KiB, 0x2000 is 8 KiB, 0x10000 is 64 KiB and 0x20000 is 128 KiB.
    const auto size_or = [&](std::size_t fallback) {
        return resolved.size ? static_cast<std::size_t>(resolved.size) : fallback;
    };
    switch (resolved.type) {
        case gba::SaveType::Sram: chips.enable_sram(size_or(0x8000)); break;
        case gba::SaveType::Eeprom: chips.enable_eeprom(size_or(0x2000)); break;
        case gba::SaveType::Flash64K: chips.enable_flash(size_or(0x10000)); break;
        case gba::SaveType::Flash128K: chips.enable_flash(size_or(0x20000)); break;
        // A cartridge without a known save chip is no error. It returns before save_path is filled
        // in, so no battery file is looked for.
        default: return 0;
    }
    // Must be taken before the next line fills in a default. place_battery_save refuses a path the
    // user gave but may move one that was only derived.
    const bool given = !s.config.save_path.empty();
    if (!given) s.config.save_path = save_path_beside(s.config.rom_path);
    // Refused now, before anything is played: the flush creates no folder
    // and writes through no link to nothing.
    std::string unwritable;
    if (!save_path_writable(s.config.save_path, unwritable))
        return s.fail("[corvantel:runtime] %s\n", unwritable.c_str());
    std::string load_from = s.config.save_path;
    if (const int code = place_battery_save(s, given, load_from)) return code;
    std::error_code ec;
    // A missing file is the normal state before the first save: the enabled chip is left as it is
    // and the start goes on.
    if (!std::filesystem::exists(std::filesystem::path(load_from), ec) || ec) return 0;
    const gba::SaveType type = resolved.type;
    // A lambda and not a stored value, because the EEPROM can be widened further down and the size
    // must then be read afresh.
    const auto chip_size = [&] {
        return static_cast<std::size_t>(type == gba::SaveType::Sram     ? chips.sram_size
                                        : type == gba::SaveType::Eeprom ? chips.eeprom_size
                                                                        : chips.flash_size);
    };
    // Sized before it is read: a huge file costs no more than a fitting one.
    // An 8 KiB EEPROM image may widen a smaller chip, so it may be read.
    const std::uint64_t limit = type == gba::SaveType::Eeprom ? std::max<std::size_t>(chip_size(), 8192) : chip_size();
    std::vector<std::uint8_t> bytes;
    std::uint64_t file_size = 0;
    if (!read_file_bytes(load_from, bytes, error, limit, &file_size)) {
        // Tells two failures apart. A size within the limit means the read itself failed, as does
        // a size still 0 because it was never learnt; a larger size means the file does not fit,
        // and the message then gives both numbers.
        if (file_size <= limit) return s.fail("[corvantel:runtime] %s\n", error.c_str());
        return s.fail("[corvantel:runtime] save file too large: %s (%llu bytes, %s %zu bytes)\n", load_from.c_str(),
                      static_cast<unsigned long long>(file_size), chip_size_word(type), chip_size());
    }
    // An image of exactly 8192 bytes shows that the game uses the larger EEPROM, so a 512-byte
    // chip is enabled again at 8192 before loading. An image of another size leaves the chip
    // alone.
    if (type == gba::SaveType::Eeprom && bytes.size() == 8192 && chips.eeprom_size < 8192) chips.enable_eeprom(8192);
    const std::size_t chip = chip_size();
    // Still needed after the limited read, because an EEPROM file may be read up to 8192 bytes
    // whatever the chip. A 1000-byte file for a 512-byte chip passes the read and is refused here.
    if (bytes.size() > chip)
        return s.fail("[corvantel:runtime] save file too large: %s (%zu bytes, %s %zu bytes)\n", load_from.c_str(),
                      bytes.size(), chip_size_word(type), chip);
    const bool loaded = type == gba::SaveType::Sram     ? chips.load_sram(bytes.data(), bytes.size())
                        : type == gba::SaveType::Eeprom ? chips.load_eeprom(bytes.data(), bytes.size())
                                                        : chips.load_flash(bytes.data(), bytes.size());
    if (!loaded) return s.fail("[corvantel:runtime] failed to load %s save %s\n", chip_word(type), load_from.c_str());
    if (!s.config.quiet)
        std::printf("save_loaded path=\"%s\" size=%zu/%zu\n", quoted_text(load_from).c_str(), bytes.size(), chip);
    return 0;
}

// The process state was reset when the session started; resetting it again
// here would drop the view hooks and filter the configuration set since.
// A process killed while it replaced a file left its temporary copy; the
// folders this session writes into are swept of old ones.
void remove_stale_temporary_files(const Session& s) {
    // Called once set_up_save_memory has settled save_path, so the folder swept is the one the
    // battery save will really be written to.
    std::vector<std::string> folders;
    const auto add_parent = [&folders](const std::string& file) {
        if (file.empty()) return;
        const std::string parent = std::filesystem::path(file).parent_path().string();
        // A bare file name has an empty parent and means the working folder, so it is written as
        // "." to give the sweep a real path.
        folders.push_back(parent.empty() ? "." : parent);
    };
    add_parent(s.config.save_path);
    add_parent(s.config.dump_state_path);
    if (!s.config.state_dir.empty()) folders.push_back(s.config.state_dir);
    // std::unique removes only neighbouring duplicates, so the list is sorted first. The save and
    // the state dump often share a folder, which is then swept once. The comparison is textual:
    // "saves" and "./saves" remain two entries.
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const std::string& folder : folders) {
        if (const std::size_t removed = remove_stale_temporaries(folder))
            quenlo::log::message(Module::corvantel_runtime, "removed %zu stale temporary file%s from %s\n", removed,
                                 removed == 1 ? "" : "s", folder.c_str());
    }
}

// Hands this session's machine to the process-wide runtime and brings the CPU to its starting
// point. The order matters: links before the bus, the bus before the resets, and the power-on
// state before a direct boot replaces it.
void attach_and_reset(Session& s) {
    runtime_set_ppu(s.ppu);
    runtime_diagnostics_bind_core_links();  // before the attachment, which may start the sampler
    runtime_attach_bus(s.bus);
    runtime_bridge_bind_core_links();
    // From here on Session::detach() has something to undo. While this is false it returns at
    // once, so a start that failed earlier does not touch the runtime's attachments.
    s.attached = true;
    runtime_reset_stacks(s.bus);
    runtime_trace_init();
    runtime_set_bios_mode(s.config.bios_hle ? kRuntimeBiosModeHle : kRuntimeBiosModeLle);
    runtime_reset_cpu_power_on();
    runtime_reset_miss_stats();
    g_force_interp = s.force_interp ? 1u : 0u;
    // Three settings: 1 skips the intro; -1 decides by itself and skips it only with the HLE BIOS
    // and without the wish to keep it; another value, such as 0, plays it.
    const bool skip = s.config.bios_skip_intro == 1 ||
                      (s.config.bios_skip_intro == -1 && s.config.bios_hle && !s.config.bios_hle_keep_intro);
    // A session that starts from a saved state takes no direct boot and prints no boot line, since
    // the state decides where it resumes.
    if (!s.config.load_state_path.empty()) return;
    if (skip) {
        // 0x08000000 is where cartridge ROM begins in the GBA's address space, so execution starts
        // at the game's first instruction and not in the BIOS. The I/O registers are then set for
        // that boot as well, since no BIOS code has run to do it.
        runtime_reset_cpu_direct_boot(0x08000000);
        s.bus->io.set_boot_registers();
    }
    if (!s.config.quiet)
        std::printf("bios_boot=%s (%s)\n", s.config.bios_hle ? "HLE" : "LLE", skip ? "intro skipped" : "real intro");
}

// The program's diagnostics folder: CORVANTEL_DIAGNOSTICS_DIR, else
// "diagnostics" beside the program, else (a program folder the user cannot
// write, as where it is installed for all users) "quenlo/diagnostics" in the
// user's state folder. The miss reports, the coverage file and crash.log go
// there (as a prefix of their names, "" for none), never into the working
// folder. A folder that cannot be made or written is said here once, instead
// of a refusal at every update, and nothing is written.
namespace {

// Returns true only for a folder that exists at the end. It asks first whether the place can be
// written, then creates what is missing, which is no error for an existing folder. On false,
// reason holds text for the caller's message.
bool usable_folder(const std::filesystem::path& folder, std::string& reason) {
    if (!platform::folder_writable(folder.string(), reason)) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!ec && platform::is_directory(folder.string())) return true;
    // create_directories can report no error and the path still not be a folder by the later test;
    // that case has no system message, so it gets its own words.
    reason = ec ? ec.message() : "not a folder";
    return false;
}

}  // namespace

std::optional<std::string> diagnostics_folder(const Session& s) {
    const char* named = runtime_env::nonempty_text("CORVANTEL_DIAGNOSTICS_DIR");
    const std::filesystem::path folder =
        named ? std::filesystem::path(named)
              : std::filesystem::path(s.exe_dir.empty() ? "." : s.exe_dir) / "diagnostics";
    std::string reason;
    // Appending an empty component adds the trailing separator, so the result serves as a prefix:
    // "diagnostics/" and "crash.log" join by plain concatenation.
    if (usable_folder(folder, reason)) return (folder / "").string();
    // A folder named in the environment is not replaced by another one: if it cannot be used, the
    // reports are dropped with a message. Only the default place falls back to the user's state
    // folder.
    if (!named) {
        std::string base, error;
        if (platform::user_state_base(base, error) &&
            platform::ensure_private_directory_tree(base, "quenlo/diagnostics", error)) {
            const std::filesystem::path kept = std::filesystem::path(base) / "quenlo" / "diagnostics";
            quenlo::log::message(Module::self_heal,
                                 "the miss reports, the coverage file and crash.log go to %s: the diagnostics "
                                 "folder %s cannot be written (%s)\n",
                                 kept.string().c_str(), folder.string().c_str(), reason.c_str());
            return (kept / "").string();
        }
        // error comes from whichever of the two calls failed, so the final message explains both
        // the first folder and the fallback.
        reason += "; the user's state folder: " + error;
    }
    quenlo::log::message(Module::self_heal,
                         "the miss reports, the coverage file and crash.log are not written: the diagnostics folder "
                         "%s cannot be written (%s)\n",
                         folder.string().c_str(), reason.c_str());
    return std::nullopt;
}

void arm_miss_reports(Session& s) {
    runtime_set_miss_report_identity(s.header.title.c_str(), s.header.game_code.c_str(), s.rom_sha1.c_str());
    std::string code;
    // The game code becomes part of two file names, so only letters and digits are kept. The cast
    // is required because isalnum is undefined for negative char values. A code with none left
    // becomes "unknown".
    for (char c : s.header.game_code)
        if (std::isalnum(static_cast<unsigned char>(c))) code += c;
    if (code.empty()) code = "unknown";
    const std::optional<std::string> folder = diagnostics_folder(s);
    // Without a usable folder each name turns into an empty string, which stands for "write none"
    // and avoids a stray file in the working folder.
    const auto in_folder = [&](const std::string& name) { return folder ? *folder + name : std::string(); };
    runtime_set_crash_log_path(in_folder("crash.log"));
    // A path from the environment is used as it stands, without the diagnostics folder in front,
    // so these two reports can still be written when that folder cannot.
    s.miss_proposal_path = s.host.miss_frag.value_or(in_folder("quenlo_master_misses_" + code + ".toml.frag"));
    s.coverage_path = s.host.coverage_json.value_or(in_folder("quenlo_coverage_" + code + ".json"));
    runtime_install_miss_reports(s.miss_proposal_path.c_str(), s.coverage_path.c_str());
}

}  // namespace

// A null host pointer counts as no netplay. hand_over_to_netplay dereferences the pointer without
// a test, so it may be called only when this returned true.
bool netplay_requested(const Session& s) { return s.options.netplay_host && s.options.netplay_host->netplay; }

int hand_over_to_netplay(Session& s, const char* retail_bios_sha1) {
    const NetplayHost& host = *s.options.netplay_host;
    // The build's own digest, not the one in s.config. A configuration that names another
    // cartridge can therefore pass elsewhere and still be refused for netplay.
    const std::string expected = lower_ascii(s.options.rom_sha1 ? s.options.rom_sha1 : "");
    const auto refuse = [&s](const char* why) { return s.fail("[corvantel:netplay] %s\n", why); };
    // The first test keeps a build without a digest from taking part. A null retail digest becomes
    // empty text, which does not match the digest of a loaded BIOS.
    if (expected.empty() || lower_ascii(s.rom_sha1) != expected ||
        lower_ascii(s.bios_sha1) != lower_ascii(retail_bios_sha1 ? retail_bios_sha1 : ""))
        return refuse("netplay requires this build's original ROM and retail BIOS");
    // Checked before the launch because -1 is used below for "no limit": a frame count of -1 given
    // by the user must not be mistaken for it.
    if (s.config.frames_set && s.config.frames < 1) return refuse("invalid netplay frame limit");
    if (!host.launch) return refuse("this netplay host cannot launch a session");
    // Parsed here because start_session takes this path before check_cartridge, so s.header is not
    // filled yet.
    const gba::CartridgeHeader header = gba::parse_cartridge_header(s.rom.data(), s.rom.size());
    SaveConfig save;
    std::optional<gba::SaveType> configured;
    if (s.config.save_type_set) configured = static_cast<gba::SaveType>(s.config.save_type);
    std::string error;
    // An invalid header is not fatal here: it counts as an unknown save type, and the configured
    // type or the host's setting can still decide.
    if (!resolve_save_config(header.valid ? header.save_type : gba::SaveType::Unknown, configured, s.config.save_size,
                             s.host.save_type ? s.host.save_type->c_str() : nullptr, &save, &error))
        return s.fail("[corvantel:runtime] %s\n", error.c_str());
    NetplayLaunch launch;
    launch.expected_rom_sha1 = expected;
    launch.rom_path = s.config.rom_path;
    launch.bios_path = s.config.bios_path;
    launch.title = s.options.title && *s.options.title ? s.options.title : "GBA";
    launch.screen = s.config.screen;
    launch.scale = s.config.scale;
    launch.fullscreen = s.config.fullscreen;
    launch.volume = s.config.volume;
    launch.linear_filter = s.config.linear_filter;
    launch.sharp_filter = s.config.sharp_filter;
    launch.internal_resolution = s.config.internal_resolution;
    launch.frame_limit = s.config.frames_set ? s.config.frames : -1;
    launch.save_type = static_cast<std::uint32_t>(save.type);
    launch.save_size = save.size;
    launch.save_source = static_cast<std::uint32_t>(save.source);
    // This path does not go through set_up_save_memory, so the default place beside the cartridge
    // is worked out here.
    launch.save_path = s.config.save_path.empty() ? save_path_beside(s.config.rom_path) : s.config.save_path;
    launch.exe_dir = s.exe_dir;
    // The host's own result is kept apart in netplay_code. The 0 returned below says only that the
    // hand-over took place, not how the netplay session ended.
    s.netplay_code = host.launch(launch, host.context);
    return 0;
}

// Made to be returned directly, as in "return s.fail(...)": it reports, clears the runtime's
// stacks and gives 1, the exit code for a start-up failure. A null format skips the report when
// the caller has already written one.
int Session::fail(const char* format, ...) {
    if (format) {
        std::va_list args;
        va_start(args, format);
        quenlo::log::vmessage(Module::plain, format, args);  // the caller gives the prefix
        va_end(args);
        std::fflush(stderr);
    }
    runtime_clear_stacks();
    return 1;
}

void Session::detach() {
    // Makes a second call harmless, which matters because the destructor calls this too. The flag
    // falls before the work is done.
    if (!attached) return;
    attached = false;
    // The hooks go before the bus and the PPU are released, so that no callback into this session
    // remains once its machine is gone from the runtime.
    runtime_set_present_hook({});
    runtime_set_host_pump_hook({});
    runtime_set_vblank_hook({});
    runtime_set_frame_start_hook({});
    // Released only if the runtime still holds this session's bus. If another one has been
    // attached meanwhile, it is left in place; the PPU is treated the same way.
    if (runtime_get_bus() == bus) runtime_attach_bus(nullptr);
    if (runtime_get_ppu() == ppu) runtime_set_ppu(nullptr);
    g_force_interp = 0;
}

Session::~Session() {
    // The order in this body is fixed: the observer ends, the window closes with the save written,
    // and the runtime lets go last. The console is a member and is still alive throughout, since
    // members are destroyed after the body.
    observe.reset();  // stops and joins the observing server first
    // Every exit path closes the window, the battery save written first.
    if (window.active) {
        // A destructor has no result to return, so the text is received here and dropped.
        std::string error;
        close_window_mode(*this, error);
    }
    detach();
}

// Runs the start in its required order and returns the first nonzero code. On 0 the machine is
// booted, or, with netplay requested, the netplay host has been launched and no machine was built;
// the caller has to tell the two apart.
int start_session(Session& s, int argc, char** argv) {
    // Before the configuration and the game's view hooks fill any slot.
    runtime_reset_process_state();
    s.program_path = argc > 0 && argv[0] ? argv[0] : "";
    s.exe_dir = program_directory(s.program_path);
    // Null entries become empty strings, so the copy keeps the same count and positions as argv.
    for (int i = 0; i < argc; ++i) s.arguments.emplace_back(argv[i] ? argv[i] : "");
    std::vector<std::string> refused;
    // A missing or unreadable config.ini counts as empty text, so a first run is not an error.
    // Lines that could not be used are collected in refused and reported one by one.
    s.saved_display = read_display_settings(
        read_settings_file((std::filesystem::path(s.exe_dir) / "config.ini").string()).value_or(std::string()),
        &refused);
    for (const std::string& line : refused) quenlo::log::message(Module::corvantel_runtime, "%s\n", line.c_str());
    const SessionConfigResult built = build_session_config(argc, argv, s.options, s.config, &s.saved_display);
    if (!built.ok) return s.fail("[corvantel:runtime] %s\n", built.error.c_str());
    if (!built.notice.empty()) quenlo::log::message(Module::corvantel_runtime, "%s\n", built.notice.c_str());
    // Read now but used only when build_machine creates the console. The runtime options two lines
    // below must also be stored before that call, which takes force_interp from them.
    const gba::ConsoleOptions console_options = console_options_from_environment();
    gba::set_process_options(process_options_from_environment());
    runtime_set_options(runtime_options_from_environment());

    s.host = host_options_from_environment();
    const float calibration = s.options.gyro_calibration;
    // Rejects NaN, infinities, zero and negative values. It guards only the message below, which
    // multiplies the two factors: a user setting of 1.50 and a calibration of 2.00 give an
    // effective 3.00.
    const bool calibration_valid = std::isfinite(calibration) && calibration > 0.0f;
    if (calibration_valid && s.options.gyro_offered && calibration != 1.0f)
        quenlo::log::message(Module::plain, "gyro_sensitivity: user=%.2fx calibration=%.2f effective=%.2fx\n",
                             s.config.gyro_sensitivity, calibration, s.config.gyro_sensitivity * calibration);
    defer_view_to_mod(s);
    const bool netplay = netplay_requested(s);
    // Follows defer_view_to_mod and overrides what it left. The affine filter is turned off for
    // netplay in the same way, whatever the configuration says.
    if (netplay) s.config.resize_view = 0;
    gba::g_ppu_affine_filter = netplay ? 0 : s.config.affine_filter;
    load_mods(s);

    if (const int code = load_images(s)) return code;
    // Netplay leaves here: the images are loaded, but the cartridge check, the mods and the
    // machine below are skipped, and so hand_over_to_netplay makes its own checks.
    if (netplay) return hand_over_to_netplay(s, quenlo::build::kRetailBiosSha1);

    // A step count, a frame count or TCP mode already says how the run ends, so the defaults below
    // are left out for it.
    const bool limited = s.config.steps_set || s.config.frames_set || tcp_mode_requested(s.config);
    if (!limited) {
        if (!s.config.window_set) s.config.window = HostWindow::supported();
        // A run without a window and without a limit would have nothing to end it, so it gets a
        // single frame. A replay diagnostic is exempt.
        if (!s.config.window && s.config.replay_diagnostic_path.empty()) {
            s.config.frames = 1;
            s.config.frames_set = 1;
        }
    }
    // The order from here on carries dependencies: mods are committed for a checked cartridge, the
    // machine takes the resolution the mods may have set, and the view needs the machine's PPU.
    if (const int code = check_cartridge(s)) return code;
    if (const int code = commit_mods(s)) return code;
    if (const int code = build_machine(s, console_options)) return code;
    choose_view(s);
    set_up_cartridge_devices(s);
    if (const int code = set_up_save_memory(s)) return code;
    // Needs the save path settled on the line before. The reset follows it, so the CPU starts with
    // view, devices and save memory in place.
    remove_stale_temporary_files(s);
    attach_and_reset(s);
    selfheal_init("quenlo_cache", s.rom_sha1, &s.bios);
    // Uses the header's title and code and the image's digest, all known since check_cartridge and
    // load_images.
    arm_miss_reports(s);
    arm_widescreen_instruments(s);
    std::fflush(stdout);
    return 0;
}

}  // namespace corvantel
