// The per-instruction entry of the driver, and the native-region form: a
// short straight run lowered against a RuntimeNativeRegion object instead
// of the live machine (no yield check, no trace, renamed runtime names).
#include <cctype>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "armv4t/emitter/lowering.h"

namespace armv4t {
namespace {

// Maps global runtime names to members of the _region object. A name missing from the table passes
// through unchanged, so a new helper that should act on the region needs an entry here.
const std::unordered_map<std::string, std::string>& native_region_renames() {
    static const std::unordered_map<std::string, std::string> renames = {
        {"g_runtime_waits", "_region.waits"},
        {"g_runtime_insn_trace", "_region.insn_trace"},
        {"arm_cond_passes", "_region.cpu.arm_cond_passes"},
        {"arm_shift_lsl", "_region.cpu.arm_shift_lsl"},
        {"arm_shift_lsr", "_region.cpu.arm_shift_lsr"},
        {"arm_shift_asr", "_region.cpu.arm_shift_asr"},
        {"arm_shift_ror", "_region.cpu.arm_shift_ror"},
        {"arm_set_nz", "_region.cpu.arm_set_nz"},
        {"arm_set_nzc_logic", "_region.cpu.arm_set_nzc_logic"},
        {"arm_set_nzcv_add", "_region.cpu.arm_set_nzcv_add"},
        {"arm_set_nzcv_adc", "_region.cpu.arm_set_nzcv_adc"},
        {"arm_set_nzcv_sub", "_region.cpu.arm_set_nzcv_sub"},
        {"arm_set_nzcv_sbc", "_region.cpu.arm_set_nzcv_sbc"},
        {"cpsr_n", "_region.cpu.cpsr_n"},
        {"cpsr_z", "_region.cpu.cpsr_z"},
        {"cpsr_c", "_region.cpu.cpsr_c"},
        {"cpsr_v", "_region.cpu.cpsr_v"},
        {"bus_read_u8", "_region.bus_read_u8"},
        {"bus_read_u16", "_region.bus_read_u16"},
        {"bus_read_u32", "_region.bus_read_u32"},
        {"bus_write_u8", "_region.bus_write_u8"},
        {"bus_write_u16", "_region.bus_write_u16"},
        {"bus_write_u32", "_region.bus_write_u32"},
        {"runtime_should_yield", "_region.runtime_should_yield"},
        {"runtime_tick", "_region.runtime_tick"},
        {"runtime_trace_enabled", "_region.runtime_trace_enabled"},
        {"runtime_insn_fp", "_region.runtime_insn_fp"},
        {"runtime_mem_cycles", "_region.runtime_mem_cycles"},
        {"runtime_prefetch_adjust", "_region.runtime_prefetch_adjust"},
    };
    return renames;
}

// Searches again from the start after each cut, until no copy is left. The piece must not be
// empty, or the loop would not end.
void erase_all(std::string& text, const std::string& piece) {
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece)) text.erase(at, piece.size());
}

// Cuts from the fixed opening text through the newline, or to the end of the text if there is
// none. The indentation before the match stays and merely joins the next line.
void erase_trace_events(std::string& text) {
    const std::string head = "if (runtime_trace_enabled()) runtime_trace_event(";
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head)) {
        const std::size_t nl = text.find('\n', at);
        text.erase(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
    }
}

// The cast is needed because std::isalnum is undefined for negative char values.
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string rename_identifiers(const std::string& text) {
    const auto& renames = native_region_renames();
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (std::size_t i = 0; i < text.size();) {
        if (!is_word(text[i])) {
            out += text[i++];
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && is_word(text[j])) ++j;
        const std::string token = text.substr(i, j - i);
        const auto it = renames.find(token);
        out += it == renames.end() ? token : it->second;
        i = j;
    }
    return out;
}

// Repeats the opcode and R15 rules of native_region_eligible and adds those that depend on the
// context: no pc_base, no live immediate and no immediate hook at this address.
bool region_shape_ok(const DecodedInsn& insn, const EmitterContext& ctx) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    if (insn.undefined || insn.ends_block || insn.writes_pc) return false;
    const bool dp = k >= 1 && k <= 16;
    const bool single = k >= 23 && k <= 30;
    if (!dp && !single) return false;
    const bool compare = k >= 9 && k <= 12;
    // Compares write no destination register, so an rd field of 15 does not rule them out.
    if (insn.rd == 15 && !compare) return false;
    if (!ctx.pc_base.empty() || ctx.live_immediate) return false;
    if (ctx.alu_immediate_hook_sites && ctx.alu_immediate_hook_sites->count(insn.address)) return false;
    return true;
}

}  // namespace

// The context-free test that select_native_regions uses to build runs. It must not accept an
// opcode that region_shape_ok refuses, or emitting a selected run would throw.
bool native_region_eligible(const DecodedInsn& insn) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    if (insn.undefined || insn.ends_block || insn.writes_pc) return false;
    if (k >= 9 && k <= 12) return true;
    const bool alu = (k >= 1 && k <= 8) || (k >= 13 && k <= 16);
    const bool single = k >= 23 && k <= 30;
    return (alu || single) && insn.rd != 15;
}

// Inside a region the ordinary lowering is produced first and then edited as text. A local flag
// catches a missing lowering even when the caller passes no pointer, and turns it into an
// exception.
std::string emit_instruction(const DecodedInsn& insn, const EmitterContext& ctx, bool* unimplemented) {
    if (!ctx.in_native_region) return lower_instruction(insn, ctx, unimplemented);
    if (!region_shape_ok(insn, ctx)) throw std::invalid_argument("Unsupported bounded native-region instruction");
    bool missing = false;
    std::string text = lower_instruction(insn, ctx, &missing);
    if (missing) throw std::invalid_argument("Native-region instruction shape has no lowering");
    if (unimplemented) *unimplemented = false;
    // These strings must match what lower_instruction writes, down to the four spaces and the
    // newline. The erasing has to precede the renaming, because the patterns contain names that
    // the rename table changes.
    erase_all(text, "    if (runtime_should_yield()) return;\n");
    erase_all(text, "    if (g_runtime_insn_trace) runtime_insn_fp();\n");
    erase_trace_events(text);
    return rename_identifiers(text);
}

// Joins the texts in input order. An unimplemented instruction sets the flag but does not stop the
// run, whereas an exception passes to the caller and the partial text is lost.
LoweredRun lower_instruction_run(const std::vector<DecodedInsn>& insns, const EmitterContext& ctx) {
    LoweredRun run;
    run.instruction_count = insns.size();
    for (const DecodedInsn& insn : insns) {
        bool unimplemented = false;
        run.text += emit_instruction(insn, ctx, &unimplemented);
        run.any_unimplemented = run.any_unimplemented || unimplemented;
    }
    return run;
}

}  // namespace armv4t
