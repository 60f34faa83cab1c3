#pragma once
// The abstract CPU bus. The reference interpreter, the interpreter bridge and
// the DMA controller all reach guest memory only through this interface.
#include <cstdint>

namespace armv4t {

// Single loads and stores reach the bus at addresses aligned to their size,
// except inside this window (0x0E000000-0x0FFFFFFF), where the memory has an
// 8-bit data bus and sees the exact address at every width: it answers a wide
// read with its byte on every lane, and a wide store with the value's byte
// for that address. The CPU still rotates a load by the low address bits.
inline constexpr bool in_byte_wide_window(std::uint32_t address) { return (address >> 25) == 0x07u; }

class Bus {
public:
    virtual ~Bus() = default;

    // Callers use only the low 8 (read8) or 16 (read16) bits of the result.
    virtual std::uint32_t read8(std::uint32_t address) = 0;
    virtual std::uint32_t read16(std::uint32_t address) = 0;
    virtual std::uint32_t read32(std::uint32_t address) = 0;
    virtual void write8(std::uint32_t address, std::uint32_t value) = 0;
    virtual void write16(std::uint32_t address, std::uint32_t value) = 0;
    virtual void write32(std::uint32_t address, std::uint32_t value) = 0;

    // Cycles of one data access of `size` bytes (1, 2 or 4).
    virtual std::uint32_t access_cycles(std::uint32_t address, std::uint8_t size, bool sequential) {
        (void)address;
        (void)size;
        (void)sequential;
        return 1;
    }
    // Raw wait states of one access (opcode fetch queries use this).
    virtual std::uint32_t wait_states(std::uint32_t address, bool halfword, bool sequential) {
        (void)address;
        (void)halfword;
        (void)sequential;
        return 0;
    }
    // Cycles corrected by the GamePak prefetch buffer. The default leaves them
    // unchanged; has_prefetch_model() tells callers whether to bother asking.
    virtual std::uint32_t prefetch_cycles(std::uint32_t cycles, std::uint32_t pc, bool thumb) {
        (void)pc;
        (void)thumb;
        return cycles;
    }
    // True when prefetch_cycles is overridden (callers skip the default).
    virtual bool has_prefetch_model() const { return false; }
};

}  // namespace armv4t
