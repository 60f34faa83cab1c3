// Register reads and writes of the I/O window.
#include "gba/io/io_block.h"

#include <cstdio>

#include "gba/apu/apu.h"
#include "gba/io/io_read_masks.h"
#include "gba/serial/serial_device.h"

namespace gba {

namespace {

bool is_sound_offset(std::uint32_t offset) { return offset >= 0x60 && offset <= 0xAF; }

// DMAxCNT_H offsets 0xBA, 0xC6, 0xD2, 0xDE; -1 for anything else.
int dma_control_channel(std::uint32_t offset) {
    // The control halfwords lie 12 bytes apart: 0xD2 - 0xBA = 24 gives channel 2, while an odd
    // offset such as 0xBB fails the modulo test.
    if (offset < 0xBA || offset > 0xDE || (offset - 0xBA) % 12 != 0) return -1;
    return static_cast<int>((offset - 0xBA) / 12);
}

// FIFO reset bits 11 and 15 of SOUNDCNT_H never read back.
constexpr std::uint16_t kSoundcntHReadable = 0x77FF;

// Null unless the PPU, its access table and the counter reader are all present. The result points
// into the caller's `scratch`, so it lives only as long as that variable.
const PpuCounters* live_counters(const GbaPpu* ppu, const PpuAccess* access, PpuCounters& scratch) {
    if (!ppu || !access || !access->counters) return nullptr;
    scratch = access->counters(*ppu);
    return &scratch;
}

}  // namespace

// `regs` is declared ahead of the units and is therefore already zeroed when they take it. Key
// bits are active low, so 0x03FF means that no key is held.
IoBlock::IoBlock(const ConsoleOptions& options) : dma_(RegisterImage(regs), dma_bus, pending_dma_cycles, options) {
    store16(io_reg::KEYINPUT, 0x03FF);
    store16(io_reg::SOUNDBIAS, 0x0200);
}

IoBlock::~IoBlock() { attach_serial_device(nullptr); }

// ---- reads ------------------------------------------------------------------

// Channel 1-4 status of SOUNDCNT_X, bits 0-3.
std::uint16_t IoBlock::sound_status() const {
    // Built from the channels at the moment of the read: square 1 and noise running gives 1 | 8 =
    // 9.
    if (!apu) return 0;
    return static_cast<std::uint16_t>((apu->square1.enabled ? 1 : 0) | (apu->square2.enabled ? 2 : 0) |
                                      (apu->wave.enabled ? 4 : 0) | (apu->noise.enabled ? 8 : 0));
}

std::uint16_t IoBlock::read_halfword(std::uint32_t offset) {
    // An attached device answers for its offsets before the image or any read mask is consulted.
    if (serial_device && is_serial_offset(offset)) return serial_device->read16(offset);
    const std::uint16_t mask = io_read_rule(offset).mask;
    PpuCounters scratch;
    switch (offset) {
        case io_reg::DISPSTAT:
            if (const PpuCounters* c = live_counters(ppu, ppu_access_, scratch)) {
                const std::uint16_t stored = load16(io_reg::DISPSTAT);
                // The three status flags are rebuilt from the counters, and the stored ones are
                // dropped. With 0xA028 stored, line and vcount at 160 and dot 10, bits 0 and 2 are
                // set and the result is 0xA02D.
                std::uint16_t live = stored & 0xFFF8;
                if (c->line > 159) live |= 1;
                if (c->dot > 251) live |= 2;
                if ((stored >> 8) == c->vcount) live |= 4;
                return live;
            }
            break;
        case io_reg::VCOUNT:
            if (const PpuCounters* c = live_counters(ppu, ppu_access_, scratch)) return c->vcount;
            return 0;
        // The channel bits are never taken from the image alone; they are added to whatever stored
        // bits the mask lets through.
        case io_reg::SOUNDCNT_X: return static_cast<std::uint16_t>((load16(offset) & mask) | sound_status());
        case 0x100:
        case 0x104:
        case 0x108:
        // The running count lives in the timer unit, so it is asked for instead of the image:
        // 0x108 gives (8 >> 2) = timer 2.
        case 0x10C: return timers_.counter((offset - 0x100) >> 2);
        default: break;
    }
    return load16(offset) & mask;
}

std::uint32_t IoBlock::read8(std::uint32_t offset) {
    if (offset > io_reg::kLast) {
        report_unhandled(offset, 0, false, 1);
        return 0;
    }
    // The device works in halfwords, so a byte read fetches the aligned one and picks its lane:
    // 0x121 reads 0x120 and shifts by 8.
    if (serial_device && is_serial_offset(offset))
        return (serial_device->read16(offset & ~1u) >> ((offset & 1) * 8)) & 0xFF;
    const unsigned lane = (offset & 1) * 8;
    PpuCounters scratch;
    switch (offset) {
        // Only the low byte carries live flags; the high byte is the stored line to compare with
        // and takes the default path.
        case io_reg::DISPSTAT: return read_halfword(offset) & 0xFF;
        case io_reg::VCOUNT:
        case io_reg::VCOUNT + 1:
            if (const PpuCounters* c = live_counters(ppu, ppu_access_, scratch)) return (c->vcount >> lane) & 0xFF;
            return regs[offset];
        case io_reg::SOUNDCNT_X: return read_halfword(offset) & 0xFF;
        // The mask covers a halfword, so an odd offset shifts its upper half down onto the byte.
        default: return regs[offset] & (io_read_rule(offset).mask >> lane) & 0xFF;
    }
}

std::uint32_t IoBlock::read16(std::uint32_t offset) {
    // Tests the last byte touched, so an access that straddles the end of the window is refused
    // whole and reads 0.
    if (offset + 1 > io_reg::kLast) {
        report_unhandled(offset, 0, false, 2);
        return 0;
    }
    return read_halfword(offset);
}

std::uint32_t IoBlock::read32(std::uint32_t offset) {
    if (offset + 3 > io_reg::kLast) {
        report_unhandled(offset, 0, false, 4);
        return 0;
    }
    // Each half follows its own register's rule, so a word read at 0x04 combines live DISPSTAT
    // with VCOUNT.
    return std::uint32_t{read_halfword(offset)} | (std::uint32_t{read_halfword(offset + 2)} << 16);
}

// ---- writes -----------------------------------------------------------------

// BG2X/BG2Y at 0x28-0x2F and BG3X/BG3Y at 0x38-0x3F reload the PPU's
// internal reference latches; `span` is 7 for a byte write, 6 for a halfword.
void IoBlock::notice_affine_write(std::uint32_t offset, std::uint32_t span) const {
    if (!ppu || !ppu_access_ || !ppu_access_->mark_affine_reference_written) return;
    const auto mark = ppu_access_->mark_affine_reference_written;
    // The last argument picks the axis: 0x28-0x2B is X (false), 0x2C-0x2F is Y (true).
    if (offset >= 0x28 && offset <= 0x28 + span) mark(*ppu, 2, offset > 0x2B);
    if (offset >= 0x38 && offset <= 0x38 + span) mark(*ppu, 3, offset > 0x3B);
}

void IoBlock::write8(std::uint32_t offset, std::uint8_t value) {
    // Recorded before any routing, so writes that are later ignored or passed to a serial device
    // still show in the trace.
    if (offset <= io_reg::kLast || offset == 0x410) capture(offset, value, 1);
    if (offset <= io_reg::kLast && serial_device && is_serial_offset(offset)) {
        // The byte is widened to a halfword with a mask for its lane: 0x12 at 0x121 arrives as
        // value 0x1200, mask 0xFF00, and the device can leave the other byte alone.
        const unsigned s = (offset & 1) * 8;
        serial_device->write16(offset & ~1u, static_cast<std::uint16_t>(value << s),
                               static_cast<std::uint16_t>(0xFF << s));
        return;
    }
    if (offset == 0x410) return;  // the BIOS pokes this; nothing lives there
    if (offset > io_reg::kLast) {
        report_unhandled(offset, value, true, 1);
        return;
    }
    // The sound unit gets the full value, FIFO reset bits included, while the image keeps only
    // what may read back: 0xFF to the upper SOUNDCNT_H byte is stored as 0x77.
    if (apu && is_sound_offset(offset)) {
        apu->write_register8(offset, value);
        regs[offset] =
            offset == io_reg::SOUNDCNT_H + 1 ? static_cast<std::uint8_t>(value & (kSoundcntHReadable >> 8)) : value;
        return;
    }
    switch (offset) {
        case io_reg::DISPSTAT:
            // Status flags 0-2 are the PPU's, whatever the width of the write.
            regs[offset] = static_cast<std::uint8_t>((value & 0xF8) | (regs[offset] & 7));
            return;
        case io_reg::VCOUNT:
        case io_reg::VCOUNT + 1:
        case io_reg::KEYINPUT:
        case io_reg::KEYINPUT + 1: return;
        case io_reg::SOUNDCNT_H + 1:
            regs[offset] = static_cast<std::uint8_t>(value & (kSoundcntHReadable >> 8));
            return;
        case io_reg::IF:
        // Writing a 1 acknowledges an interrupt and a 0 leaves it pending: flags 0x09 written with
        // 0x01 become 0x08.
        case io_reg::IF + 1: regs[offset] &= static_cast<std::uint8_t>(~value); return;
        case io_reg::POSTFLG: regs[offset] |= value & 1; return;  // the boot sets it; nothing clears it
        case io_reg::HALTCNT:
            // When HALTCNT is not obeyed, the store is dropped whole: neither the image nor the
            // halt request changes.
            if (!halt_allowed()) return;
            halt_requested = 1;  // STOP (bit 7) sleeps like HALT here
            regs[offset] = value;
            return;
        default:
            regs[offset] = value;
            if (offset < 0x130) notice_affine_write(offset, 7);
            return;
    }
}

void IoBlock::write16_with_capture(std::uint32_t offset, std::uint16_t value, bool with_capture) {
    // write32 passes false for its two halves because it has already recorded the whole word;
    // otherwise one store would appear three times.
    if (with_capture && offset + 1 <= io_reg::kLast) capture(offset, value, 2);
    if (offset + 1 <= io_reg::kLast && serial_device && is_serial_offset(offset)) {
        serial_device->write16(offset, value, 0xFFFF);
        return;
    }
    if (offset + 1 > io_reg::kLast) {
        report_unhandled(offset, value, true, 2);
        return;
    }
    // Sound offsets other than SOUNDCNT_H go on to the plain store at the end, so the image keeps
    // them too.
    if (apu && is_sound_offset(offset)) {
        apu->write_register16(offset, value);
        if (offset == io_reg::SOUNDCNT_H) {
            store16(offset, value & kSoundcntHReadable);
            return;
        }
    } else if (offset == io_reg::SOUNDCNT_H) {
        store16(offset, value & kSoundcntHReadable);
        return;
    }
    switch (offset) {
        case io_reg::DISPSTAT:
            store16(offset, static_cast<std::uint16_t>((value & 0xFFF8) | (load16(offset) & 7)));
            return;
        case io_reg::VCOUNT:
        case io_reg::KEYINPUT: return;
        case io_reg::IF: store16(offset, static_cast<std::uint16_t>(load16(offset) & ~value)); return;
        // Reached only without an attached device, which would have taken the write above; this is
        // the built-in port.
        case io_reg::SIOCNT: serial_.write_control(value); return;
        case io_reg::POSTFLG:
            // The high byte is HALTCNT: a halfword store halts like a byte store.
            regs[offset] |= value & 1;
            // Outside the BIOS the POSTFLG half still counts, and only the HALTCNT half is
            // dropped.
            if (!halt_allowed()) return;
            regs[offset + 1] = static_cast<std::uint8_t>(value >> 8);
            halt_requested = 1;  // STOP (bit 7) sleeps like HALT here
            return;
        default: break;
    }
    // Reload and control halfwords both go to the timer unit, which also supplies the counts that
    // halfword reads return.
    if (offset >= 0x100 && offset <= 0x10E) {
        timers_.write16(offset, value);
        return;
    }
    // Only the control halfword goes to the DMA unit; source, destination and count are plain
    // stores.
    if (const int ch = dma_control_channel(offset); ch >= 0) {
        dma_.write_control(static_cast<std::uint32_t>(ch), value);
        return;
    }
    store16(offset, value);
    // Comes after the store, so the image already holds the new value when the PPU is told.
    notice_affine_write(offset, 6);
}

void IoBlock::write32(std::uint32_t offset, std::uint32_t value) {
    if (offset + 3 > io_reg::kLast) {
        report_unhandled(offset, value, true, 4);
        return;
    }
    capture(offset, value, 4);
    if (apu && is_sound_offset(offset)) {
        apu->write_register32(offset, value);
        // Only the upper half is SOUNDCNT_H, so only that half is masked: 0xFFFF1177 is stored as
        // 0x77FF1177. The sound unit has already had the unmasked word.
        if (offset == 0x080) value = (value & 0xFFFF) | ((value & (std::uint32_t{kSoundcntHReadable} << 16)));
        store32(offset, value);
        return;
    }
    // The low half must go first: in a word written to 0xB8 the DMA count has to be in the image
    // before the control half at 0xBA reaches the unit.
    write16_with_capture(offset, static_cast<std::uint16_t>(value), false);
    write16_with_capture(offset + 2, static_cast<std::uint16_t>(value >> 16), false);
}

// ---- keys -------------------------------------------------------------------

void IoBlock::set_keys(std::uint16_t k) {
    // Two key sources share KEYINPUT. As a held key is a 0 bit, the AND reports a key as down when
    // either source holds it: 0x3FE and 0x3F7 give 0x3F6. The direct store is needed because guest
    // writes to this register are ignored.
    keys = k & 0x3FF;
    store16(io_reg::KEYINPUT, static_cast<std::uint16_t>(keys & keys_extra));
}

void IoBlock::set_keys_extra(std::uint16_t k) {
    keys_extra = k & 0x3FF;
    store16(io_reg::KEYINPUT, static_cast<std::uint16_t>(keys_extra & keys));
}

void IoBlock::set_boot_registers() {
    regs[io_reg::POSTFLG] = 1;
    // 0x0100 is 1.0 in 8.8 fixed point. The stores go straight to the image, so they leave no
    // capture record and do not notify the PPU.
    for (const std::uint32_t offset : {0x020u, 0x026u, 0x030u, 0x036u}) store16(offset, 0x0100);
}

// ---- summary and hash -------------------------------------------------------

int IoBlock::format_state(char* buffer, int size) const {
    // A null buffer or negative size counts as size 0, for which snprintf writes nothing and just
    // returns a length.
    if (!buffer || size < 0) size = 0;
    char* const out = size > 0 ? buffer : nullptr;
    auto at = [&](int n) { return out ? out + n : nullptr; };
    auto room = [&](int n) { return static_cast<std::size_t>(size - n); };

    int n = std::snprintf(out, static_cast<std::size_t>(size),
                          "ie %04x if %04x ime %d dispstat %04x waitcnt %04x halted %d", irq_enable(), irq_flags(),
                          static_cast<int>(irq_master_enable()), dispstat(), load16(io_reg::WAITCNT), halt_requested);
    const TimerState& t = timers_.state();
    // The `n < size` test keeps room() from going negative. Once the text is cut, later parts are
    // skipped, so a result of `size` or more signals truncation but is not the full length needed.
    for (int i = 0; i < 4 && n < size; ++i)
        n += std::snprintf(at(n), room(n), " t%d_cnt %04x t%d_rld %04x t%d_ctl %04x t%d_acc %08x", i,
                           t.timer_counter[i], i, t.timer_reload[i], i, t.timer_control[i], i, t.timer_prescale[i]);
    const DmaState& d = dma_.state();
    for (int i = 0; i < 4 && n < size; ++i)
        n += std::snprintf(at(n), room(n), " d%d_src %08x d%d_dst %08x", i, d.dma_source[i], i, d.dma_dest[i]);
    if (n < size) n += std::snprintf(at(n), room(n), "\n");
    return n;
}

// Bytes go in low end first, so the hash does not depend on the host's byte order. Field order and
// widths are part of the result, and changing either changes every hash. Pending DMA cycles, the
// unhandled count and the serial unit's own fields are left out.
std::uint64_t IoBlock::state_hash() const {
    std::uint64_t h = kStateHashBasis;
    auto mix = [&h](std::uint64_t value, unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) {
            h ^= (value >> (8 * i)) & 0xFF;
            h *= kFnvPrime64;
        }
    };
    for (std::uint8_t b : regs) mix(b, 1);
    mix(halt_requested, 1);
    const TimerState& t = timers_.state();
    for (auto v : t.timer_reload) mix(v, 2);
    for (auto v : t.timer_counter) mix(v, 2);
    for (auto v : t.timer_control) mix(v, 2);
    for (auto v : t.timer_prescale) mix(v, 4);
    const DmaState& d = dma_.state();
    for (auto v : d.dma_source) mix(v, 4);
    for (auto v : d.dma_dest) mix(v, 4);
    return h;
}

}  // namespace gba
