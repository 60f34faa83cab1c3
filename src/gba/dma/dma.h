#pragma once
// The four DMA channels, owned by the I/O block. A transfer runs whole when
// it is triggered, unit by unit through the DMA bus, and its cost is added to
// the cycles the execution core takes as stolen. An immediate transfer starts
// a little after its enabling write, when the scheduler's clock gets there.
#include <cstdint>
#include <limits>

#include "armv4t/bus.h"
#include "gba/io/register_image.h"
#include "gba/options/console_options.h"

namespace gba {

struct CartCounter;

// How transfers reach memory, printed at start-up as "dma_ram_backend=%s".
const char* dma_ram_backend_name();

// Told of each unit a transfer is about to write, before it lands: the
// execution core keeps the instructions it has already fetched from there.
using DmaStoreHook = void (*)(std::uint32_t address, std::uint32_t size);
extern DmaStoreHook g_dma_store_hook;

// Nonzero while an immediate transfer is in its start-up (bit x: channel x)
// on the controller that last changed: the execution core then sends work-RAM
// accesses the slow way too, so that none overtakes the transfer.
inline std::uint8_t g_dma_starting = 0;

struct DmaState {
    std::uint64_t dma_runs[4] = {};    // transfers started
    std::uint64_t dma_units[4] = {};   // units moved
    std::uint32_t dma_source[4] = {};  // where timed and FIFO transfers go on from
    std::uint32_t dma_dest[4] = {};
};

class DmaController {
public:
    // `bus` is the I/O block's DMA bus pointer, which the machine sets after
    // construction; transfer costs add up in `pending_cycles`. The watched
    // destination is taken from `options` now.
    DmaController(RegisterImage image, armv4t::Bus* const& bus, std::uint32_t& pending_cycles,
                  const ConsoleOptions& options = {});
    DmaController(const DmaController&) = delete;
    DmaController& operator=(const DmaController&) = delete;

    // Cycles from the enabling write (its data cycle w) to an immediate
    // transfer's first read: the CPU runs on in w+1 and w+2, the DMA holds
    // the bus from w+3 (kBusTakeoverLead cycles before that read, its first
    // internal cycle) and reads at w+4.
    static constexpr std::uint32_t kImmediateStartDelay = 4;
    static constexpr std::uint32_t kBusTakeoverLead = 1;
    static constexpr std::uint32_t kNoStart = std::numeric_limits<std::uint32_t>::max();

    // A 16-bit write of DMAxCNT_H; an enabled immediate channel is due
    // kImmediateStartDelay cycles later.
    void write_control(std::uint32_t channel, std::uint16_t value);
    void run_immediate(std::uint32_t channel);
    // Cycles until the next due immediate transfer, kNoStart when none is.
    std::uint32_t cycles_to_start() const { return starting_ ? next_start_ : kNoStart; }
    // Moves the start-up clocks on and runs the transfers that come due.
    void advance(std::uint32_t cycles) {
        if (starting_) advance_starts(cycles);
    }
    // Moves timed transfers in progress towards their end: called with the
    // cycles that pass before the triggers at their end are run.
    void advance_timed(std::uint32_t cycles) {
        if (busy_ | started_) advance_busy(cycles);
    }
    void run_timed(std::uint32_t timing);
    void run_sound(std::uint32_t channel);
    std::uint32_t cycles(std::uint32_t source, std::uint32_t destination, bool word, std::uint32_t count) const;

    // The value each channel last moved; reads of the BIOS region and of
    // unmapped memory give it (a halfword fills both halves).
    std::uint32_t data_latch(std::uint32_t channel) const { return channel < 4 ? latch_[channel] : 0; }

    const DmaState& state() const { return state_; }
    // The latches and start-up clocks are not in the state: an enabled
    // immediate channel starts again after the delay, and the latches are
    // read back from the last unit's source where that is memory.
    void restore(const DmaState& state);

private:
    void eeprom_learn(std::uint32_t destination, std::uint32_t count);
    void advance_starts(std::uint32_t cycles);
    void advance_busy(std::uint32_t cycles);
    std::uint32_t read_unit(armv4t::Bus& bus, std::uint32_t x, std::uint32_t address, std::uint32_t destination,
                            std::uint32_t size);
    void move_unit(armv4t::Bus& bus, CartCounter& cart, std::uint32_t x, std::uint32_t source,
                   std::uint32_t destination, std::uint32_t size);
    void publish_latch(std::uint32_t x);

    // Units written to `watch_address_` are printed; off when unset or too big.
    bool watch_valid_ = false;
    std::uint32_t watch_address_ = 0;
    RegisterImage image_;
    armv4t::Bus* const& bus_;
    std::uint32_t& pending_cycles_;
    DmaState state_;
    std::uint32_t latch_[4] = {};
    std::uint32_t start_in_[4] = {};  // cycles left for each starting channel
    std::uint32_t next_start_ = kNoStart;
    std::uint8_t starting_ = 0;  // bit x: channel x is in its start-up
    // A timed transfer takes the bus for its whole cost: a trigger of the same
    // channel that comes while that time passes finds the channel busy and is
    // dropped, as on the console (a repeating HBlank transfer longer than a
    // line would otherwise start again on every line of its own stolen time,
    // without end). A transfer is busy from the first cycles that pass after
    // it ran.
    std::uint32_t busy_for_[4] = {};  // cycles left of each channel's timed transfer
    std::uint8_t started_ = 0;        // bit x: channel x ran, no time has passed since
    std::uint8_t busy_ = 0;           // bit x: channel x is in a timed transfer
};

}  // namespace gba
