// Thumb (16-bit) instruction decoding: decode_thumb routes through the table
// of decoder_thumb_routes.h; the class decoders run one format each.
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "armv4t/decoder.h"
#include "armv4t/decoder_thumb_routes.h"

namespace armv4t {
namespace {

using namespace detail::thumb;
using FillFn = void (*)(DecodedInsn*, std::uint32_t, std::uint32_t);

// Indexed by ThumbClass.
constexpr FillFn kThumbFill[] = {
    fill_undefined,
    fill_shift_immediate,
    fill_add_subtract,
    fill_immediate_alu,
    fill_alu,
    fill_hi_register,
    fill_pc_relative_load,
    fill_transfer_register,
    fill_transfer_signed,
    fill_transfer_immediate,
    fill_halfword_immediate,
    fill_sp_relative,
    fill_load_address,
    fill_adjust_sp,
    fill_push_pop,
    fill_block,
    fill_conditional_branch,
    fill_swi,
    fill_branch,
    fill_branch_link,
};
// The check compares lengths only: a new ThumbClass value needs a row at the same position, and
// two swapped rows would still compile. It also relies on branch_link staying the last enumerator.
static_assert(std::size(kThumbFill) == static_cast<std::size_t>(ThumbClass::branch_link) + 1);

// Fill is a template argument, so each instantiation calls its filler directly. begin has to run
// first: it clears the record, and fillers leave fields they don't need at zero, while
// set_undefined reads back the address and raw value that begin stored.
template <FillFn Fill>
DecodedInsn* run_format(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc) {
    const std::uint32_t h = halfword & 0xFFFFu;
    begin(out, h, pc);
    Fill(out, h, pc);
    return out;
}

}  // namespace

// Takes the path from the top byte alone. For 0x1C48 the index is 0x1C, an add/subtract entry, and
// its path reads the low bits as ADD r0, r1, #1.
DecodedInsn* decode_thumb(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc) {
    // Drops anything above bit 15, which keeps the index below within the 256 entries.
    const std::uint32_t h = halfword & 0xFFFFu;
    const detail::thumb::ThumbEntry& e = detail::thumb::kThumbEntries[h >> 8];
    return e.fn(out, h, pc, e);
}

#define QUENLO_THUMB_FORMAT(name, fill)                                             \
    DecodedInsn* name(DecodedInsn* out, std::uint32_t halfword, std::uint32_t pc) { \
        return run_format<fill>(out, halfword, pc);                                 \
    }
// These wrappers skip classification, so the caller has to pick the right format. Only the shift,
// conditional branch and branch-link fillers test for a neighbouring pattern themselves.
QUENLO_THUMB_FORMAT(decode_thumb_shift_immediate, fill_shift_immediate)
QUENLO_THUMB_FORMAT(decode_thumb_add_subtract, fill_add_subtract)
QUENLO_THUMB_FORMAT(decode_thumb_immediate_alu, fill_immediate_alu)
QUENLO_THUMB_FORMAT(decode_thumb_alu, fill_alu)
QUENLO_THUMB_FORMAT(decode_thumb_hi_register, fill_hi_register)
QUENLO_THUMB_FORMAT(decode_thumb_pc_relative_load, fill_pc_relative_load)
QUENLO_THUMB_FORMAT(decode_thumb_transfer_register, fill_transfer_register)
QUENLO_THUMB_FORMAT(decode_thumb_transfer_signed, fill_transfer_signed)
QUENLO_THUMB_FORMAT(decode_thumb_transfer_immediate, fill_transfer_immediate)
QUENLO_THUMB_FORMAT(decode_thumb_halfword_immediate, fill_halfword_immediate)
QUENLO_THUMB_FORMAT(decode_thumb_sp_relative_transfer, fill_sp_relative)
QUENLO_THUMB_FORMAT(decode_thumb_load_address, fill_load_address)
QUENLO_THUMB_FORMAT(decode_thumb_adjust_sp, fill_adjust_sp)
QUENLO_THUMB_FORMAT(decode_thumb_push_pop, fill_push_pop)
QUENLO_THUMB_FORMAT(decode_thumb_block_transfer, fill_block)
QUENLO_THUMB_FORMAT(decode_thumb_conditional_branch, fill_conditional_branch)
QUENLO_THUMB_FORMAT(decode_thumb_swi, fill_swi)
QUENLO_THUMB_FORMAT(decode_thumb_branch, fill_branch)
QUENLO_THUMB_FORMAT(decode_thumb_branch_link, fill_branch_link)
QUENLO_THUMB_FORMAT(decode_thumb_undefined, fill_undefined)
#undef QUENLO_THUMB_FORMAT

}  // namespace armv4t
