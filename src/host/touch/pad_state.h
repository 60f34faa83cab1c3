#pragma once
// The on-screen pad's state in the window: a slot per finger (pad press,
// toggle-button drag or a pointer forwarded to the touch manager), whether
// the pad is in use and shown, where its toggle button sits and the touch
// policy of the game.
#include <cstdint>

namespace corvantel {

// A finger on the on-screen pad.
struct PadSlot {
    std::int64_t finger_id = 0;
    float x = 0.0f;
    float y = 0.0f;
    std::uint16_t keys = 0;
    std::uint8_t active = 0;
    std::uint8_t on_pad = 0;
    std::uint8_t toggle_grab = 0;
    std::uint8_t toggle_moved = 0;
    float start_x = 0.0f;
    float start_y = 0.0f;
    float grab_dx = 0.0f;
    float grab_dy = 0.0f;
    std::uint8_t forwarded = 0;
};

inline constexpr int kPadSlotCount = 10;
inline constexpr float kDefaultPxPerMm = 3.7795277f;  // 96 dots per inch

struct TouchPadState {
    PadSlot pad_slots[kPadSlotCount] = {};
    std::uint8_t touch_controls = 0;
    std::uint8_t pad_visible = 0;
    std::uint8_t pad_visible_saved = 0;
    std::uint8_t toggle_saved = 0;
    float toggle_x = 0.0f;
    float toggle_y = 0.0f;
    std::uint8_t game_touch = 0;
    std::uint32_t touch_claims = 0;
    std::uint8_t mouse_emulation = 0;
    float touch_px_per_mm = kDefaultPxPerMm;
    std::uint8_t touch_dpi_override = 0;

    void clear_slots() {
        for (PadSlot& slot : pad_slots) slot = PadSlot{};
    }
    // The active slot of a finger, null when it has none.
    PadSlot* slot_of(std::int64_t finger) {
        for (PadSlot& slot : pad_slots) {
            if (slot.active && slot.finger_id == finger) return &slot;
        }
        return nullptr;
    }
    int active_fingers() const {
        int n = 0;
        for (const PadSlot& slot : pad_slots) n += slot.active ? 1 : 0;
        return n;
    }
    // KEYINPUT bits (1 = pressed) of the fingers on the pad.
    std::uint16_t pressed_keys() const {
        std::uint16_t keys = 0;
        for (const PadSlot& slot : pad_slots) {
            if (slot.active && slot.on_pad) keys |= slot.keys;
        }
        return keys;
    }
    bool toggle_grabbed() const {
        for (const PadSlot& slot : pad_slots) {
            if (slot.active && slot.toggle_grab) return true;
        }
        return false;
    }
    // Touch, the game's own or emulated with the mouse, reaches the window.
    bool in_use() const { return touch_controls || game_touch || mouse_emulation; }
};

}  // namespace corvantel
