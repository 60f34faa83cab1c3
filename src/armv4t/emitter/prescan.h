#pragma once
// The walk over a whole function before any text is written: which
// addresses need labels, which backward branches close an idle loop, which
// BX instructions return, and which BL instructions are jumps in disguise.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "armv4t/decoded_insn.h"
#include "armv4t/emitter/emitter_context.h"
#include "armv4t/emitter/found_function.h"

namespace armv4t {

// The guest code the emitter reads from: `size` bytes at guest address `base`.
struct CodeImage {
    const std::uint8_t* bytes = nullptr;
    std::uint64_t size = 0;
    std::uint32_t base = 0;
};

// Decodes the instruction at image address `address`; false when the image
// does not hold all of it.
bool decode_at(const CodeImage& image, std::uint32_t address, bool thumb, DecodedInsn& out);

// Decodes the instruction at guest address `pc` of a function whose entry
// bytes lie at `image_address`; false when the image does not hold it.
bool decode_function_insn(const CodeImage& image, std::uint32_t entry, std::uint32_t image_address, std::uint32_t pc,
                          bool thumb, DecodedInsn& out);

struct PrescanResult {
    AddressSet branch_labels;
    AddressSet idle_backedge_sites;
    AddressSet bx_return_sites;
    AddressMap call_jump_targets;
};

// True when every path from target writes LR before reading it.
bool lr_overwritten_at(const CodeImage& image, std::uint32_t target, bool thumb);

// Runs of 4 to 8 native-region-eligible instructions of one range.
struct NativeRegions {
    std::unordered_map<std::uint32_t, std::vector<DecodedInsn>> starts;  // region start -> its instructions
    AddressMap ends;                                                     // pc after the region -> its start
    AddressSet references;                                               // memory accesses inside regions
};

NativeRegions select_native_regions(const CodeRange& range, const CodeImage& image, std::uint32_t entry,
                                    std::uint32_t image_address, bool thumb, const AddressSet& branch_labels,
                                    const AddressSet* alu_immediate_hook_sites);

PrescanResult prescan_function(const std::vector<CodeRange>& ranges, const CodeImage& image, std::uint32_t entry,
                               std::uint32_t image_address, bool thumb, bool ram_view);

}  // namespace armv4t
