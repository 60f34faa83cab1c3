#include "gba/console/console.h"

namespace gba {

// The bus wires its own sound unit into the I/O block.
Console::Console(const ConsoleOptions& options)
    : bus_(std::make_unique<GbaBus>(options)), ppu_(std::make_unique<GbaPpu>()) {
    bus_->io.bind_ppu(ppu_.get(), &ppu_io_access());
    bus_->io.dma_bus = bus_.get();
}

// The PPU goes first; the block must not be left pointing at it.
Console::~Console() { bus_->io.bind_ppu(nullptr, nullptr); }

}  // namespace gba
