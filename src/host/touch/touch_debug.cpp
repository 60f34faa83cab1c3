// The touch manager over the debug protocol: status and ring listings as
// JSON, direct pointer events, back gestures and scripted sequences.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>

#include "diagnostics/json/json_reader.h"
#include "diagnostics/json/json_writer.h"
#include "host/touch/touch_input.h"
#include "platform/text/append_format.h"

namespace corvantel {

namespace {

using platform::append_format;

// JSON has no form for inf or NaN; a wild coordinate prints as 0.
double finite(float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; }

const char* bool_text(bool b) { return b ? "true" : "false"; }

// The switch has no default; a value outside the enumeration falls through to "unknown".
const char* source_name(TouchSource s) {
    switch (s) {
        case TouchSource::finger: return "finger";
        case TouchSource::mouse: return "mouse";
        case TouchSource::tcp: return "tcp";
    }
    return "unknown";
}

// The table is indexed by the enumerator's value, so its order must follow SwipeDirection. The
// cast to an unsigned type turns a negative value into a huge one, which the single upper bound
// then catches.
const char* swipe_name(SwipeDirection d) {
    static const char* const names[] = {"none", "left", "right", "up", "down"};
    const auto i = static_cast<std::size_t>(d);
    return i < 5 ? names[i] : "unknown";
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A missing member and one of another type both give 0, so a request without coordinates acts at
// the origin and is not refused.
float number_member(const JsonValue& v, const char* key) {
    const JsonValue* m = v.find(key);
    return m && m->kind == JsonValue::kNumber ? static_cast<float>(m->number) : 0.0f;
}

// A frame count from the request: at least 1 (0 and negatives give 1).
std::uint32_t frames_member(const JsonValue& v, const char* key, std::int64_t fallback) {
    const std::int64_t n = v.get_int(key, fallback);
    if (n < 1) return 1;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// Saturates where a plain cast would wrap: frame 4294967297 becomes 4294967295, not 1, so a late
// step cannot jump to the start of a script.
std::uint32_t clamp_frame(std::uint64_t f) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(f, std::numeric_limits<std::uint32_t>::max()));
}

// The index found becomes the TouchPhase value, so the names must stay in the order of that
// enumeration. The match is exact, and `out` is left as it was when nothing matches.
bool phase_from_name(const std::string& name, TouchPhase& out) {
    static const char* const names[] = {"down", "move", "up", "cancel"};
    for (int i = 0; i < 4; ++i)
        if (name == names[i]) {
            out = static_cast<TouchPhase>(i);
            return true;
        }
    return false;
}

}  // namespace

// Like the other _locked functions, this takes no lock itself and expects mutex_ to be held. That
// lets diagnostics_json join several of them under one lock.
std::string TouchInput::status_locked() const {
    std::size_t active = 0;
    for (const TouchSlot& s : slots_) active += s.active ? 1 : 0;
    const TouchLayout& l = layout_;
    std::string out;
    append_format(out,
                  "{\"ok\":true,\"claims\":%u,\"active_pointers\":%zu,\"script_pending\":%zu,\"script_clock\":%s,"
                  "\"events\":%llu,\"gestures\":%llu,\"synth_frames\":%llu,",
                  claims_, active, script_.size(), bool_text(script_active_),
                  static_cast<unsigned long long>(events_total_), static_cast<unsigned long long>(gestures_total_),
                  static_cast<unsigned long long>(key_synth_total_));
    // Continues the object left open by the first append, whose text ends in a comma; the closing
    // brace is written here.
    append_format(out,
                  "\"drawable\":[%d,%d],\"layout\":[%d,%d,%d,%d],\"view\":[%d,%d],\"margins\":[%u,%u,%u,%u],"
                  "\"px_per_mm\":%.3f,\"insets\":[%d,%d,%d,%d]}",
                  l.drawable_w, l.drawable_h, l.layout_x, l.layout_y, l.layout_w, l.layout_h, l.view_w, l.view_h,
                  l.margin_left, l.margin_right, l.margin_top, l.margin_bottom, finite(l.px_per_mm), l.inset_left,
                  l.inset_top, l.inset_right, l.inset_bottom);
    return out;
}

namespace {

// The "since"/"limit" listing of a numbered ring: the totals, then each record
// still held whose number is above `since`, at most `limit` of them (512 when
// 0). `item` appends the record numbered seq after the given separator.
template <typename Item>
std::string ring_listing(const char* key, std::uint64_t total, std::uint64_t next_seq, std::uint64_t ring,
                         std::uint64_t since, std::uint64_t limit, Item item) {
    if (limit == 0) limit = 512;
    // next_seq is the number the next record will get and numbering starts at 1, so newest is 0
    // while nothing has been recorded.
    const std::uint64_t newest = next_seq - 1;
    // With a ring of 4: newest 3 gives oldest 1, as nothing is overwritten yet; newest 10 gives 10
    // - 3 = 7, so records 7 to 10 are still held.
    const std::uint64_t oldest = newest == 0 ? 0 : newest < ring ? 1 : newest - (ring - 1);
    std::string out;
    append_format(out, "{\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"newest\":%llu,\"%s\":[",
                  static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
                  static_cast<unsigned long long>(newest), key);
    // `since` is exclusive, so a client passes the last number it has seen. The largest value is
    // kept as it is, because adding 1 would wrap to 0 and list the whole ring again. If `oldest`
    // is above since + 1, the records between them have been overwritten.
    const std::uint64_t first = std::max(since == UINT64_MAX ? since : since + 1, oldest);
    std::uint64_t printed = 0;
    // Records go out oldest first, so after a listing cut short by `limit` the client continues
    // from the last number it received. With records 7 to 10 held, since 7 and limit 2 list 8 and
    // 9.
    for (std::uint64_t seq = std::max<std::uint64_t>(first, 1); seq <= newest && printed < limit; ++seq, ++printed)
        item(out, seq, printed ? "," : "");
    out += "]}";
    return out;
}

}  // namespace

std::string TouchInput::events_locked(std::uint64_t since, std::uint64_t limit) const {
    return ring_listing("events", events_total_, next_event_seq_, kEventRing, since, limit,
                        [this](std::string& out, std::uint64_t seq, const char* separator) {
                            // Record 1 sits at index 0, so the writer of the ring must use the
                            // same (seq - 1) mapping. In the output dx and dy are the drawable
                            // position and vx and vy the view position, not a distance or a speed.
                            const TouchPointerEvent& e = event_ring_[(seq - 1) % kEventRing];
                            append_format(
                                out,
                                "%s{\"seq\":%llu,\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"phase\":\"%s\","
                                "\"source\":\"%s\",\"dx\":%.1f,\"dy\":%.1f,\"vx\":%.2f,\"vy\":%.2f,\"in_view\":%s}",
                                separator, static_cast<unsigned long long>(e.seq), e.t_ms,
                                static_cast<unsigned long long>(e.frame), e.pointer,
                                touch_phase_name(static_cast<int>(e.phase)), source_name(e.source), finite(e.x),
                                finite(e.y), finite(e.vx), finite(e.vy), bool_text(e.in_view));
                        });
}

std::string TouchInput::gestures_locked(std::uint64_t since, std::uint64_t limit) const {
    return ring_listing(
        "gestures", gestures_total_, next_gesture_seq_, kGestureRing, since, limit,
        [this](std::string& out, std::uint64_t seq, const char* separator) {
            // Same slot mapping as for events. x, y and the start point are view coordinates; the
            // drawable ones kept in the gesture are not listed.
            const TouchGesture& g = gesture_ring_[(seq - 1) % kGestureRing];
            append_format(
                out,
                "%s{\"seq\":%llu,\"kind\":\"%s\",\"t_ms\":%u,\"frame\":%llu,\"pointer\":%d,\"x\":%.2f,"
                "\"y\":%.2f,\"start_x\":%.2f,\"start_y\":%.2f,\"velocity_x\":%.1f,\"velocity_y\":%.1f,"
                "\"duration_ms\":%u,",
                separator, static_cast<unsigned long long>(g.seq), touch_gesture_name(static_cast<int>(g.kind)), g.t_ms,
                static_cast<unsigned long long>(g.frame), g.pointer, finite(g.x), finite(g.y), finite(g.start_x),
                finite(g.start_y), finite(g.velocity_x), finite(g.velocity_y), g.duration_ms);
            append_format(out, "\"swipe\":\"%s\",\"fingers\":%u,\"start_in_view\":%s,\"source\":\"%s\"}",
                          swipe_name(g.swipe), static_cast<unsigned>(g.fingers), bool_text(g.start_in_view),
                          source_name(g.source));
        });
}

// Samples carry no sequence number, so the running total serves as their index. `since_frame` is
// inclusive, unlike the exclusive `since` of the other two listings: a client that passes the last
// frame it saw gets that frame again.
std::string TouchInput::key_synth_locked(std::uint64_t since_frame, std::uint64_t limit) const {
    if (limit == 0) limit = 1024;
    std::string out;
    append_format(out, "{\"ok\":true,\"total\":%llu,\"samples\":[", static_cast<unsigned long long>(key_synth_total_));
    const std::uint64_t held = std::min<std::uint64_t>(key_synth_total_, kKeySynthRing);
    std::uint64_t printed = 0;
    // Starts at the oldest sample still held. With a ring of 4 and a total of 10, n runs from 6 to
    // 9 and reads the indexes 2, 3, 0, 1.
    for (std::uint64_t n = key_synth_total_ - held; n < key_synth_total_ && printed < limit; ++n) {
        const TouchKeySynthSample& k = key_synth_ring_[n % kKeySynthRing];
        // A skipped sample does not count against `limit`, since `printed` only grows when one is
        // written.
        if (k.frame < since_frame) continue;
        append_format(out, "%s{\"frame\":%llu,\"host\":%u,\"synth\":%u,\"composed\":%u}", printed ? "," : "",
                      static_cast<unsigned long long>(k.frame), static_cast<unsigned>(k.host),
                      static_cast<unsigned>(k.synth), static_cast<unsigned>(k.composed));
        ++printed;
    }
    out += "]}";
    return out;
}

std::string TouchInput::status_json() const {
    std::lock_guard lock(mutex_);
    return status_locked();
}

std::string TouchInput::events_json(std::uint64_t since, std::uint64_t limit) const {
    std::lock_guard lock(mutex_);
    return events_locked(since, limit);
}

std::string TouchInput::gestures_json(std::uint64_t since, std::uint64_t limit) const {
    std::lock_guard lock(mutex_);
    return gestures_locked(since, limit);
}

std::string TouchInput::key_synth_json(std::uint64_t since_frame, std::uint64_t limit) const {
    std::lock_guard lock(mutex_);
    return key_synth_locked(since_frame, limit);
}

// All four parts are built under one lock, so they describe the same moment. The _json functions
// cannot be used here, as each of them locks mutex_ again. The ring sizes serve as limits so that
// whatever is still held gets listed.
std::string TouchInput::diagnostics_json() const {
    std::lock_guard lock(mutex_);
    return "{\"status\":" + status_locked() + ",\"events\":" + events_locked(0, kEventRing) +
           ",\"gestures\":" + gestures_locked(0, kGestureRing) +
           ",\"key_synth\":" + key_synth_locked(0, kKeySynthRing) + "}";
}

// Fills in both coordinate spaces whichever one the caller used, because the recogniser measures
// distances in drawable pixels and reports positions in view coordinates. The conversions run
// before the lock is taken; only record_event runs under it.
void TouchInput::record_direct(TouchPhase phase, std::int32_t pointer, float x, float y, bool drawable_space) {
    TouchPointerEvent e;
    e.t_ms = touch_clock_ms();
    e.pointer = pointer;
    e.phase = phase;
    e.source = TouchSource::tcp;
    if (drawable_space) {
        e.x = x;
        e.y = y;
        e.in_view = drawable_to_view(x, y, &e.vx, &e.vy) ? 1 : 0;
    } else {
        const TouchLayout l = layout();
        e.vx = x;
        e.vy = y;
        view_to_drawable(x, y, &e.x, &e.y);
        // The right and bottom edges are exclusive: in a view 240 wide, x = 239.5 is inside and x
        // = 240 is not.
        e.in_view = x >= 0 && y >= 0 && x < static_cast<float>(l.view_w) && y < static_cast<float>(l.view_h);
    }
    std::lock_guard lock(mutex_);
    record_event(e);
}

// False means the line is not a touch command, with `reply` untouched, so the caller can offer it
// elsewhere. True means it was answered, and that includes error replies for a bad or unknown
// touch command.
bool TouchInput::handle_debug_command(const std::string& line, std::string& reply) {
    if (line.size() < 7) return false;
    // A cheap text search that spares other commands the JSON parse. It can let a line through
    // that only mentions such a string somewhere, so the parsed "cmd" is tested again below.
    if (line.find("\"touch_") == std::string::npos && line.find("\"key_synth\"") == std::string::npos) return false;
    std::size_t start = 0;
    while (start < line.size() && is_blank(line[start])) ++start;
    JsonReader reader(std::string_view(line).substr(start));
    JsonValue request;
    if (!reader.parse_value(request, 0)) return false;
    // Only blanks may follow the value; anything more means the line is not a single JSON object
    // and is left to others.
    for (std::size_t i = static_cast<std::size_t>(reader.pos); i < reader.text.size(); ++i)
        if (!is_blank(reader.text[i])) return false;
    if (request.kind != JsonValue::kObject) return false;
    const JsonValue* cmd_value = request.find("cmd");
    if (!cmd_value || cmd_value->kind != JsonValue::kString) return false;
    const std::string& cmd = cmd_value->text;
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (cmd.rfind("touch_", 0) != 0 && cmd != "key_synth") return false;

    // Any other value, or none, means view coordinates.
    const bool drawable = request.get_string("space", "") == "drawable";
    const auto pointer = static_cast<std::int32_t>(request.get_int("pointer", 0));
    // Negative numbers become 0 before the cast, as -1 would otherwise turn into the largest
    // 64-bit value and hide all records. A limit of 0 then selects the listing's own default.
    const auto count = [&](const char* key, std::int64_t fallback) {
        return static_cast<std::uint64_t>(std::max<std::int64_t>(0, request.get_int(key, fallback)));
    };

    if (cmd == "touch_status") {
        reply = status_json();
        return true;
    }
    if (cmd == "touch_events") {
        reply = events_json(count("since", 0), count("limit", 512));
        return true;
    }
    if (cmd == "touch_gestures") {
        reply = gestures_json(count("since", 0), count("limit", 512));
        return true;
    }
    if (cmd == "key_synth") {
        reply = key_synth_json(count("since_frame", 0), count("limit", 1024));
        return true;
    }
    // Goes straight to push_gesture: no pointer event is recorded and the recogniser takes no
    // part.
    if (cmd == "touch_back") {
        TouchGesture g;
        g.kind = GestureKind::back;
        g.t_ms = touch_clock_ms();
        g.fingers = 1;
        g.source = TouchSource::tcp;
        push_gesture(g);
        reply = "{\"ok\":true}";
        return true;
    }
    // The index is cast to TouchPhase, so the order must follow that enumeration. These events are
    // recorded at once, while the commands further down queue steps for later frames.
    static const char* const direct[] = {"touch_down", "touch_move", "touch_up", "touch_cancel"};
    for (int i = 0; i < 4; ++i)
        if (cmd == direct[i]) {
            record_direct(static_cast<TouchPhase>(i), pointer, number_member(request, "x"), number_member(request, "y"),
                          drawable);
            reply = "{\"ok\":true}";
            return true;
        }

    const std::uint8_t space = drawable ? 1 : 0;
    const float x = number_member(request, "x");
    const float y = number_member(request, "y");
    std::vector<TouchScriptStep> steps;
    if (cmd == "touch_tap" || cmd == "touch_long_press") {
        // Both commands queue the same down and up and differ only in the default hold. Whether a
        // tap or a long press results is decided by the recogniser from the time that really
        // passes.
        const std::uint32_t hold = frames_member(request, "hold_frames", cmd == "touch_tap" ? 4 : 40);
        steps.push_back({0, TouchPhase::down, pointer, x, y, space});
        steps.push_back({hold, TouchPhase::up, pointer, x, y, space});
    } else if (cmd == "touch_two_finger_tap" || cmd == "touch_three_finger_tap") {
        // The fingers get pointers 100, 101 and 102 whatever "pointer" says, and stand 12 units
        // apart: x = 50 gives 50, 62 and 74. They go down together on frame 0 and lift together on
        // frame 4, without moving, because movement past the slop would spoil the tap.
        const int n = cmd == "touch_two_finger_tap" ? 2 : 3;
        for (int j = 0; j < n; ++j)
            steps.push_back({0, TouchPhase::down, 100 + j, x + 12.0f * static_cast<float>(j), y, space});
        for (int j = 0; j < n; ++j)
            steps.push_back({4, TouchPhase::up, 100 + j, x + 12.0f * static_cast<float>(j), y, space});
    } else if (cmd == "touch_drag") {
        const JsonValue* points = request.find("points");
        if (!points || points->kind != JsonValue::kArray || points->items.size() < 2) {
            reply = json_error_reply("touch_drag needs points:[[x,y],...] (>=2)");
            return true;
        }
        // Held in 64 bits so that the products below do not wrap before clamp_frame cuts them to
        // 32.
        const std::uint64_t per_point = frames_member(request, "frames_per_point", 2);
        const std::uint64_t hold_end = frames_member(request, "hold_end_frames", 1);
        for (std::size_t j = 0; j < points->items.size(); ++j) {
            const JsonValue& p = points->items[j];
            // A bad point in the middle drops the whole drag: the steps are still local, so
            // nothing has been queued.
            if (p.kind != JsonValue::kArray || p.items.size() < 2 || p.items[0].kind != JsonValue::kNumber ||
                p.items[1].kind != JsonValue::kNumber) {
                reply = json_error_reply("touch_drag point must be [x,y]");
                return true;
            }
            // Frames count from the start of the script. Three points with 2 frames per point and
            // a final hold of 1 give down at 0, moves at 2 and 4, and up at 5.
            steps.push_back({clamp_frame(j * per_point), j == 0 ? TouchPhase::down : TouchPhase::move, pointer,
                             static_cast<float>(p.items[0].number), static_cast<float>(p.items[1].number), space});
        }
        // Copied from the last step so that the finger lifts exactly where it last was.
        TouchScriptStep up = steps.back();
        up.phase = TouchPhase::up;
        up.frame = clamp_frame((points->items.size() - 1) * per_point + hold_end);
        steps.push_back(up);
    } else if (cmd == "touch_script") {
        const JsonValue* list = request.find("steps");
        if (!list || list->kind != JsonValue::kArray) {
            reply = json_error_reply("touch_script needs steps:[{f,phase,pointer,x,y}]");
            return true;
        }
        // Steps keep the order of the request and are not sorted by frame here. One bad step
        // refuses the whole script, while an empty list is accepted and queues nothing.
        for (const JsonValue& item : list->items) {
            TouchPhase phase = TouchPhase::down;
            if (item.kind != JsonValue::kObject || !phase_from_name(item.get_string("phase", ""), phase)) {
                reply = json_error_reply("touch_script step needs phase down|move|up|cancel");
                return true;
            }
            const std::int64_t f = item.get_int("f", 0);
            steps.push_back({clamp_frame(static_cast<std::uint64_t>(std::max<std::int64_t>(0, f))), phase,
                             static_cast<std::int32_t>(item.get_int("pointer", 0)), number_member(item, "x"),
                             number_member(item, "y"), space});
        }
    } else {
        // The name had the touch_ prefix, so the line is answered with an error instead of being
        // passed on.
        reply = json_error_reply("unknown touch command");
        return true;
    }
    // Counted before the move, as the vector's content is unspecified afterwards.
    const std::size_t queued = steps.size();
    set_script(std::move(steps));
    json_queued_steps_reply(reply, queued);
    return true;
}

}  // namespace corvantel
