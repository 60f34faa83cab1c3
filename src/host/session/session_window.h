#pragma once
// The window run mode: the host window's set-up, the frame body that runs at
// the first yield after each VBlank, presentation, pausing and shutdown.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/pacer/frame_pacer.h"
#include "host/window/host_window.h"

namespace corvantel {

struct Session;
struct SessionMenu;

// Microsecond durations of one presented frame's phases.
struct FramePhaseRecord {
    std::uint64_t frame = 0;
    std::uint32_t guest_us = 0;
    std::uint32_t render_us = 0;
    std::uint32_t present_us = 0;
    std::uint32_t audio_us = 0;
    std::uint32_t pump_us = 0;
    std::uint32_t pacer_us = 0;
    std::uint32_t compile_us = 0;
};

inline constexpr std::size_t kFramePhaseSlots = 16384;

// CORVANTEL_FRAME_PHASE: the newest records, written as CSV at shutdown.
struct FramePhaseRing {
    std::vector<FramePhaseRecord> slots;  // kFramePhaseSlots once enabled
    std::uint64_t count = 0;
    std::uint64_t last_end = 0;  // steady-clock ns at which the previous record ended
    std::uint64_t last_compile_ns = 0;
    bool enabled = false;
    std::string path;
};

// Appends one record from six steady-clock times in nanoseconds.
void record_frame_phases(FramePhaseRing& ring, std::uint64_t frame, std::uint64_t t0, std::uint64_t t1,
                         std::uint64_t t2, std::uint64_t t3, std::uint64_t t4, std::uint64_t t5);
// The CSV; false when nothing was written (off, empty or unopenable).
bool write_frame_phases(const FramePhaseRing& ring);

// CORVANTEL_FRAMEDUMP_DIR: every frame from CORVANTEL_FRAMEDUMP_START on
// (0 when unset) written into that folder as "f_%06llu.png", until
// CORVANTEL_FRAMEDUMP_COUNT frames (200 when unset) are written; then the
// session ends. A write that fails is named once and ends the dumping.
struct FrameDump {
    std::string folder;  // empty: no dump
    std::uint64_t first = 0;
    std::int32_t count = 200;
    std::int32_t written = 0;
};

// The dump the environment asks for; a start or count that names no frame
// to dump is named in one line and turns the dump off.
FrameDump frame_dump_from_environment();

// The window mode's locals, shared by its per-frame steps and the host
// actions. The host window is created only in the window mode.
struct WindowState {
    HostWindow window;
    std::unique_ptr<FramePacer> pacer;
    bool active = false;  // the window mode was chosen and set up
    bool quit_requested = false;
    bool paused = false;
    std::uint64_t last_presented_frame = ~std::uint64_t{0};
    bool fast_forward_active = false;
    std::int32_t fast_forward_multiplier = 4;
    bool frame_input_recorded = false;
    std::vector<std::uint8_t> host_frame;  // RGB24 of the current view
    std::uint64_t hd_presents = 0;
    std::int32_t host_action_tick = 0;
    FramePhaseRing frame_phases;
    FrameDump frame_dump;
    std::shared_ptr<SessionMenu> menu;  // the settings menu, while attached
};

// Creates the window and its pacer; 0 to go on, else the exit code (the
// window has printed its reason).
int open_window_mode(Session& s);

// One new guest frame: picture, present, audio, saves, host actions,
// pause, input script, replay, counting and pacing. True stops the guest.
// `driver` is the replay letter: 'h' from the present hook, 'l' from the loop.
bool windowed_frame_body(Session& s, char driver);

void present_session_frame(Session& s);
void run_pause_loop(Session& s);

// Flushes the battery save first, then closes the window and its audio
// device; returns the flush result.
int close_window_mode(Session& s, std::string& error);

// A fatal guest error still flushes the battery save and closes the window.
void arm_window_fatal_cleanup(Session& s);

}  // namespace corvantel
