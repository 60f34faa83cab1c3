#pragma once
// The complete source text of one overlay: the function the finder finds at
// the missed PC, emitted as the one exported function of a shared object
// with the ABI and init exports around it.
#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the finder found no function at pc in that mode; otherwise the
// text, with *out_end (when given) set to the function's exclusive end.
std::string emit_selfheal_overlay_source(std::uint32_t pc, bool thumb, const std::uint8_t* code, std::size_t size,
                                         std::uint32_t base, std::uint32_t* out_end);
