#pragma once
// The I/O register window 0x04000000-0x040003FF: the register image and the
// state behind the registers that act when read or written (interrupts,
// HALT, keypad, timers, serial port, DMA, sound registers, display status).
#include <cstddef>
#include <cstdint>
#include <string>

#include "armv4t/bus.h"
#include "gba/dma/dma.h"
#include "gba/io/ppu_access.h"
#include "gba/io/register_image.h"
#include "gba/options/console_options.h"
#include "gba/serial/serial_port.h"
#include "gba/timer/timers.h"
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

class IoBlock {
public:
    static constexpr std::size_t kRegisterBytes = 1024;
    static constexpr std::size_t kSnapshotSize = 1169;

    // DMA keeps its watched destination from `options`.
    explicit IoBlock(const ConsoleOptions& options = {});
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

    // The registers the BIOS's boot leaves set, for a start that skips it:
    // POSTFLG 1 and the identity scale (1.0) of BG2 and BG3.
    void set_boot_registers();

    // The PPU whose counters DISPSTAT and VCOUNT read and which hears of
    // affine reference writes; null either one and the block has no PPU.
    void bind_ppu(GbaPpu* unit, const PpuAccess* access) {
        ppu = unit;
        ppu_access_ = access;
    }
    // The bus's flag that the CPU's pc lies in the BIOS: HALTCNT obeys only
    // then, whether the CPU or a DMA it started writes it. Unbound, it
    // always obeys.
    void bind_cpu_in_bios(const std::uint8_t* flag) { cpu_in_bios_ = flag; }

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
    void advance_timers(std::uint32_t cycles) { timers_.advance(cycles); }
    std::uint32_t cycles_to_timer_overflow() const { return timers_.cycles_to_overflow(); }
    Timers& timers() { return timers_; }
    const Timers& timers() const { return timers_; }

    // Serial port (serial/): an attached device, else the built-in model.
    void advance_serial(std::uint32_t cycles);
    std::uint32_t cycles_to_serial_event() const;
    void attach_serial_device(GbaSerialDevice* device);
    SerialPort& serial() { return serial_; }
    const SerialPort& serial() const { return serial_; }

    // DMA (dma/).
    void run_immediate_dma(std::uint32_t channel) { dma_.run_immediate(channel); }
    void run_timed_dma(std::uint32_t timing) { dma_.run_timed(timing); }
    void run_sound_dma(std::uint32_t channel) { dma_.run_sound(channel); }
    std::uint32_t dma_cycles(std::uint32_t source, std::uint32_t destination, bool word, std::uint32_t count) const {
        return dma_.cycles(source, destination, word, count);
    }
    DmaController& dma() { return dma_; }
    const DmaController& dma() const { return dma_; }

    GbaSerialDevice* serial_device = nullptr;
    GbaPpu* ppu = nullptr;
    armv4t::Bus* dma_bus = nullptr;
    Apu* apu = nullptr;
    alignas(4) std::uint8_t regs[kRegisterBytes] = {};
    std::uint8_t halt_requested = 0;
    std::uint16_t keys = 0x3FF;
    std::uint16_t keys_extra = 0x3FF;
    std::uint64_t io_unhandled = 0;
    std::uint32_t pending_dma_cycles = 0;  // taken and cleared by the execution core

    std::uint16_t load16(std::uint32_t offset) const { return image_load16(regs, offset); }
    std::uint32_t load32(std::uint32_t offset) const { return image_load32(regs, offset); }
    void store16(std::uint32_t offset, std::uint16_t value) { image_store16(regs, offset, value); }
    void store32(std::uint32_t offset, std::uint32_t value) { image_store32(regs, offset, value); }

private:
    const PpuAccess* ppu_access_ = nullptr;
    const std::uint8_t* cpu_in_bios_ = nullptr;

    bool halt_allowed() const { return !cpu_in_bios_ || *cpu_in_bios_ != 0; }

    std::uint16_t read_halfword(std::uint32_t offset);
    std::uint16_t sound_status() const;
    void capture(std::uint32_t offset, std::uint32_t value, std::uint32_t size) const;
    void notice_affine_write(std::uint32_t offset, std::uint32_t span) const;

    // The units keep their registers in `regs`; DMA and the timers follow
    // `dma_bus` and `apu`, which the machine sets after construction.
    DmaController dma_;
    Timers timers_{RegisterImage(regs), apu, dma_};
    SerialPort serial_{RegisterImage(regs)};
};

// True for offsets that an attached serial device serves.
inline bool is_serial_offset(std::uint32_t offset) {
    return (offset >= 0x120 && offset <= 0x12B) || offset == 0x134 || offset == 0x135;
}

}  // namespace gba
