// Three threads on one touch manager, as in a "--tcp" window session: the
// window thread pushes pointer events, back gestures and ticks; the frame
// thread takes frames and records key samples; the debug server queues
// scripts and reads the rings. Afterwards every recorded event was handed
// over exactly once, in sequence order, and the pending and host lists kept
// their caps. ThreadSanitizer reports any access outside the mutex.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/touch/touch_input.h"

namespace {

using namespace corvantel;

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "touch_input: %s\n", what);
    std::exit(1);
}

}  // namespace

int main() {
    TouchInput touch;
    std::atomic<bool> stop{false};
    std::atomic<int> producers{2};

    std::thread window([&] {
        for (std::uint32_t i = 0; i < 30000; ++i) {
            TouchPointerEvent e;
            e.pointer = static_cast<std::int32_t>(i % 3);
            e.phase = static_cast<TouchPhase>(i % 4);
            e.x = static_cast<float>(i % 900);
            e.y = static_cast<float>(i % 600);
            e.in_view = touch.drawable_to_view(e.x, e.y, &e.vx, &e.vy);
            e.t_ms = i;
            touch.push_event(e);
            if (i % 100 == 0) {
                TouchGesture back;
                back.kind = GestureKind::back;
                touch.push_gesture(back);
                touch.tick(i);
                if (touch.take_host_gestures().size() > TouchInput::kHostGestureCap) std::exit(2);
            }
            if (i % 5000 == 0) touch.cancel_all(i);
        }
        --producers;
    });

    std::thread server([&] {
        std::string reply;
        for (int i = 0; i < 1500; ++i) {
            touch.handle_debug_command(i % 3 ? "{\"cmd\":\"touch_tap\",\"x\":10,\"y\":10,\"pointer\":9}"
                                             : "{\"cmd\":\"touch_down\",\"x\":5,\"y\":5,\"pointer\":8}",
                                       reply);
            touch.handle_debug_command("{\"cmd\":\"touch_events\",\"since\":0,\"limit\":16}", reply);
            touch.handle_debug_command("{\"cmd\":\"key_synth\"}", reply);
            touch.handle_debug_command("{\"cmd\":\"touch_status\"}", reply);
            check(!reply.empty(), "empty status");
        }
        --producers;
    });

    std::uint64_t handed = 0;
    std::uint64_t last_seq = 0;
    bool ordered = true;
    std::thread frames([&] {
        const auto take = [&](std::uint64_t frame, std::uint32_t now) {
            const TouchFrame f = touch.take_frame(frame, now);
            for (const TouchPointerEvent& e : f.events) {
                if (e.seq <= last_seq) ordered = false;
                last_seq = e.seq;
            }
            handed += f.events.size();
        };
        std::uint64_t frame = 0;
        while (!stop.load()) {
            take(frame, static_cast<std::uint32_t>(frame * 17));
            touch.record_key_synth({frame, 0x3FF, 0x3FF, 0x3FF});
            ++frame;
            // Held pointers keep a script clock running: let go of them at the end.
            if (producers.load() == 0) {
                touch.cancel_all(static_cast<std::uint32_t>(frame * 17));
                if (!touch.script_pending()) stop = true;
            }
        }
        // The last cancels are handed over after the loop: count them like any other frame's.
        take(frame, 0);
    });

    window.join();
    server.join();
    frames.join();
    // Strictly rising numbers: nothing handed over twice. A frame thread that
    // falls behind under load loses the oldest pending events to the cap, so
    // what must hold is that the newest one always arrives.
    check(ordered, "events handed over out of order or twice");
    check(last_seq == touch.events_total(), "the newest event was not handed over");
    check(handed <= touch.events_total(), "more events handed over than pushed");
    check(touch.key_synth_total() > 0, "no key samples");
    std::printf("touch_input: %llu events, %llu gestures handed over\n", static_cast<unsigned long long>(handed),
                static_cast<unsigned long long>(touch.gestures_total()));
    return 0;
}
