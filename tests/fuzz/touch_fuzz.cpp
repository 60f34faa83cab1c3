// Random pointer streams and debug-command lines for the touch manager,
// under AddressSanitizer. Checks on every step: at most ten pointers are
// active, every gesture has a known kind and 1 to 10 fingers, a multi-finger
// tap never lasts past 450 ms, and every JSON text the manager prints reads
// back as JSON.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "diagnostics/json/json_reader.h"
#include "fuzz/fuzz_support.h"
#include "host/touch/touch_input.h"

namespace {

using namespace corvantel;

// Half of the draws are hostile: not a number, infinite, huge or negative. The rest lie from 0 to
// 1199.99 in steps of a hundredth.
float wild_coordinate(fuzz::Rng& rng) {
    switch (rng.below(8)) {
        case 0: return std::numeric_limits<float>::quiet_NaN();
        case 1: return rng.below(2) ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        // Still finite, since a float reaches about 3.4e38, but doubling it or subtracting the
        // opposite sign overflows to infinity.
        case 2: return rng.below(2) ? 3e38f : -3e38f;
        case 3: return -static_cast<float>(rng.below(2000));
        default: return static_cast<float>(rng.below(1200)) + static_cast<float>(rng.below(100)) / 100.0f;
    }
}

// Parsing alone is not enough: the reader must also have consumed the whole text, so an object
// followed by stray characters fails, as does a top-level array or number.
bool reads_back(const std::string& text) {
    JsonReader reader(text);
    JsonValue v;
    return reader.parse_value(v, 0) && reader.pos == text.size() && v.kind == JsonValue::kObject;
}

// Well-formed requests whose numbers are negative, far too large or beyond 32 bits. Parsing
// succeeds on them unless main overwrites bytes first.
const char* const kLines[] = {
    "{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80,\"hold_frames\":-5}",
    "{\"cmd\":\"touch_drag\",\"points\":[[10,10],[50,10],[90,1e300]],\"frames_per_point\":4294967295}",
    "{\"cmd\":\"touch_script\",\"steps\":[{\"f\":-1,\"phase\":\"down\",\"pointer\":99},{\"f\":1e30,\"phase\":\"up\"}]}",
    "{\"cmd\":\"touch_three_finger_tap\",\"x\":-1,\"y\":1e39,\"space\":\"drawable\"}",
    "{\"cmd\":\"touch_events\",\"since\":-3,\"limit\":18446744073709551615}",
    "{\"cmd\":\"key_synth\",\"since_frame\":\"0x10\",\"limit\":0}",
    "{\"cmd\":\"touch_down\",\"pointer\":2147483648,\"x\":5}",
    "{\"cmd\":\"touch_gestures\",\"since\":0}",
    "{\"cmd\":\"touch_status\"}",
};

void check(bool ok, const char* what, std::uint64_t i) {
    if (!ok) fuzz::fail("touch_fuzz", what, i);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t iterations = fuzz::iterations(argc, argv, 100000);
    fuzz::Rng rng(0x70c4a11);
    TouchInput touch;
    std::uint32_t t = 0;
    std::uint64_t frame = 0;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        // One draw picks the action: 70 in 100 send a pointer event, 10 tick, 5 change the layout,
        // 3 cancel, 6 send a command and 6 take a frame.
        const std::uint32_t what = rng.below(100);
        if (what < 70) {
            TouchPointerEvent e;
            e.phase = static_cast<TouchPhase>(rng.below(4));
            // Gives -1 to 11, so there are invalid numbers as well as more distinct pointers than
            // the ten slots the frame check allows.
            e.pointer = static_cast<std::int32_t>(rng.below(13)) - 1;
            e.source = static_cast<TouchSource>(rng.below(3));
            e.x = wild_coordinate(rng);
            e.y = wild_coordinate(rng);
            e.in_view = touch.drawable_to_view(e.x, e.y, &e.vx, &e.vy) ? 1 : 0;
            // The clock mostly runs forward, sometimes wraps or jumps back.
            t += rng.below(10) == 0 ? static_cast<std::uint32_t>(rng.next()) : rng.below(120);
            e.t_ms = t;
            touch.push_event(e);
        } else if (what < 80) {
            // Ticks up to 999 ms ahead without moving t, so the next event can carry an earlier
            // time than the tick did.
            touch.tick(t + rng.below(1000));
        } else if (what < 85) {
            TouchLayout l;
            // Ranges start below zero, so empty and negative sizes occur: the layout spans -10 to
            // 1989 and the view -2 to 497.
            l.layout_w = static_cast<std::int32_t>(rng.below(2000)) - 10;
            l.layout_h = static_cast<std::int32_t>(rng.below(2000)) - 10;
            l.view_w = static_cast<std::int32_t>(rng.below(500)) - 2;
            l.view_h = static_cast<std::int32_t>(rng.below(500)) - 2;
            l.px_per_mm = rng.below(5) == 0 ? std::numeric_limits<float>::quiet_NaN() : wild_coordinate(rng);
            touch.set_layout(l);
        } else if (what < 88) {
            touch.cancel_all(t);
        } else if (what < 94) {
            std::string line = kLines[rng.below(sizeof kLines / sizeof kLines[0])];
            // Overwrites up to three bytes in place; the length stays the same, and two draws may
            // hit the same spot.
            for (std::uint32_t n = rng.below(4); n > 0 && !line.empty(); --n)
                line[rng.below(static_cast<std::uint32_t>(line.size()))] = static_cast<char>(rng.below(256));
            std::string reply;
            // The reply is checked only when the manager reports the line as handled, since a
            // damaged command name may not be taken.
            if (touch.handle_debug_command(line, reply)) check(reads_back(reply), "reply is not JSON", i);
        } else {
            const TouchFrame f = touch.take_frame(frame++, t);
            check(f.pointers.size() <= TouchInput::kSlots, "more than ten pointers", i);
            for (const TouchGesture& g : f.gestures) {
                // The bound is written as a number, so a gesture kind with a value above 9 needs
                // it raised here.
                check(static_cast<int>(g.kind) <= 9, "unknown gesture kind", i);
                check(g.fingers >= 1 && g.fingers <= TouchInput::kSlots, "finger count out of range", i);
                if (g.kind == GestureKind::two_finger_tap || g.kind == GestureKind::three_finger_tap)
                    check(g.duration_ms <= 450, "multi-finger tap too long", i);
            }
            touch.take_host_gestures();
        }
        // Printing the whole state is done on the first step and then every 4096th, which makes 25
        // times in a default run of 100000.
        if (i % 4096 == 0) {
            check(reads_back(touch.status_json()), "status is not JSON", i);
            check(reads_back(touch.events_json(0, 64)), "events are not JSON", i);
            check(reads_back(touch.gestures_json(0, 64)), "gestures are not JSON", i);
            check(reads_back(touch.key_synth_json(0, 64)), "key synth is not JSON", i);
        }
    }
    std::printf("touch_fuzz: %llu steps, %llu events, %llu gestures\n", static_cast<unsigned long long>(iterations),
                static_cast<unsigned long long>(touch.events_total()),
                static_cast<unsigned long long>(touch.gestures_total()));
    return 0;
}
