#pragma once
// One whole console: the bus (which holds the I/O block, the sound unit and
// the save chips) and the PPU, wired to each other when it is built. The I/O
// block reaches this console's PPU and bus through pointers, so a console is
// neither copied nor moved.
#include <memory>

#include "gba/bus/gba_bus.h"
#include "gba/options/console_options.h"
#include "gba/ppu/ppu.h"

namespace gba {

class Console {
public:
    // Builds the bus, then the PPU, and binds the I/O block to both: DISPSTAT
    // and VCOUNT read this PPU's counters and DMA runs on this bus. The bus's
    // blocks keep what they use of `options`.
    explicit Console(const ConsoleOptions& options = {});
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;
    Console(Console&&) = delete;
    Console& operator=(Console&&) = delete;

    GbaBus& bus() { return *bus_; }
    const GbaBus& bus() const { return *bus_; }
    GbaPpu& ppu() { return *ppu_; }
    const GbaPpu& ppu() const { return *ppu_; }
    IoBlock& io() { return bus_->io; }
    const IoBlock& io() const { return bus_->io; }

private:
    std::unique_ptr<GbaBus> bus_;
    std::unique_ptr<GbaPpu> ppu_;
};

}  // namespace gba
