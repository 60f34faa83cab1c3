#pragma once
// The DMA controller's public face; the channels themselves live in the I/O
// block (IoBlock::run_immediate_dma, run_timed_dma, run_sound_dma).
namespace gba {

// How transfers reach memory, printed at start-up as "dma_ram_backend=%s".
const char* dma_ram_backend_name();

}  // namespace gba
