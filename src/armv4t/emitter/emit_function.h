#pragma once
// The emitter's driver: one found guest function in, the body text of one
// generated host function out (no head, no closing brace, no includes).
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "armv4t/emitter/emitter_context.h"
#include "armv4t/emitter/found_function.h"

namespace armv4t {

// The function cannot be written as text that compiles; what() says why.
class EmitRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sorted by start and merged where ranges overlap or touch.
std::vector<CodeRange> merge_code_ranges(const FoundFunction& fn);

// Throws EmitRefused when the text would name a label that it never defines.
// quiet_runs: also the quiet runs that the program's generated code takes
// (runtime/codegen/generated_code.h names their check); never for text
// compiled anywhere else.
std::string emit_function_body(const FoundFunction& fn, const std::uint8_t* code, std::uint64_t code_size,
                               std::uint32_t image_base, const KnownFunctionMap* known_functions,
                               const AddressSet* alu_immediate_hook_sites, const KeySet* hookable_entries,
                               bool ram_view, bool native_regions, bool quiet_runs = false);

void write_function_body(std::FILE* out, const FoundFunction& fn, const std::uint8_t* code, std::uint64_t code_size,
                         std::uint32_t image_base, const KnownFunctionMap* known_functions,
                         const AddressSet* alu_immediate_hook_sites, const KeySet* hookable_entries,
                         bool native_regions);

}  // namespace armv4t
