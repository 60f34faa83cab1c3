#pragma once
// The complete source text of one overlay: the function the finder finds at
// the missed PC, emitted as the one exported function of a shared object
// with the ABI and init exports around it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Empty when the finder found no function at pc in that mode; otherwise the
// text, with *out_end (when given) set to the function's exclusive end.
std::string emit_selfheal_overlay_source(std::uint32_t pc, bool thumb, const std::uint8_t* code, std::size_t size,
                                         std::uint32_t base, std::uint32_t* out_end);

// The heal keys ((pc << 1) | thumb) of the functions the one at pc reaches
// directly that a heal of it would dispatch to: the callees and branch
// targets outside its body, the function it falls into, and the entries in
// the other instruction set found from it. Empty when none is found.
std::vector<std::uint64_t> overlay_ahead_keys(std::uint32_t pc, bool thumb, const std::uint8_t* code, std::size_t size,
                                              std::uint32_t base);
