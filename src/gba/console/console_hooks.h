#pragma once
// The console model's process-wide hook slots: cartridge reads, the PPU's
// hooks, switches and plug-in layers, the extended-view flags and the span
// provider. They outlive any one console, so a fresh run clears them here.
namespace gba {

// Every slot back to its start value (hooks null, both remap masks 0xF).
void reset_console_hooks();

}  // namespace gba
