#pragma once
// The host window's record: the parts it owns, each worked on by its own
// file (video output: host_window.cpp and host_window_present.cpp; input
// devices: host_window_input.cpp; audio output: host_window_audio.cpp;
// menu routing: host_window_menu.cpp; presentation statistics:
// host_window_stats.cpp; the on-screen pad's state: host/touch, routed by
// host_window_touch.cpp).
#include <string>

#include "host/touch/pad_state.h"
#include "host/window/audio_output_detail.h"
#include "host/window/host_window.h"
#include "host/window/input_devices_detail.h"
#include "host/window/menu_routing_detail.h"
#include "host/window/presentation_stats_detail.h"
#include "host/window/video_output_detail.h"

namespace corvantel {

// The tag of the window's own lines.
inline constexpr const char* kWindowTag = "host_window";

struct HostWindow::Impl {
    VideoOutput video;
    InputDevices input;
    AudioOutput audio;
    TouchPadState pad;
    MenuRouting menu;
    PresentationStats stats;
    std::string config_dir;
};

// A finger event or a mouse button press (host_window_touch.cpp).
void route_touch_event(HostWindow& window, HostWindow::Impl& impl, const SDL_Event& e);

// Opens the settings menu for a touch gesture or a request: the fingers
// still down are swallowed and the touch state is cancelled.
void open_settings_menu_from_touch(HostWindow::Impl& impl);

}  // namespace corvantel
