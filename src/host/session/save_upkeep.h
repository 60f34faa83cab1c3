#pragma once
// Battery-save cadence while the game runs: a dirty save is flushed once the
// guest has left it alone for 60 frames, or after 600 frames of constant
// writing, so that a crash loses little and busy writers still get flushed.
#include <cstdint>
#include <functional>

namespace gba {
class SaveChips;
}

namespace corvantel {

struct SaveUpkeep {
    bool save_dirty_tracking = false;
    std::uint64_t save_dirty_since = 0;
    std::uint64_t save_last_change_frame = 0;
    std::uint64_t save_last_change_count = 0;
    bool autosave_enabled = false;
    std::uint64_t autosave_next_frame = 0;
};

// Once per handled frame. `flush` writes the battery save; `autosave` (may
// be empty) writes the suspend state when autosave is enabled.
void run_save_upkeep(SaveUpkeep& upkeep, const gba::SaveChips& chips, std::uint64_t frame,
                     const std::function<void()>& flush, const std::function<void(std::uint64_t)>& autosave);

}  // namespace corvantel
