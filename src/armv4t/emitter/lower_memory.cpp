// Single loads and stores, swaps and multiplies. Not lowered yet: each
// reports the instruction as unhandled, which gives the unimplemented stub.
#include "armv4t/emitter/lowering.h"

namespace armv4t {

bool lower_single_transfer(std::ostream&, const DecodedInsn&, const EmitterContext&, const std::string&) {
    return false;
}

bool lower_swap(std::ostream&, const DecodedInsn&, const EmitterContext&, const std::string&) { return false; }

bool lower_multiply(std::ostream&, const DecodedInsn&, const EmitterContext&, const std::string&) { return false; }

}  // namespace armv4t
