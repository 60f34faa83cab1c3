// Flash chip command protocol: unlock cycles at 0x5555/0x2AAA, then ID
// mode, erase (chip or 4 KiB sector), program one byte or select the
// 64 KiB bank. Only the offset within the 64 KiB window takes part.
#include "gba/save/save_chips.h"

#include <algorithm>

namespace gba {
namespace {

enum class FlashAction : std::uint8_t { none, id_mode, chip_erase, sector_erase, program, select_bank };

// Offsets are cut to 16 bits and values to 8 before matching, so neither wildcard can equal a real
// one.
constexpr std::uint32_t kAnyOffset = 0xFFFFFFFFu;
constexpr int kAnyValue = -1;

// One transition: in `state`, a write of `value` at `offset` leads to `next` and runs `action`.
// Programming a byte goes 0, 1, 2, 6 through AA, 55 and A0, and the fourth write carries the data
// and returns to 0.
struct FlashStep {
    std::uint8_t state;
    std::uint32_t offset;
    int value;
    std::uint8_t next;
    FlashAction action;
};

// First matching row wins; a write that matches no row returns to state 0.
constexpr FlashStep kFlashSteps[] = {
    {0, 0x5555, 0xAA, 1, FlashAction::none},
    {1, 0x2AAA, 0x55, 2, FlashAction::none},
    {2, 0x5555, 0x80, 3, FlashAction::none},
    {2, 0x5555, 0x90, 0, FlashAction::id_mode},
    {2, 0x5555, 0xA0, 6, FlashAction::none},
    {2, 0x5555, 0xB0, 7, FlashAction::none},
    {3, 0x5555, 0xAA, 4, FlashAction::none},
    {4, 0x2AAA, 0x55, 5, FlashAction::none},
    {5, 0x5555, 0x10, 0, FlashAction::chip_erase},
    {5, kAnyOffset, 0x30, 0, FlashAction::sector_erase},
    {6, kAnyOffset, kAnyValue, 0, FlashAction::program},
    {7, kAnyOffset, kAnyValue, 0, FlashAction::select_bank},
};

// Must match the state that the 0xA0 row leads to, since the reset test in flash_write8 depends on
// it.
constexpr std::uint8_t kProgramState = 6;
constexpr std::uint32_t kSectorMask = 0xF000;
constexpr std::uint32_t kSectorSize = 0x1000;

}  // namespace

// Returns all 32 bits set when nothing answers, which differs from a stored 0xFF byte. In ID mode
// only offsets 0 and 1 answer and the array is hidden.
std::uint32_t SaveChips::flash_read8(std::uint32_t offset) const {
    if (!flash_present) return 0xFFFFFFFFu;
    const std::uint32_t off = offset & 0xFFFF;
    if (flash_id_mode) {
        if (off == 0) return flash_maker;
        if (off == 1) return flash_device;
        return 0xFFFFFFFFu;
    }
    // The bank supplies the upper part of the position: bank 1 with offset 0x1234 reads 0x11234.
    const std::uint64_t pos = std::uint64_t{flash_bank} * kFlashBankSize + off;
    if (pos >= flash_size || pos >= flash.size()) return 0xFFFFFFFFu;
    return flash[pos];
}

void SaveChips::flash_write8(std::uint32_t offset, std::uint8_t value) {
    if (!flash_present) return;
    const std::uint32_t off = offset & 0xFFFF;
    // While a program command waits for its byte, 0xF0 is ordinary data and must be stored rather
    // than reset the chip.
    if (value == 0xF0 && flash_state != kProgramState) {  // reset: leaves any sequence and ID mode
        flash_state = 0;
        flash_id_mode = 0;
        return;
    }
    const FlashStep* step = nullptr;
    for (const FlashStep& s : kFlashSteps) {
        if (s.state == flash_state && (s.offset == kAnyOffset || s.offset == off) &&
            (s.value == kAnyValue || s.value == value)) {
            step = &s;
            break;
        }
    }
    // The state advances before the action runs. A write that fits no row abandons the sequence
    // but leaves ID mode as it was.
    flash_state = step ? step->next : 0;
    if (!step) return;

    // Bounds every change by both the declared size and the real buffer, as the two are separate
    // fields.
    const std::uint64_t limit = std::min<std::uint64_t>(flash_size, flash.size());
    const std::uint64_t bank_base = std::uint64_t{flash_bank} * kFlashBankSize;
    switch (step->action) {
        case FlashAction::none: break;
        case FlashAction::id_mode: flash_id_mode = 1; break;
        case FlashAction::chip_erase:
            std::fill(flash.begin(), flash.begin() + limit, 0xFF);
            note_change();
            break;
        case FlashAction::sector_erase: {
            // Any offset inside a sector selects it: 0x3456 in bank 1 erases 0x13000 to 0x13FFF.
            const std::uint64_t first = bank_base + (off & kSectorMask);
            const std::uint64_t last = std::min<std::uint64_t>(first + kSectorSize, limit);
            if (first < last) std::fill(flash.begin() + first, flash.begin() + last, 0xFF);
            note_change();
            break;
        }
        case FlashAction::program: {
            const std::uint64_t pos = bank_base + off;
            // Programming the value already held is not counted as a change.
            if (pos < limit && flash[pos] != value) {
                flash[pos] = value;
                note_change();
            }
            break;
        }
        case FlashAction::select_bank:
            // The mask works because the bank count is a power of two: with two banks, value 3
            // selects bank 1. A single-bank chip stays at bank 0.
            flash_bank = flash_banks >= 2 ? static_cast<std::uint8_t>(value & (flash_banks - 1)) : 0;
            break;
    }
}

}  // namespace gba
