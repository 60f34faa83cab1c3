/*
 * Decides once per frame whether a dirty battery save is written out. Each change in the chips'
 * write counter restarts the quiet window, while the busy window runs from the first dirty frame,
 * and whichever expires first triggers the flush. A clean chip ends tracking, so the next dirty
 * frame opens both windows afresh.
 */
#include "host/session/save_upkeep.h"

#include "gba/save/save_chips.h"

namespace corvantel {
namespace {

constexpr std::uint64_t kQuietFrames = 59;  // flush after 60 frames without a change
constexpr std::uint64_t kBusyFrames = 599;  // or 600 frames into a dirty period

}  // namespace

void run_save_upkeep(SaveUpkeep& u, const gba::SaveChips& chips, std::uint64_t frame,
                     const std::function<void()>& flush, const std::function<void(std::uint64_t)>& autosave) {
    if (u.autosave_enabled && frame >= u.autosave_next_frame && autosave) autosave(frame);
    if (!chips.dirty) {
        u.save_dirty_tracking = false;
        return;
    }
    const std::uint64_t count = chips.write_count;
    bool due = false;
    if (!u.save_dirty_tracking) {
        u.save_dirty_tracking = true;
        u.save_dirty_since = u.save_last_change_frame = frame;
        u.save_last_change_count = count;
    } else if (count != u.save_last_change_count) {
        u.save_last_change_count = count;
        u.save_last_change_frame = frame;
    } else {
        // A last change at frame 100 makes this true at frame 160, where the difference is 60.
        due = frame - u.save_last_change_frame > kQuietFrames;
    }
    due = due || frame - u.save_dirty_since > kBusyFrames;
    if (!due) return;
    flush();
    // Restarting both windows keeps a chip that still reads dirty from being flushed again on the
    // next frame.
    u.save_last_change_frame = u.save_dirty_since = frame;
    if (u.autosave_enabled && autosave) autosave(frame);
}

}  // namespace corvantel
