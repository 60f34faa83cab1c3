#pragma once
// Branches to themselves in code that cannot change under them. Emitted
// code leaves such a branch (`b .`, or a conditional one taken) through a
// tail dispatch of its own address rather than an in-function back edge, so
// the dispatch paths that keep an answer for that address visit the idle
// elision there, as an idle back edge would.
#include <cstdint>

// True when the instruction at pc (ARM or Thumb) is a branch to pc itself
// and lies in the BIOS or in cartridge ROM seen without a page mapper.
bool runtime_idle_spins_in_place(std::uint32_t pc, bool thumb);
