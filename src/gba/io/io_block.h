#pragma once
// The I/O register window 0x04000000-0x040003FF: the register image and the
// state behind the registers that act when read or written (interrupts,
// HALT, keypad, timers, serial port, DMA, sound registers, display status).
#include <cstddef>
#include <cstdint>
#include <string>

#include "armv4t/bus.h"
#include "gba/io/ppu_access.h"
#include "platform/snapshot/snapshot_section.h"

namespace gba {

class Apu;
class GbaPpu;
class GbaSerialDevice;

// One captured register write (the offline MMIO trace).
struct MmioCaptureRecord {
    std::uint64_t cycle = 0;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint32_t pc = 0;
};
static_assert(sizeof(MmioCaptureRecord) == 24);

inline constexpr std::uint64_t kMmioCaptureCapacity = 0x40000;

// Process-wide capture ring; decided once per process from the environment.
bool mmio_capture_enabled();
std::uint64_t mmio_capture_count();
std::uint64_t mmio_capture_first_index();
std::size_t mmio_capture_copy(std::uint64_t start, std::size_t max, MmioCaptureRecord* out, std::uint64_t* first);

// Offset basis of every machine-state hash (not the standard FNV-1a basis).
inline constexpr std::uint64_t kStateHashBasis = 0x14650FB0739D0383ull;
inline constexpr std::uint64_t kFnvPrime64 = 0x00000100000001B3ull;

// Interrupt flag bits the machine raises.
enum IrqBit : std::uint16_t {
    kIrqVBlank = 1u << 0,
    kIrqHBlank = 1u << 1,
    kIrqVCount = 1u << 2,
    kIrqTimer0 = 1u << 3,
    kIrqSerial = 1u << 7,
    kIrqDma0 = 1u << 8,
};

namespace io_reg {
inline constexpr std::uint32_t DISPCNT = 0x000;
inline constexpr std::uint32_t DISPSTAT = 0x004;
inline constexpr std::uint32_t VCOUNT = 0x006;
inline constexpr std::uint32_t SOUNDCNT_H = 0x082;
inline constexpr std::uint32_t SOUNDBIAS = 0x088;
inline constexpr std::uint32_t DMA0SAD = 0x0B0;
inline constexpr std::uint32_t TM0CNT_L = 0x100;
inline constexpr std::uint32_t SIODATA32 = 0x120;
inline constexpr std::uint32_t SIOCNT = 0x128;
inline constexpr std::uint32_t KEYINPUT = 0x130;
inline constexpr std::uint32_t IE = 0x200;
inline constexpr std::uint32_t IF = 0x202;
inline constexpr std::uint32_t WAITCNT = 0x204;
inline constexpr std::uint32_t IME = 0x208;
inline constexpr std::uint32_t POSTFLG = 0x300;
inline constexpr std::uint32_t HALTCNT = 0x301;
inline constexpr std::uint32_t kLast = 0x3FF;
}  // namespace io_reg

class IoBlock {
public:
    static constexpr std::size_t kRegisterBytes = 1024;
    static constexpr std::size_t kSnapshotSize = 1169;

    IoBlock();
    ~IoBlock();
    IoBlock(const IoBlock&) = delete;
    IoBlock& operator=(const IoBlock&) = delete;

    // Register access with an offset from 0x04000000.
    std::uint32_t read8(std::uint32_t offset);
    std::uint32_t read16(std::uint32_t offset);
    std::uint32_t read32(std::uint32_t offset);
    void write8(std::uint32_t offset, std::uint8_t value);
    void write16(std::uint32_t offset, std::uint16_t value) { write16_with_capture(offset, value, true); }
    void write16_with_capture(std::uint32_t offset, std::uint16_t value, bool capture);
    void write32(std::uint32_t offset, std::uint32_t value);

    // Interrupts and keys.
    void raise_irq(std::uint16_t bits) { store16(io_reg::IF, static_cast<std::uint16_t>(load16(io_reg::IF) | bits)); }
    bool irq_pending() const { return (load16(io_reg::IE) & load16(io_reg::IF)) != 0 && (regs[io_reg::IME] & 1) != 0; }
    std::uint16_t irq_enable() const { return load16(io_reg::IE); }
    std::uint16_t irq_flags() const { return load16(io_reg::IF); }
    std::uint32_t irq_master_enable() const { return regs[io_reg::IME] & 1u; }
    std::uint16_t dispstat() const { return load16(io_reg::DISPSTAT); }
    void set_keys(std::uint16_t keys);
    void set_keys_extra(std::uint16_t keys);

    // The PPU whose counters DISPSTAT and VCOUNT read and which hears of
    // affine reference writes; null either one and the block has no PPU.
    void bind_ppu(GbaPpu* unit, const PpuAccess* access) {
        ppu = unit;
        ppu_access_ = access;
    }

    // Diagnostics.
    void report_unhandled(std::uint32_t offset, std::uint32_t value, bool is_write, std::uint8_t size);
    int format_state(char* buffer, int size) const;
    std::uint64_t state_hash() const;

    // "IO_0" payload. A payload holding a state no run can reach (a prescaler
    // accumulator of 1024 or more) is refused: false, ok cleared, nothing
    // changed. Short payloads follow the reader's zero-fill rule.
    void write_snapshot(SnapshotBytes& out) const;
    static bool check_snapshot(SnapshotReader in, std::string* error = nullptr);
    bool read_snapshot(SnapshotReader& in, std::string* error = nullptr);

    // Timers (timer/).
    void advance_timers(std::uint32_t cycles);
    std::uint32_t cycles_to_timer_overflow() const;

    // Serial port (serial/).
    void advance_serial(std::uint32_t cycles);
    std::uint32_t cycles_to_serial_event() const;
    void attach_serial_device(GbaSerialDevice* device);

    // DMA (dma/).
    void run_immediate_dma(std::uint32_t channel);
    void run_timed_dma(std::uint32_t timing);
    void run_sound_dma(std::uint32_t channel);
    std::uint32_t dma_cycles(std::uint32_t source, std::uint32_t destination, bool word, std::uint32_t count) const;

    GbaSerialDevice* serial_device = nullptr;
    GbaPpu* ppu = nullptr;
    armv4t::Bus* dma_bus = nullptr;
    Apu* apu = nullptr;
    alignas(4) std::uint8_t regs[kRegisterBytes] = {};
    std::uint8_t halt_requested = 0;
    std::uint16_t keys = 0x3FF;
    std::uint16_t keys_extra = 0x3FF;
    std::uint64_t io_unhandled = 0;
    std::uint64_t dma_runs[4] = {};
    std::uint64_t dma_units[4] = {};
    std::uint16_t timer_reload[4] = {};
    std::uint16_t timer_counter[4] = {};
    std::uint16_t timer_control[4] = {};
    std::uint32_t timer_prescale[4] = {};
    std::uint32_t dma_source[4] = {};
    std::uint32_t dma_dest[4] = {};
    std::uint8_t sio_busy = 0;
    std::uint32_t sio_countdown = 0;
    std::uint32_t pending_dma_cycles = 0;

    std::uint16_t load16(std::uint32_t offset) const {
        return static_cast<std::uint16_t>(regs[offset] | (regs[offset + 1] << 8));
    }
    std::uint32_t load32(std::uint32_t offset) const {
        return std::uint32_t{load16(offset)} | (std::uint32_t{load16(offset + 2)} << 16);
    }
    void store16(std::uint32_t offset, std::uint16_t value) {
        regs[offset] = static_cast<std::uint8_t>(value);
        regs[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    }
    void store32(std::uint32_t offset, std::uint32_t value) {
        store16(offset, static_cast<std::uint16_t>(value));
        store16(offset + 2, static_cast<std::uint16_t>(value >> 16));
    }

private:
    const PpuAccess* ppu_access_ = nullptr;

    std::uint16_t read_halfword(std::uint32_t offset);
    void capture(std::uint32_t offset, std::uint32_t value, std::uint32_t size) const;
    void notice_affine_write(std::uint32_t offset, std::uint32_t span) const;
    void write_timer16(std::uint32_t offset, std::uint16_t value);
    void write_sio_control(std::uint16_t value);
    void write_dma_control(std::uint32_t channel, std::uint16_t value);
    void fifo_step(std::uint32_t timer);
    void eeprom_learn(std::uint32_t destination, std::uint32_t count);
};

// True for offsets that an attached serial device serves.
inline bool is_serial_offset(std::uint32_t offset) {
    return (offset >= 0x120 && offset <= 0x12B) || offset == 0x134 || offset == 0x135;
}

}  // namespace gba
