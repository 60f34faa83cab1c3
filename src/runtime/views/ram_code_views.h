#pragma once
// RAM-code views: code that the game copies to RAM is translated once
// against its recorded bytes into view functions that run wherever the code
// lies. The matcher recognises a view from the bytes at a dispatched pc; the
// checking services let a running view confirm, before each instruction,
// that RAM still holds what it was translated for.
#include <cstdint>
#include <cstring>

#include "runtime/memory/memory.h"

struct RamCodeViewRecord {
    const std::uint8_t* bytes;  // expected bytes from the first instruction
    std::uint32_t length;
    std::uint32_t thumb;
    void (*ram_function)();        // for code found in EWRAM/IWRAM
    void (*cartridge_function)();  // for code found in the cartridge range, or null
    const std::uint8_t* mask;      // per byte; a 0 bit is not compared; null: all bits
};

struct RamCodeViewEntry {
    // (opcode << 1) | thumb; an ARM instruction whose bits 0-11 may change:
    // (opcode & 0xFFFFF000) << 1.
    std::uint64_t key;
    std::uint32_t view;
    std::uint32_t offset;
};

struct RuntimeRamViewCacheSlot {
    std::uint32_t pc;
    std::uint32_t base;
    const RamCodeViewEntry* entry;
};
inline constexpr std::uint32_t kRuntimeRamViewCacheSlots = 256;
extern RuntimeRamViewCacheSlot g_runtime_ram_view_cache[kRuntimeRamViewCacheSlots];

// Entries sorted ascending by key. Clears the matcher cache and installs the
// matcher in the dispatcher's slot.
void runtime_set_ram_code_views(const RamCodeViewRecord* records, std::uint32_t record_count,
                                const RamCodeViewEntry* entries, std::uint32_t entry_count);
// The view entry holding (pc, thumb) with *out_base = the view's run-time base, or null.
const RamCodeViewEntry* runtime_match_relocated_code(std::uint32_t pc, std::uint32_t thumb, std::uint32_t* out_base);
const RamCodeViewRecord* runtime_ram_code_view_record(std::uint32_t view);

int runtime_native_ram_instruction_matches(std::uint32_t pc, std::uint32_t opcode, std::uint32_t size);
int runtime_native_ram_instruction_matches_masked(std::uint32_t pc, std::uint32_t opcode, std::uint32_t size,
                                                  std::uint32_t mask);
// The data-processing immediate of the ARM instruction now at pc; fatal
// when guest memory cannot be read.
std::uint32_t runtime_native_arm_immediate(std::uint32_t pc);

inline std::uint32_t runtime_arm_rotated_immediate(std::uint32_t low_halfword) {
    const std::uint32_t imm8 = low_halfword & 0xFFu;
    const std::uint32_t rotate = ((low_halfword >> 8) & 0xFu) * 2u;
    return rotate == 0 ? imm8 : (imm8 >> rotate) | (imm8 << (32u - rotate));
}

// What a view function snapshots at entry: the memory view and the RAM host
// bases. Reads straight from host memory while the snapshot still describes
// the attached bus; otherwise through the runtime services.
struct RuntimeNativeRamCodeView {
    RuntimeRamCodeMemory memory = g_runtime_ram_code_memory;

    [[gnu::always_inline]] bool matches(std::uint32_t pc, std::uint32_t opcode, std::uint32_t size,
                                        std::uint32_t mask = 0xFFFFFFFFu) const {
        if (const std::uint8_t* p = direct(pc, size)) {
            std::uint32_t live = 0;
            std::memcpy(&live, p, size);
            return ((live ^ opcode) & mask) == 0;
        }
        return runtime_native_ram_instruction_matches_masked(pc, opcode, size, mask) != 0;
    }

    [[gnu::always_inline]] std::uint32_t arm_immediate(std::uint32_t pc) const {
        if (const std::uint8_t* p = direct(pc, 4)) {
            std::uint16_t low = 0;
            std::memcpy(&low, p, 2);
            return runtime_arm_rotated_immediate(low);
        }
        return runtime_native_arm_immediate(pc);
    }

private:
    // Host bytes of [pc, pc + size) when the fast path's conditions hold.
    [[gnu::always_inline]] const std::uint8_t* direct(std::uint32_t pc, std::uint32_t size) const {
        if (memory.view == nullptr || memory.view != g_runtime_guest_memory_view ||
            memory.view != g_runtime_ram_code_memory.view)
            return nullptr;
        const std::uint32_t region = pc >> 24;
        std::uint8_t* base = nullptr;
        std::uint8_t* live = nullptr;
        std::uint32_t span = 0;
        if (region == 2) {
            base = memory.ewram, live = g_runtime_ram_code_memory.ewram, span = 0x40000;
        } else if (region == 3) {
            base = memory.iwram, live = g_runtime_ram_code_memory.iwram, span = 0x8000;
        } else {
            return nullptr;
        }
        const std::uint32_t offset = pc & (span - 1);
        if (base == nullptr || base != live || offset > span - size) return nullptr;
        return base + offset;
    }
};
