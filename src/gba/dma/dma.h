#pragma once
// The four DMA channels, owned by the I/O block. A transfer runs whole when
// it is triggered, unit by unit through the DMA bus, and its cost is added to
// the cycles the execution core takes as stolen.
#include <cstdint>

#include "armv4t/bus.h"
#include "gba/io/register_image.h"
#include "gba/options/console_options.h"

namespace gba {

// How transfers reach memory, printed at start-up as "dma_ram_backend=%s".
const char* dma_ram_backend_name();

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

    // A 16-bit write of DMAxCNT_H.
    void write_control(std::uint32_t channel, std::uint16_t value);
    void run_immediate(std::uint32_t channel);
    void run_timed(std::uint32_t timing);
    void run_sound(std::uint32_t channel);
    std::uint32_t cycles(std::uint32_t source, std::uint32_t destination, bool word, std::uint32_t count) const;

    const DmaState& state() const { return state_; }
    void restore(const DmaState& state) { state_ = state; }

private:
    void eeprom_learn(std::uint32_t destination, std::uint32_t count);

    // Units written to `watch_address_` are printed; off when unset or too big.
    bool watch_valid_ = false;
    std::uint32_t watch_address_ = 0;
    RegisterImage image_;
    armv4t::Bus* const& bus_;
    std::uint32_t& pending_cycles_;
    DmaState state_;
};

}  // namespace gba
