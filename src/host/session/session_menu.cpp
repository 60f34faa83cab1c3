// The window session's settings menu (built-in items by capability, the
// session's extra items, the hooks of settings_hooks.cpp) and the VBlank
// touch hook that turns a game's touch handler into console keys.
#include "host/session/session_menu.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "host/session/session_state.h"
#include "host/session/session_video.h"
#include "host/touch/touch_input.h"
#include "host/touch/touch_keys.h"
#include "platform/env/env_switch.h"
#include "runtime/scheduler/scheduler.h"

namespace corvantel {
namespace {

// This game's assist tools are never gated behind a settings switch.
constexpr bool kAssistGated = false;

// Runs parallel to kResolutionValues: the same index must mean the same scale in both. The item
// takes its option count from this array alone, so a label added here needs its value there.
constexpr const char* kResolutionLabels[] = {
    "1x",
    "2x",
    "3x",
    "4x",
    "5x (experimental)",
    "6x (experimental)",
    "7x (experimental)",
    "8x (experimental)",
    "9x (experimental)",
    "10x (experimental)",
    "11x (experimental)",
    "12x (experimental)",
    "13x (experimental)",
    "14x (experimental)",
    "15x (experimental)",
    "16x (experimental)",
    "32x (experimental)",
    "64x (experimental)",
};
// The steps are even only up to 16. Index 15 is 16, but index 16 is 32 and index 17 is 64, so a
// scale cannot be worked out from its index.
constexpr std::int32_t kResolutionValues[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};

// Value initialization leaves the fields not set here, such as the option lists, at zero or null.
// The default range of 0 to 1 in steps of 1 suits toggles; ranges and choices pass their own.
SettingsItem item(const char* key, const char* section, const char* label, const char* help, std::uint32_t kind,
                  std::int32_t min = 0, std::int32_t max = 1, std::int32_t step = 1) {
    SettingsItem i{};
    i.key = key;
    i.section = section;
    i.label = label;
    i.help = help;
    i.kind = kind;
    i.min = min;
    i.max = max;
    i.step = step;
    return i;
}

// 240 is the width of the console's own screen, so a limit of 240 leaves nothing wider to offer.
bool fixed_view_offered(const RunOptions& o) { return o.max_view_width > 240; }
// All three conditions must hold: the game offers the mode, is capable of it, and allows a width
// above the native 240.
bool resize_view_offered(const RunOptions& o) {
    return o.resize_view_offered != 0 && o.resize_view_capable != 0 && o.max_resize_width > 240;
}

// Zero means the game named no count and gives 9. Other counts are capped at 10, so 3 stays 3 and
// 12 becomes 10.
std::int32_t slot_count(const RunOptions& o) {
    return o.state_slot_count == 0 ? 9 : std::min<std::int32_t>(o.state_slot_count, 10);
}

void on_open_changed(void*, int open, int, int) { touch_set_menu_open(open != 0); }

}  // namespace

// The ungated mask has the two bits of 0x6000 more than the gated one. Bit 0x4 is added when at
// least one wider view is offered, which turns 0x7C23 into 0x7C27.
std::uint32_t session_menu_capabilities(const RunOptions& options) {
    std::uint32_t mask = kAssistGated ? 0x1C23 : 0x7C23;
    if (fixed_view_offered(options) || resize_view_offered(options)) mask |= 0x4;
    return mask;
}

// Bit n stands for view mode n, the form in which attach_settings_menu tests a saved mode. Mode 0
// is always present; a game with only the resizable view gets 1 | 4 = 5.
std::uint32_t session_menu_view_modes(const RunOptions& options) {
    return 1u | (fixed_view_offered(options) ? 2u : 0u) | (resize_view_offered(options) ? 4u : 0u);
}

// Builds the list in the order it is handed to the menu, with the game's own items last. The three
// flags drop items the session has no use for. While kAssistGated is false the assist block is
// left out, and the state slot is listed under "System".
std::vector<SettingsItem> session_menu_items(const RunOptions& options, bool high_resolution, bool gyro,
                                             bool enhanced_audio) {
    std::vector<SettingsItem> items;
    const char* assist = "Assist Tools";
    if (high_resolution) {
        SettingsItem r = item("graphics.resolution_scale", "Display", "Resolution scale",
                              "Up to 4x is recommended. Higher scales are experimental and may run very slowly.",
                              kSettingsChoice, 1, 64, 1);
        r.options = kResolutionLabels;
        r.option_count = std::size(kResolutionLabels);
        r.option_values = kResolutionValues;
        items.push_back(r);
    }
    if (gyro)
        items.push_back(item("input.gyro_sensitivity", "Motion", "Gyro sensitivity",
                             "Adjust phone or controller motion steering.", kSettingsRange, 25, 400, 25));
    if (kAssistGated)
        items.push_back(item("assist.enabled", assist, "Assist Tools", "Enable save states, fast-forward, and rewind.",
                             kSettingsToggle));
    items.push_back(item("system.state_slot", kAssistGated ? assist : "System", "State slot",
                         "Slot used by Save state and Load state (slots 1-9 also have function-key shortcuts).",
                         kSettingsRange, 1, slot_count(options), 1));
    if (kAssistGated) {
        items.push_back(item("system.save_state", assist, "Save state", "Save the current position to this slot.",
                             kSettingsAction));
        items.push_back(
            item("system.load_state", assist, "Load state", "Restore the selected state slot.", kSettingsAction));
        items.push_back(item("assist.fast_forward", assist, "Fast-forward",
                             "Run without the normal frame limiter until switched off.", kSettingsToggle));
        items.push_back(item("assist.fast_forward_speed", assist, "Fast-forward speed",
                             "Target emulation multiplier while Fast-forward is active.", kSettingsRange, 2, 10, 1));
        if (options.rewind_seconds != 0)
            items.push_back(item("assist.rewind", assist, "Rewind 1 second",
                                 "Return to an earlier point kept in temporary memory.", kSettingsAction));
    }
    if (enhanced_audio)
        items.push_back(item("audio.enhanced", "Audio", "Enhanced audio", "High-precision mix, without the 8-bit hiss.",
                             kSettingsToggle));
    items.push_back(item("display.fps_readout", "Display", "Show FPS", "Presents-per-second in the window title bar.",
                         kSettingsToggle));
    // The null test is part of the loop condition, so a count without a list adds nothing.
    for (std::uint64_t i = 0; i < options.game_settings_item_count && options.game_settings_items != nullptr; ++i)
        items.push_back(options.game_settings_items[i]);
    return items;
}

// The descriptor points into m: its state serves as user data and its item vector supplies the
// extra items. So m must stay at its address, and the vector unchanged, for as long as the
// descriptor is used. The state's slot_count must be set before this call, because it is copied
// into the descriptor here.
SettingsMenuDesc session_menu_descriptor(const RunOptions& options, SessionMenu& m, bool high_resolution, bool gyro,
                                         bool enhanced_audio) {
    m.extra_items = session_menu_items(options, high_resolution, gyro, enhanced_audio);
    m.capabilities = session_menu_capabilities(options);
    m.view_modes = session_menu_view_modes(options);

    SettingsMenuDesc d{};
    d.title = options.title != nullptr && *options.title != '\0' ? options.title : "corvantel";
    d.subtitle = "Game Boy Advance runtime settings";
    d.console_id = "gba";
    // The keys and buttons the window's menu routing takes for accept and back.
    d.select_label = "Enter/A";
    d.back_label = "Esc/B";
    d.flags = options.settings_compact_layout != 0 ? 1u : 0u;
    d.user_data = &m.state;
    d.get_value = settings_get_int;
    d.set_value = settings_set_int;
    d.run_action = settings_action;
    d.is_enabled = settings_enabled;
    d.get_text = settings_format;
    d.set_text = settings_edit;
    d.on_open_changed = on_open_changed;
    d.on_changed = settings_changed;
    d.capabilities = m.capabilities;
    d.view_mode_flags = m.view_modes;
    d.extra_items = m.extra_items.data();
    d.extra_count = m.extra_items.size();
    d.state_slot_max = m.state.slot_count;
    return d;
}

// Fills the state first, then the descriptor, then creates the menu. The state keeps raw pointers
// into the session and its window, so both must outlive the menu. If creation fails, the holder is
// freed on return and s.window.menu stays unset, which makes a later detach do nothing.
void attach_settings_menu(Session& s) {
    if (!s.window.active) return;
    // On the heap, so the addresses that the descriptor takes from it survive this function.
    auto holder = std::make_shared<SessionMenu>();
    SessionMenu& m = *holder;
    HostWindow& window = s.window.window;
    SettingsState& st = m.state;
    st.window = &window;
    st.apu = &s.bus->apu;
    st.gyro_sensitivity = &s.config.gyro_sensitivity;
    st.resolution = &s.config.internal_resolution;
    st.assist_gated = kAssistGated ? 1 : 0;
    st.assist_enabled = window.assist_tools_enabled() ? 1 : 0;
    st.fast_forward_speed = window.fast_forward_multiplier();
    st.slot_count = slot_count(s.options);
    st.game = &s.options;
    st.settings_file = (std::filesystem::path(s.exe_dir.empty() ? "." : s.exe_dir) / "config.ini").string();
    // The saved view mode, when this game offers it and nothing else asked
    // for a view; the first drawn frame applies it.
    const std::uint32_t offered = session_menu_view_modes(s.options);
    // With offered modes 5, a saved mode 2 passes (5 & 4), while mode 1 does not (5 & 2 is 0). A
    // saved 0 needs no change. A view width other than 240, or a resize view already set, wins
    // over the saved mode.
    if (const auto mode = s.saved_display.view_mode;
        mode && *mode > 0 && (offered & (1u << *mode)) != 0 && s.config.view_width == 240 && !s.config.resize_view) {
        st.view_mode = *mode;
        st.view_mode_changed = 1;
    }

    // These three conditions are sampled once, here; the item list does not follow later changes
    // to them.
    const SettingsMenuDesc d = session_menu_descriptor(s.options, m, s.options.hd_line_hint != nullptr,
                                                       s.bus->gyro.enabled(), !s.bus->apu.mp2k.matches.empty());
    m.menu = settings_menu_create(&d);
    if (m.menu == nullptr) return;
    st.menu = m.menu;
    window.set_settings_menu(m.menu);
    s.window.menu = std::move(holder);
}

// The window lets go of the menu before it is destroyed, and the holder with the state behind the
// menu's callbacks goes last. The touch code is told the menu is closed, in case it was still
// open. A second call returns at once.
void detach_settings_menu(Session& s) {
    if (!s.window.menu) return;
    s.window.window.set_settings_menu(nullptr);
    settings_menu_destroy(s.window.menu->menu);
    touch_set_menu_open(false);
    s.window.menu.reset();
}

// Runs one frame of touch handling and returns the keys it produced. The result is handed to the
// I/O block on each call, even when it is zero or replay suppresses touch, so that the extra keys
// follow the current frame. The keys from the host go in separately, as input to the synthesis.
std::uint16_t feed_touch_keys(gba::IoBlock& io, TouchPolicyHook handler, std::uint64_t frame, bool pad_visible,
                              bool replay_suppressed) {
    TouchKeyFrame f;
    f.frame = frame;
    f.now_ms = touch_clock_ms();
    f.host_keys = io.keys;
    f.suppressed = replay_suppressed;
    f.pad_visible = pad_visible;
    const std::uint16_t synth = synthesize_touch_keys(TouchInput::instance(), handler, f);
    io.set_keys_extra(synth);
    return synth;
}

// Does nothing for a game without a touch handler. A run without a window gets its touch layout
// from the picture unit and its claims here, before the hook can fire.
void arm_touch_keys(Session& s) {
    if (s.options.touch_policy_hook == nullptr) return;
    if (!s.window.active) {
        set_touch_layout_from_view(*s.ppu);
        TouchInput::instance().set_claims(s.options.touch_claims);
    }
    // Read once and copied into the hook, so the choice holds for the session.
    const bool replay = runtime_env::nonempty_text("CORVANTEL_INPUT_REPLAY") != nullptr;
    if (!s.config.quiet)
        std::printf("touch_policy=ENABLED claims=0x%x%s\n", s.options.touch_claims,
                    replay ? " (suspended: input replay)" : "");
    Session* session = &s;
    // The hook keeps a bare pointer, so the session must outlive it. Pad visibility is asked anew
    // at each VBlank, and only when a window is active.
    runtime_set_vblank_hook([session, replay] {
        Session& s = *session;
        const bool pad = s.window.active && s.window.window.touch_pad_visible();
        feed_touch_keys(s.bus->io, s.options.touch_policy_hook, s.ppu->frame_count, pad, replay);
    });
}

}  // namespace corvantel
