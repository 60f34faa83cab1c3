// The four DMA channels. A transfer runs whole when it is triggered, unit by
// unit through the DMA bus, and its cost is added to the stolen cycles.
// Address widths, the cartridge source rule and the data latch follow the
// console's documented DMA behaviour.
#include "gba/dma/dma.h"

#include <algorithm>
#include <cstdio>

#include "gba/bus/gba_bus.h"
#include "gba/io/io_block.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace gba {

DmaStoreHook g_dma_store_hook = nullptr;

// The cartridge keeps its own address counter: a non-sequential access
// latches the address, and every sequential one reaches where the counter
// stands and moves it on. Within one transfer only the first cartridge
// access is non-sequential, whatever memory comes between and whatever
// address the DMA puts out; the counter spans one 128 KiB block, so entering
// another latches again.
struct CartCounter {
    bool latched = false;
    std::uint32_t next = 0;

    // Moves `address` to where a cartridge access lands; true: sequential.
    bool access(std::uint32_t& address, std::uint32_t size) {
        const bool sequential = latched && (address >> 17) == (next >> 17);
        if (sequential) address = next;
        latched = true;
        next = (address & ~0x1FFFFu) | ((address + size) & 0x1FFFFu);
        return sequential;
    }
};

namespace {

struct ChannelRegs {
    std::uint32_t sad, dad, cnt_l, cnt_h;
};

constexpr std::uint32_t channel_base(std::uint32_t x) { return io_reg::DMA0SAD + 12 * x; }

enum AddressStep : int { kIncrement, kDecrement, kFixed, kIncrementReload };

// Channels 0-2 have a 14-bit count register and channel 3 a 16-bit one; an
// empty count is the largest.
std::uint32_t unit_count(std::uint32_t x, std::uint32_t cnt_l) {
    const std::uint32_t n = x == 3 ? cnt_l & 0xFFFF : cnt_l & 0x3FFF;
    if (n != 0) return n;
    return x == 3 ? 0x10000 : 0x4000;
}

// Address movement by control value; `timed` makes source control 3 fixed.
std::int32_t source_delta(std::uint32_t control, std::uint32_t size, bool timed) {
    switch ((control >> 7) & 3) {
        case kDecrement: return -static_cast<std::int32_t>(size);
        case kFixed: return 0;
        case kIncrementReload: return timed ? 0 : static_cast<std::int32_t>(size);
        default: return static_cast<std::int32_t>(size);
    }
}

std::int32_t dest_delta(std::uint32_t control, std::uint32_t size) {
    switch ((control >> 5) & 3) {
        case kDecrement: return -static_cast<std::int32_t>(size);
        case kFixed: return 0;
        default: return static_cast<std::int32_t>(size);
    }
}

// DMA0's source and the destinations of DMA0-2 have 27 address bits, DMA3's
// and the other sources 28: DMA0 cannot read the cartridge, and DMA0-2 cannot
// write it or the save area.
constexpr std::uint32_t source_mask(std::uint32_t x) { return x == 0 ? 0x07FFFFFF : 0x0FFFFFFF; }
constexpr std::uint32_t dest_mask(std::uint32_t x) { return x == 3 ? 0x0FFFFFFF : 0x07FFFFFF; }

bool in_cartridge(std::uint32_t address) { return address >= 0x08000000 && address < 0x0E000000; }

// The BIOS (which DMA may not read) and the unmapped pages below EWRAM; the
// masks keep every address below 0x10000000.
bool reads_latch(std::uint32_t address) { return address < 0x02000000; }

// A cartridge source always counts up, whatever the source control says.
std::int32_t unit_source_delta(std::uint32_t source, std::uint32_t control, std::uint32_t size, bool timed) {
    return in_cartridge(source) ? static_cast<std::int32_t>(size) : source_delta(control, size, timed);
}

// The units of one transfer as the bus sees them.
struct UnitWalk {
    std::uint32_t source, destination;
    std::uint8_t size;
    std::uint32_t count;
    std::int32_t source_step, dest_step;
    std::uint32_t source_mask, dest_mask;
};

bool stays_in_block(std::uint32_t first, std::int32_t step, std::uint32_t count) {
    const std::int64_t last = std::int64_t{first} + std::int64_t{step} * (count - 1);
    return last >= 0 && (static_cast<std::uint64_t>(last) >> 17) == (first >> 17);
}

// One access of a unit: a cartridge one as its counter makes it, the other
// regions charge N and S alike.
std::uint32_t access_cost(armv4t::Bus& bus, CartCounter& cart, std::uint32_t address, std::uint8_t size, bool later) {
    if (!in_cartridge(address)) return bus.access_cycles(address, size, later);
    const bool sequential = cart.access(address, size);
    return bus.access_cycles(address, size, sequential);
}

// The set-up is 2I for every pair of regions, then each unit's read and
// write, the cartridge's accesses sequential after the first.
std::uint32_t walk_cycles(armv4t::Bus& bus, const UnitWalk& w) {
    if (w.count == 0) return 0;
    const std::uint8_t size = w.size;
    const bool cart_source = in_cartridge(w.source), cart_dest = in_cartridge(w.destination);
    const bool one_block = !(cart_source && cart_dest) || (w.source >> 17) == (w.destination >> 17);
    if (one_block && stays_in_block(w.source, w.source_step, w.count) &&
        stays_in_block(w.destination, w.dest_step, w.count)) {
        const std::uint32_t first =
            bus.access_cycles(w.source, size, false) + bus.access_cycles(w.destination, size, cart_source);
        return 2 + first +
               (w.count - 1) * (bus.access_cycles(w.source, size, true) + bus.access_cycles(w.destination, size, true));
    }
    CartCounter cart;
    std::uint32_t total = 2, src = w.source, dst = w.destination;
    for (std::uint32_t k = 0; k < w.count; ++k) {
        total += access_cost(bus, cart, src, size, k != 0);
        total += access_cost(bus, cart, dst, size, k != 0);
        src = (src + static_cast<std::uint32_t>(w.source_step)) & w.source_mask;
        dst = (dst + static_cast<std::uint32_t>(w.dest_step)) & w.dest_mask;
    }
    return total;
}

ChannelRegs channel_regs(const RegisterImage& image, std::uint32_t x) {
    const std::uint32_t b = channel_base(x);
    return {image.load32(b), image.load32(b + 4), image.load16(b + 8), image.load16(b + 10)};
}

std::uint32_t bus_unit(armv4t::Bus& bus, std::uint32_t address, std::uint32_t size) {
    return size == 4 ? bus.read32(address) : bus.read16(address) & 0xFFFF;
}

void write_unit(armv4t::Bus& bus, std::uint32_t address, std::uint32_t value, std::uint32_t size) {
    if (g_dma_store_hook) g_dma_store_hook(address, size);
    if (size == 4) bus.write32(address, value);
    else bus.write16(address, value);
}

}  // namespace

// An unreadable source gives the latch; a halfword the half that lines up
// with the destination's lanes.
std::uint32_t DmaController::read_unit(armv4t::Bus& bus, std::uint32_t x, std::uint32_t address,
                                       std::uint32_t destination, std::uint32_t size) {
    if (reads_latch(address)) return size == 4 ? latch_[x] : (latch_[x] >> ((destination & 2) * 8)) & 0xFFFF;
    const std::uint32_t v = bus_unit(bus, address, size);
    latch_[x] = size == 4 ? v : v * 0x10001u;
    return v;
}

// One unit, read then written where the cartridge's counter puts each.
void DmaController::move_unit(armv4t::Bus& bus, CartCounter& cart, std::uint32_t x, std::uint32_t source,
                              std::uint32_t destination, std::uint32_t size) {
    std::uint32_t from = source, to = destination;
    if (in_cartridge(from)) cart.access(from, size);
    const std::uint32_t v = read_unit(bus, x, from, destination, size);
    if (in_cartridge(to)) cart.access(to, size);
    write_unit(bus, to, v, size);
}

// The CPU's next open-bus read sees what the transfer left on the bus.
void DmaController::publish_latch(std::uint32_t x) {
    if (auto* bus = dynamic_cast<GbaBus*>(bus_)) {
        bus->dma_bus_word = latch_[x];
        bus->dma_bus_word_live = 1;
    }
}

std::uint32_t DmaController::cycles(std::uint32_t source, std::uint32_t destination, bool word,
                                    std::uint32_t count) const {
    if (!bus_) return 0;
    const std::uint8_t size = word ? 4 : 2;
    return walk_cycles(*bus_, {source, destination, size, count, size, size, 0x0FFFFFFF, 0x0FFFFFFF});
}

DmaController::DmaController(RegisterImage image, armv4t::Bus* const& bus, std::uint32_t& pending_cycles,
                             const ConsoleOptions& options)
    : image_(image), bus_(bus), pending_cycles_(pending_cycles) {
    if (const auto watched = options.dma_watch_address; watched && *watched < (1ull << 63)) {
        watch_valid_ = true;
        watch_address_ = static_cast<std::uint32_t>(*watched);
    }
}

void DmaController::write_control(std::uint32_t x, std::uint16_t value) {
    const std::uint32_t b = channel_base(x);
    const std::uint16_t old = image_.load16(b + 10);
    image_.store16(b + 10, value);
    if (!(value & 0x8000) || (old & 0x8000)) {
        // Disabling during the start-up cancels the transfer.
        if (!(value & 0x8000)) starting_ &= static_cast<std::uint8_t>(~(1u << x));
        g_dma_starting = starting_;
        return;
    }
    state_.dma_source[x] = image_.load32(b) & source_mask(x);
    state_.dma_dest[x] = image_.load32(b + 4) & dest_mask(x);
    if (((value >> 12) & 3) != 0) return;
    start_in_[x] = kImmediateStartDelay;
    starting_ |= static_cast<std::uint8_t>(1u << x);
    g_dma_starting = starting_;
    next_start_ = std::min(next_start_, kImmediateStartDelay);
}

void DmaController::advance_starts(std::uint32_t cycles) {
    std::uint8_t due = 0;
    std::uint32_t next = kNoStart;
    for (std::uint32_t x = 0; x < 4; ++x) {
        if (!(starting_ & (1u << x))) continue;
        if (start_in_[x] <= cycles) {
            due |= static_cast<std::uint8_t>(1u << x);
            start_in_[x] = 0;
        } else {
            start_in_[x] -= cycles;
            next = std::min(next, start_in_[x]);
        }
    }
    starting_ = static_cast<std::uint8_t>(starting_ & ~due);
    g_dma_starting = starting_;
    next_start_ = next;
    // Lower channels have priority.
    for (std::uint32_t x = 0; x < 4; ++x)
        if (due & (1u << x)) run_immediate(x);
}

void DmaController::advance_busy(std::uint32_t cycles) {
    busy_ |= started_;
    started_ = 0;
    for (std::uint32_t x = 0; x < 4; ++x) {
        if (!(busy_ & (1u << x))) continue;
        if (busy_for_[x] > cycles) {
            busy_for_[x] -= cycles;
        } else {
            busy_for_[x] = 0;
            busy_ = static_cast<std::uint8_t>(busy_ & ~(1u << x));
        }
    }
}

void DmaController::restore(const DmaState& state) {
    state_ = state;
    busy_ = 0;
    started_ = 0;
    starting_ = 0;
    next_start_ = kNoStart;
    auto* bus = dynamic_cast<GbaBus*>(bus_);
    for (std::uint32_t x = 0; x < 4; ++x) {
        const ChannelRegs r = channel_regs(image_, x);
        // Immediate transfers end disabled, so an enabled one had not started.
        if ((r.cnt_h & 0x8000) && ((r.cnt_h >> 12) & 3) == 0) {
            start_in_[x] = kImmediateStartDelay;
            starting_ |= static_cast<std::uint8_t>(1u << x);
            next_start_ = kImmediateStartDelay;
        }
        g_dma_starting = starting_;
        // The latch is the unit last read: just behind where a timed or
        // sound transfer goes on from, else the last unit of the registers'
        // transfer. Latched and unmapped sources leave it clear.
        latch_[x] = 0;
        if (!bus || state_.dma_runs[x] == 0) continue;
        const std::uint32_t size = (r.cnt_h & 0x400) ? 4 : 2;
        const bool timed = ((r.cnt_h >> 12) & 3) != 0;
        std::uint32_t last;
        if (timed) {
            const std::uint32_t at = state_.dma_source[x] & ~(size - 1);
            last = at - static_cast<std::uint32_t>(unit_source_delta(at, r.cnt_h, size, true));
        } else {
            const std::uint32_t src0 = r.sad & source_mask(x) & ~(size - 1);
            const std::uint32_t steps = unit_count(x, r.cnt_l) - 1;
            last = src0 + static_cast<std::uint32_t>(unit_source_delta(src0, r.cnt_h, size, false)) * steps;
        }
        last &= source_mask(x);
        if (reads_latch(last)) continue;
        const std::uint32_t v = size == 4 ? bus->peek32(last) : bus->peek16(last);
        latch_[x] = size == 4 ? v : v * 0x10001u;
    }
}

void DmaController::eeprom_learn(std::uint32_t destination, std::uint32_t count) {
    if ((destination >> 24) != 0x0D) return;
    auto* bus = dynamic_cast<GbaBus*>(bus_);
    if (!bus || !bus->saves.eeprom_learn_size(count)) return;
    quenlo::log::message(
        Module::corvantel_save, "EEPROM part taken from the game's requests: %s (%u-bit request, %zu bytes)\n",
        bus->saves.eeprom_size == 512 ? "4 Kbit" : "64 Kbit", count, static_cast<std::size_t>(bus->saves.eeprom_size));
}

void DmaController::run_immediate(std::uint32_t x) {
    armv4t::Bus* const dma_bus = bus_;
    if (!dma_bus || x > 3) return;
    const ChannelRegs r = channel_regs(image_, x);
    const std::uint32_t size = (r.cnt_h & 0x400) ? 4 : 2;
    const std::uint32_t smask = source_mask(x), dmask = dest_mask(x);
    const std::uint32_t src0 = r.sad & smask & ~(size - 1);
    const std::uint32_t dst0 = r.dad & dmask & ~(size - 1);
    const std::uint32_t count = unit_count(x, r.cnt_l);

    state_.dma_runs[x] += 1;
    state_.dma_units[x] += count;
    if (x == 3) eeprom_learn(dst0, count);

    const std::int32_t ds = unit_source_delta(src0, r.cnt_h, size, false);
    const std::int32_t dd = dest_delta(r.cnt_h, size);
    std::uint32_t src = src0, dst = dst0;
    CartCounter cart;
    for (std::uint32_t k = 0; k < count; ++k) {
        move_unit(*dma_bus, cart, x, src, dst, size);
        if (watch_valid_ && dst == watch_address_)
            quenlo::log::message(
                Module::dma_watch,
                "ch=%d dad=0x%08X (hit 0x%08X) src=0x%08X val=0x%08X size=%u word=%u/%u cnt_h=0x%04X\n",
                static_cast<int>(x), dst0, dst, src, bus_unit(*dma_bus, dst, size), size, k, count, r.cnt_h);
        src = (src + static_cast<std::uint32_t>(ds)) & smask;
        dst = (dst + static_cast<std::uint32_t>(dd)) & dmask;
    }
    pending_cycles_ +=
        walk_cycles(*dma_bus, {src0, dst0, static_cast<std::uint8_t>(size), count, ds, dd, smask, dmask});
    publish_latch(x);

    // Repeat only re-arms timed channels: an immediate transfer always ends
    // disabled, so a game polling the enable bit sees it finish.
    const std::uint32_t control_at = channel_base(x) + 10;
    image_.store16(control_at, static_cast<std::uint16_t>(image_.load16(control_at) & 0x7FFF));
    if (r.cnt_h & 0x4000) image_.raise_irq(static_cast<std::uint16_t>(kIrqDma0 << x));
}

void DmaController::run_timed(std::uint32_t timing) {
    // Only VBlank (1) and HBlank (2) are triggers; special timing runs through
    // the sound FIFOs alone.
    armv4t::Bus* const dma_bus = bus_;
    if (!dma_bus || (timing != 1 && timing != 2)) return;
    for (std::uint32_t x = 0; x < 4; ++x) {
        const ChannelRegs r = channel_regs(image_, x);
        if (!(r.cnt_h & 0x8000) || ((r.cnt_h >> 12) & 3) != timing) continue;
        if (busy_ & (1u << x)) continue;
        const std::uint32_t size = (r.cnt_h & 0x400) ? 4 : 2;
        const std::uint32_t count = unit_count(x, r.cnt_l);
        const std::uint32_t smask = source_mask(x), dmask = dest_mask(x);
        const std::uint32_t src0 = state_.dma_source[x] & smask & ~(size - 1);
        const std::uint32_t dst0 = state_.dma_dest[x] & dmask & ~(size - 1);
        if (x == 3) eeprom_learn(dst0, count);
        const std::int32_t ds = unit_source_delta(src0, r.cnt_h, size, true);
        const std::int32_t dd = dest_delta(r.cnt_h, size);
        const std::uint32_t cost =
            walk_cycles(*dma_bus, {src0, dst0, static_cast<std::uint8_t>(size), count, ds, dd, smask, dmask});
        pending_cycles_ += cost;
        busy_for_[x] = cost;
        if (cost != 0) started_ |= static_cast<std::uint8_t>(1u << x);
        std::uint32_t src = src0, dst = dst0;
        CartCounter cart;
        for (std::uint32_t k = 0; k < count; ++k) {
            move_unit(*dma_bus, cart, x, src, dst, size);
            if (watch_valid_ && dst == watch_address_)
                quenlo::log::message(Module::dma_watch_timed,
                                     "mode=%d ch=%d dad=0x%08X src=0x%08X val=0x%08X size=%u word=%u/%u cnt_h=0x%04X\n",
                                     static_cast<int>(timing), static_cast<int>(x), dst, src,
                                     bus_unit(*dma_bus, dst, size), size, k, count, r.cnt_h);
            src = (src + static_cast<std::uint32_t>(ds)) & smask;
            dst = (dst + static_cast<std::uint32_t>(dd)) & dmask;
        }
        publish_latch(x);
        state_.dma_runs[x] += 1;
        state_.dma_units[x] += count;
        state_.dma_source[x] = src;

        const std::uint32_t control_at = channel_base(x) + 10;
        if (r.cnt_h & 0x200) {
            state_.dma_dest[x] = ((r.cnt_h >> 5) & 3) == kIncrementReload ? (r.dad & dmask) : dst;
        } else {
            state_.dma_dest[x] = dst;
            image_.store16(control_at, static_cast<std::uint16_t>(image_.load16(control_at) & 0x7FFF));
        }
        if (r.cnt_h & 0x4000) image_.raise_irq(static_cast<std::uint16_t>(kIrqDma0 << x));
    }
}

void DmaController::run_sound(std::uint32_t x) {
    armv4t::Bus* const dma_bus = bus_;
    if (!dma_bus || (x != 1 && x != 2)) return;
    const ChannelRegs r = channel_regs(image_, x);
    constexpr std::uint32_t kSoundFifoControl = 0x8000 | 0x2000 | 0x1000 | 0x0400;
    if ((r.cnt_h & kSoundFifoControl) != kSoundFifoControl) return;
    const std::uint32_t smask = source_mask(x);
    const std::uint32_t src0 = (state_.dma_source[x] ? state_.dma_source[x] : r.sad) & smask & ~3u;
    const std::uint32_t dst = (state_.dma_dest[x] ? state_.dma_dest[x] : r.dad) & dest_mask(x) & ~3u;

    state_.dma_runs[x] += 1;
    state_.dma_units[x] += 4;
    // The FIFO address stays put whatever the destination control says.
    const std::int32_t ds = unit_source_delta(src0, r.cnt_h, 4, false);
    pending_cycles_ += walk_cycles(*dma_bus, {src0, dst, 4, 4, ds, 0, smask, dest_mask(x)});
    std::uint32_t src = src0;
    CartCounter cart;
    for (int k = 0; k < 4; ++k) {
        std::uint32_t from = src;
        if (in_cartridge(from)) cart.access(from, 4);
        dma_bus->write32(dst, read_unit(*dma_bus, x, from, dst, 4));
        src = (src + static_cast<std::uint32_t>(ds)) & smask;
    }
    publish_latch(x);
    state_.dma_source[x] = src;
    state_.dma_dest[x] = dst;
    if (r.cnt_h & 0x4000) image_.raise_irq(static_cast<std::uint16_t>(kIrqDma0 << x));
}

}  // namespace gba
