#include "armv4t/emitter/emit_function.h"

#include <algorithm>
#include <cstring>

#include "armv4t/disasm.h"
#include "armv4t/emitter/lowering.h"
#include "armv4t/emitter/prescan.h"

namespace armv4t {
namespace {

constexpr const char* kRamCodeViewBlock =
    "#if defined(CORVANTEL_NATIVE_RAM_CODE_VIEWS) && defined(__cplusplus) && !defined(GBA_COSIM)\n"
    "    const RuntimeNativeRamCodeView _ram_code;\n"
    "    [[maybe_unused]] const auto runtime_native_ram_instruction_matches = [&_ram_code](uint32_t pc, uint32_t "
    "opcode, uint32_t size) {\n"
    "        return _ram_code.matches(pc, opcode, size);\n"
    "    };\n"
    "    [[maybe_unused]] const auto runtime_native_ram_instruction_matches_masked = [&_ram_code](uint32_t pc, "
    "uint32_t opcode, uint32_t size, uint32_t mask) {\n"
    "        return _ram_code.matches(pc, opcode, size, mask);\n"
    "    };\n"
    "    [[maybe_unused]] const auto runtime_native_arm_immediate = [&_ram_code](uint32_t pc) {\n"
    "        return _ram_code.arm_immediate(pc);\n"
    "    };\n"
    "#endif\n";

constexpr const char* kRegionGuard =
    "#if defined(CORVANTEL_NATIVE_REGIONS) && defined(__cplusplus) && !defined(GBA_COSIM)\n";

// Opened at the region's first instruction: the run against the region's
// copy of the machine, committed as a whole, or skipped when the region
// cannot be entered (the ordinary instructions follow).
void write_native_region(std::string& out, std::uint32_t pc, const std::vector<DecodedInsn>& insns,
                         const EmitterContext& ctx, bool thumb) {
    appendf(
        out,
        "%s    {\n    g_cpu.R[15]=0x%08Xu;\n    RuntimeNativeRegion _region;\n    if(g_runtime_native_region_context "
        "&& "
        "!g_runtime_shadow_tick && !g_force_interp &&\n       runtime_native_region_begin(&_region,%uu,0x%08Xu,%uu)) "
        "{\n        auto& g_cpu=_region.cpu;\n",
        kRegionGuard, pc, static_cast<unsigned>(insns.size()), pc, thumb ? 1u : 0u);
    EmitterContext inside = ctx;
    inside.in_native_region = 1;
    inside.live_immediate = 0;
    for (const DecodedInsn& d : insns) {
        out += "        {\n";
        out += emit_instruction(d, inside, nullptr);
        out += "        }\n";
    }
    appendf(out, "        _region.commit(); goto NR_END_%x;\n    }\n    }\n#endif\n", pc);
}

std::uint64_t function_key(std::uint32_t pc, bool thumb) { return (static_cast<std::uint64_t>(pc) << 1) | thumb; }

void write_native_entry_switch(std::string& out, const FoundFunction& fn, bool thumb, const KeySet& hookable) {
    std::vector<std::uint32_t> pcs;
    const std::uint32_t entry_region = fn.entry >> 24;
    const bool ram_class = entry_region == 2 || entry_region == 3;
    for (const std::uint64_t key : hookable) {
        if ((key & 1u) != (thumb ? 1u : 0u)) continue;
        const auto pc = static_cast<std::uint32_t>(key >> 1);
        const std::uint32_t region = pc >> 24;
        const bool same_class =
            ram_class ? (region == 2 || region == 3) : (region >= 8 && region <= 13 && (pc & 0x01FFE000u) == 0);
        if (same_class) pcs.push_back(pc);
    }
    if (pcs.empty()) return;
    std::sort(pcs.begin(), pcs.end());
    appendf(out,
            "    const uint32_t _native_entry = _ram_base + (g_runtime_resume_pc ? g_runtime_resume_pc - 0x%08Xu : "
            "0u);\n    switch (_native_entry) {\n",
            fn.entry);
    for (const std::uint32_t pc : pcs) appendf(out, "    case 0x%08Xu:\n", pc);
    appendf(out,
            "        if (gba_mod_function_entry(_native_entry, %du, &g_cpu)) {\n            g_runtime_resume_pc = 0u; "
            "return;\n        }\n        break;\n    default: break;\n    }\n",
            thumb ? 1 : 0);
}

// Target of the local goto an instruction would become, if any.
bool local_goto_target(const DecodedInsn& d, const PrescanResult& scan, std::uint32_t entry, std::uint32_t end,
                       std::uint32_t& target) {
    if (d.op == OpKind::B) {
        target = d.branch_target;
    } else if (d.op == OpKind::BL || d.op == OpKind::BL_LO) {
        const auto it = scan.call_jump_targets.find(d.address);
        if (it == scan.call_jump_targets.end()) return false;
        target = it->second;
    } else {
        return false;
    }
    return target >= entry && target < end;
}

// Every "goto L_X;" of the text must meet an "L_X:" of the text.
void check_labels(const std::string& text) {
    AddressSet defined, used;
    auto parse_hex = [](const char* p, std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 8; ++i) {
            const char c = p[i];
            const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (digit < 0) return false;
            v = (v << 4) | static_cast<std::uint32_t>(digit);
        }
        return true;
    };
    for (std::size_t at = text.find("L_"); at != std::string::npos; at = text.find("L_", at + 2)) {
        if (at + 11 > text.size()) break;
        std::uint32_t v;
        if (!parse_hex(text.c_str() + at + 2, v)) continue;
        const bool definition = text[at + 10] == ':' && (at == 0 || text[at - 1] == '\n');
        const bool jump = at >= 5 && text.compare(at - 5, 5, "goto ") == 0;
        if (definition) defined.insert(v);
        if (jump) used.insert(v);
    }
    std::vector<std::uint32_t> missing;
    for (const std::uint32_t v : used) {
        if (!defined.count(v)) missing.push_back(v);
    }
    if (missing.empty()) return;
    std::sort(missing.begin(), missing.end());
    std::string why;
    appendf(why, "emitter: refused: the text jumps to L_%08X, which names no instruction it writes", missing[0]);
    throw EmitRefused(why);
}


// A data access of a quiet run member: the width and the address the bus
// helper is given; the member's ordinary code is entered at its own label
// (QE_) when the access would not be a plain host access.
struct RunAccess {
    bool load = false;
    unsigned width = 0;  // 0: no access
    std::string address;
};

// A plain data instruction that the program's generated code may run inside
// a quiet run (below): unconditional, no PC write, no hook site, a body of
// pure register and flag work or one single load or store (not LDRSH, whose
// width the address picks, nor a literal load). Its text is the ordinary one without the
// frame; on a body that does anything else the answer is no.
bool quiet_run_member(const DecodedInsn& d, const EmitterContext& ctx, std::string& cycle_line, std::string& body,
                      RunAccess& access) {
    const auto k = static_cast<std::uint32_t>(d.op);
    const bool data = k >= 1 && k <= 16;
    const bool single = k >= 23 && k <= 30 && d.op != OpKind::LDRSH;
    if (d.undefined || d.ends_block || d.writes_pc || d.cond != kCondAlways || !(data || single)) return false;
    if (d.rd == 15 || d.address <= 0x3FFFu || !ctx.pc_base.empty()) return false;
    // A literal load reads the cartridge, never a plain host access.
    if (single && d.mem.rn == 15) return false;
    if (ctx.alu_immediate_hook_sites && ctx.alu_immediate_hook_sites->count(d.address)) return false;
    bool unimplemented = false;
    const std::string text = lower_instruction(d, ctx, &unimplemented);
    if (unimplemented) return false;
    std::string head, tail;
    appendf(head, "    g_cpu.R[15] = 0x%08Xu;\n    if (runtime_should_yield()) return;\n"
                  "    if (g_runtime_insn_trace) runtime_insn_fp();\n    uint32_t _cyc_%08X = ",
            d.address, d.address);
    appendf(tail, "    g_cpu.R[15] = 0x%08Xu;\n    runtime_tick(_cyc_%08X);\n", d.address + insn_size(d), d.address);
    if (text.size() < head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
        text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::size_t cycle_end = text.find('\n', head.size());
    if (cycle_end == std::string::npos || cycle_end + tail.size() > text.size()) return false;
    const std::size_t cycle_start = head.size() - (std::strlen("uint32_t  = ") + cycle_var(d.address).size());
    cycle_line = text.substr(cycle_start, cycle_end + 1 - cycle_start);
    body = text.substr(cycle_end + 1, text.size() - tail.size() - cycle_end - 1);
    access = RunAccess{};
    if (single) {
        const std::string ea = "_ea" + pc_suffix(d.address);
        access.load = d.op == OpKind::LDR || d.op == OpKind::LDRB || d.op == OpKind::LDRH || d.op == OpKind::LDRSB;
        access.width = (d.op == OpKind::LDR || d.op == OpKind::STR) ? 4u
                       : (d.op == OpKind::LDRH || d.op == OpKind::STRH) ? 2u
                                                                          : 1u;
        access.address = access.width == 4 ? ea + " & ~3u" : access.width == 2 ? ea + " & ~1u" : ea;
        // The trace line goes: the spell holds only with the traces off.
        const std::string trace = "    if (runtime_trace_enabled()) runtime_trace_event(";
        const std::size_t at = body.find(trace);
        if (at != std::string::npos) body.erase(at, body.find('\n', at) + 1 - at);
        if (access.load == (at != std::string::npos)) return false;
        std::string rest = body;
        for (const char* allowed : {"runtime_mem_cycles(", "runtime_prefetch_adjust(", "bus_read_u32(", "bus_read_u16(",
                                    "bus_read_u8(", "bus_write_u32(", "bus_write_u16(", "bus_write_u8("}) {
            for (std::size_t p = rest.find(allowed); p != std::string::npos; p = rest.find(allowed))
                rest.erase(p, std::strlen(allowed));
        }
        for (const char* word : {"runtime_", "return", "goto", "R[15]", "bus_"}) {
            if (rest.find(word) != std::string::npos) return false;
        }
        return true;
    }
    for (const char* word : {"runtime_", "return", "goto", "R[15]", "bus_"}) {
        if (body.find(word) != std::string::npos) return false;
    }
    return true;
}

// A quiet run: two or more such instructions in a row, written once more
// ahead of their ordinary code as one step. The program's quiet spell
// (generated_code.h) answers every yield check of the run with 0 and, while
// the next event is further off than all but the last instruction's cycles,
// every charge but the last only counts down; so the bodies one after the
// other, R15 at the run's end and one charge of the sum leave the machine
// as the ordinary code does. Otherwise the ordinary code runs.
struct QuietRun {
    std::uint32_t end = 0;
    std::string text;
    std::vector<std::uint32_t> entries;  // members whose ordinary code a failed access enters
};

// The flags a body's one flag-setting line writes (N, Z, C, V as bits 3..0),
// and where the line stands; 0 and npos for a body without one.
unsigned flag_writes(const std::string& body, std::size_t& line) {
    static const std::pair<const char*, unsigned> setters[] = {
        {"    arm_set_nzcv_", 0xFu}, {"    arm_set_nzc_logic(", 0xEu}, {"    arm_set_nz(", 0xCu}};
    for (const auto& [head, flags] : setters) {
        line = body.find(head);
        if (line != std::string::npos && (line == 0 || body[line - 1] == '\n')) return flags;
    }
    line = std::string::npos;
    return 0;
}

// The carry a logical body without a shift takes from the CPSR, kept for its
// own flag write only: with that write left out, the read goes too.
void drop_unused_carry_read(std::string& body) {
    const std::string read = " = cpsr_c();\n";
    const std::size_t at = body.find(read);
    if (at == std::string::npos) return;
    const std::size_t start = body.rfind('\n', at) + 1;
    const std::string name = body.substr(start, at - start);
    if (name.compare(0, 8, "    _co_") != 0) return;
    const std::string var = name.substr(4);
    std::size_t uses = 0;
    for (std::size_t p = body.find(var); p != std::string::npos; p = body.find(var, p + 1)) ++uses;
    if (uses == 2) body.erase(start, at + read.size() - start);  // its declaration and this line
}

// Inside a run nothing sees the flags between two instructions, so a flag
// write that a later member overwrites whole before any member reads the
// CPSR is left out; the flags at the run's end are the same. A member with
// an access may leave the run for its ordinary code before it runs, where
// the flags so far must stand, so no write is left out past one. From the
// last member back, so that a member whose write went reads no carry for it.
void drop_overwritten_flag_writes(std::vector<std::string>& bodies, const std::vector<RunAccess>& accesses) {
    for (std::size_t i = bodies.size() - 1; i-- > 0;) {
        std::size_t line;
        const unsigned written = flag_writes(bodies[i], line);
        if (written == 0) continue;
        for (std::size_t j = i + 1; j < bodies.size(); ++j) {
            const std::string& later = bodies[j];
            if (accesses[j].width != 0) break;
            if (later.find("cpsr") != std::string::npos || later.find("_carry(") != std::string::npos) break;
            std::size_t later_line;
            const unsigned overwritten = flag_writes(later, later_line);
            if ((overwritten & written) == written) {
                bodies[i].erase(line, bodies[i].find('\n', line) + 1 - line);
                drop_unused_carry_read(bodies[i]);
                break;
            }
            if (overwritten != 0) break;
        }
    }
}

QuietRun quiet_run_at(const CodeImage& image, const FoundFunction& fn, std::uint32_t pc, std::uint32_t range_end,
                      bool thumb, const EmitterContext& ctx) {
    const std::uint32_t size = thumb ? 2u : 4u;
    std::vector<std::string> cycles, bodies, names;
    std::vector<RunAccess> accesses;
    std::vector<std::uint32_t> addresses;
    std::uint32_t at = pc;
    for (; at < range_end && at + size > at; at += size) {
        DecodedInsn d;
        if (!decode_function_insn(image, fn.entry, fn.image_address, at, thumb, d)) break;
        std::string cycle_line, body;
        RunAccess access;
        if (!quiet_run_member(d, ctx, cycle_line, body, access)) break;
        cycles.push_back(cycle_line);
        bodies.push_back(body);
        names.push_back(cycle_var(at));
        accesses.push_back(access);
        addresses.push_back(at);
    }
    QuietRun run;
    if (bodies.size() < 2) return run;
    run.end = at;
    drop_overwritten_flag_writes(bodies, accesses);
    auto sum = [&names](std::size_t count) {
        std::string s;
        for (std::size_t i = 0; i < count; ++i) s += (i ? " + " : "") + names[i];
        return s;
    };
    const std::size_t n = names.size();
    bool any_access = false;
    for (const RunAccess& a : accesses) any_access = any_access || a.width != 0;
    run.text = "    {\n";
    for (const std::string& c : cycles) run.text += "    " + c;
    run.text += std::string("    if (runtime_emitted_quiet_run(") + sum(n - 1) + (any_access ? ", 1u" : ", 0u") + ")) {\n";
    for (std::size_t i = 0; i < n; ++i) {
        const RunAccess& a = accesses[i];
        std::string body = bodies[i];
        if (a.width != 0) {
            // Before the access: a plain host access, and (short of the last
            // member) the event still beyond the cycles up to the last one;
            // else the cycles so far are charged and the member's ordinary
            // code runs from its own check on.
            const std::string slot = "_qp" + pc_suffix(addresses[i]);
            std::string guard;
            appendf(guard, "    uint8_t* const %s = runtime_emitted_run_%s_slot<%uu>(%s);\n    if (!%s", slot.c_str(),
                    a.load ? "read" : "write", a.width, a.address.c_str(), slot.c_str());
            if (i + 1 < n) guard += " || g_runtime_event_countdown <= (int64_t)(" + sum(n - 1) + ")";
            appendf(guard, ") {\n        g_cpu.R[15] = 0x%08Xu;\n", addresses[i]);
            if (i > 0) guard += "        runtime_tick(" + sum(i) + ");\n";
            appendf(guard, "        goto QE_%08X;\n    }\n", addresses[i]);
            if (a.load) appendf(guard, "    g_cpu.R[15] = 0x%08Xu;\n", addresses[i]);
            const std::string anchor =
                a.load ? "    uint32_t _v" + pc_suffix(addresses[i]) + ";\n" : "    bus_write_u";
            const std::size_t where = body.find(anchor);
            if (where == std::string::npos) return QuietRun{};
            body.insert(where, guard);
            // The access through the slot the guard found.
            const std::string call = std::string(a.load ? "bus_read_u" : "bus_write_u") + std::to_string(8 * a.width) +
                                     "(" + a.address + (a.load ? ")" : ", ");
            const std::size_t made = body.find(call, where + guard.size());
            if (made == std::string::npos) return QuietRun{};
            body.replace(made, call.size(),
                         std::string(a.load ? "runtime_emitted_run_load<" : "runtime_emitted_run_store<") +
                             std::to_string(a.width) + "u>(" + slot + (a.load ? ")" : ", "));
            run.entries.push_back(addresses[i]);
        }
        run.text += "    {\n" + body + "    }\n";
    }
    appendf(run.text, "    g_cpu.R[15] = 0x%08Xu;\n    runtime_tick(%s);\n    goto QR_%08X;\n    }\n    }\n", run.end,
            sum(n).c_str(), run.end);
    return run;
}

}  // namespace

std::vector<CodeRange> merge_code_ranges(const FoundFunction& fn) {
    std::vector<CodeRange> ranges = fn.extra_ranges;
    ranges.push_back({fn.entry, fn.end});
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const CodeRange& a, const CodeRange& b) { return a.start < b.start; });
    std::vector<CodeRange> merged;
    for (const CodeRange& r : ranges) {
        if (!merged.empty() && r.start <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, r.end);
        } else {
            merged.push_back(r);
        }
    }
    return merged;
}

std::string emit_function_body(const FoundFunction& fn, const std::uint8_t* code, std::uint64_t code_size,
                               std::uint32_t image_base, const KnownFunctionMap* known_functions,
                               const AddressSet* alu_immediate_hook_sites, const KeySet* hookable_entries,
                               bool ram_view, bool native_regions, bool quiet_runs) {
    const bool thumb = fn.thumb == 1;
    const std::uint32_t size = thumb ? 2u : 4u;
    const CodeImage image{code, code_size, image_base};
    const KnownFunctionMap empty_known;

    EmitterContext ctx;
    ctx.known_functions = known_functions ? known_functions : &empty_known;
    ctx.entry = fn.entry;
    ctx.end = fn.end;
    ctx.thumb = thumb ? 1 : 0;
    if (ram_view) ctx.pc_base = "_ram_base";
    ctx.alu_immediate_hook_sites = alu_immediate_hook_sites;

    std::string out;
    if (ram_view) {
        appendf(out, "    const uint32_t _ram_base = g_runtime_native_ram_base;\n");
        appendf(out, "%s", kRamCodeViewBlock);
        if (hookable_entries && !hookable_entries->empty()) {
            write_native_entry_switch(out, fn, thumb, *hookable_entries);
        }
    }

    const std::vector<CodeRange> ranges = merge_code_ranges(fn);
    const PrescanResult scan = prescan_function(ranges, image, fn.entry, fn.image_address, thumb, ram_view);
    AddressSet labels = scan.branch_labels;
    for (const std::uint32_t p : fn.resume_points) labels.insert(p);

    // A backward branch from a later range to an unlabelled address of the
    // main range (the entry, or any address when no resume points were
    // given) still becomes a goto: label its target when the text holds it.
    AddressSet written;
    std::vector<std::uint32_t> backward_targets;
    for (const CodeRange& range : ranges) {
        for (std::uint32_t pc = range.start; pc < range.end; pc += size) {
            DecodedInsn d;
            if (!decode_function_insn(image, fn.entry, fn.image_address, pc, thumb, d)) break;
            written.insert(pc);
            std::uint32_t target;
            if (local_goto_target(d, scan, fn.entry, fn.end, target) && target < pc) backward_targets.push_back(target);
            if (pc + size < pc) break;
        }
    }
    for (const std::uint32_t t : backward_targets) {
        if (written.count(t)) labels.insert(t);
    }
    // Code below the entry is written first; a normal entry jumps over it.
    const bool entry_jump = !ranges.empty() && ranges.front().start < fn.entry;
    if (entry_jump && !written.count(fn.entry)) {
        std::string why;
        appendf(why, "emitter: refused: code lies below the entry 0x%08X, which the image does not hold", fn.entry);
        throw EmitRefused(why);
    }
    if (entry_jump) labels.insert(fn.entry);

    ctx.idle_backedge_sites = &scan.idle_backedge_sites;
    ctx.call_jump_targets = &scan.call_jump_targets;
    ctx.labels = &labels;

    if (!fn.resume_points.empty()) {
        appendf(out, "    if (g_runtime_resume_pc) {\n");
        appendf(out, "        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n");
        appendf(out, "        switch (_resume) {\n");
        for (const std::uint32_t p : fn.resume_points) appendf(out, "        case 0x%08Xu: goto L_%08X;\n", p, p);
        appendf(out, "        default: break;\n");
        appendf(out, "        }\n    }\n");
    }

    const int thumb_flag = thumb ? 1 : 0;
    if (ram_view) {
        appendf(out, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(_ram_base);\n");
    } else if (hookable_entries && hookable_entries->count(function_key(fn.entry, thumb))) {
        appendf(out, "    if (gba_mod_function_entry(0x%08Xu, %du, &g_cpu)) return;\n", fn.entry, thumb_flag);
        appendf(out, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", fn.entry);
    } else {
        appendf(out, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", fn.entry);
    }
    if (entry_jump) appendf(out, "    goto L_%08X;\n", fn.entry);

    // A jump into the body must not cross a declaration, so every
    // instruction gets its own block when the body can be entered inside.
    const bool braced = !fn.resume_points.empty() || native_regions || entry_jump || quiet_runs;
    std::string disasm;
    const std::uint32_t image_start = fn.image_address ? fn.image_address : fn.entry;
    for (const CodeRange& range : ranges) {
        NativeRegions regions;
        if (native_regions && !ram_view && image_start == fn.entry && range.start >= 0x08000000u &&
            range.end <= 0x0DFFFFFFu) {
            regions = select_native_regions(range, image, fn.entry, fn.image_address, thumb, scan.branch_labels,
                                            alu_immediate_hook_sites);
        }
        std::uint32_t run_end = 0;  // a quiet run's end whose label is still to come
        AddressSet run_entries;     // members a quiet run enters when an access is not plain
        for (std::uint32_t pc = range.start; pc < range.end;) {
            DecodedInsn d;
            if (!decode_function_insn(image, fn.entry, fn.image_address, pc, thumb, d)) break;
            if (labels.count(pc)) appendf(out, "L_%08X:\n", pc);
            if (run_end != 0 && pc == run_end) {
                appendf(out, "QR_%08X:;\n", pc);
                run_end = 0;
            }
            if (quiet_runs && !ram_view && run_end == 0) {
                ctx.bx_return_hint = scan.bx_return_sites.count(pc) ? 1 : 0;
                ctx.live_immediate = 0;
                const QuietRun run = quiet_run_at(image, fn, pc, range.end, thumb, ctx);
                if (run.end != 0) {
                    out += run.text;
                    run_end = run.end;
                    run_entries.insert(run.entries.begin(), run.entries.end());
                }
            }
            if (run_entries.count(pc)) appendf(out, "QE_%08X:;\n", pc);
            const auto region = regions.starts.find(pc);
            if (region != regions.starts.end()) write_native_region(out, pc, region->second, ctx, thumb);
            if (regions.references.count(pc)) appendf(out, "%sNR_REF_%x:\n#endif\n", kRegionGuard, pc);
            disassemble(disasm, d);
            appendf(out, "    /* %08X  %s */\n", pc, disasm.c_str());
            std::string text;
            bool unimplemented = false;
            if (ram_view) {
                ctx.bx_return_hint = 1;
                ctx.live_immediate = !d.thumb && !d.undefined && d.cond == kCondAlways && !d.set_flags && d.rd <= 14 &&
                                     !d.operand2.is_register &&
                                     (d.op == OpKind::MOV || (d.op == OpKind::ADD && d.rn <= 14));
                const std::string lowered = emit_instruction(d, ctx, &unimplemented);
                const std::uint32_t off = pc - fn.entry;
                const std::uint32_t opcode = thumb ? (d.raw & 0xFFFFu) : d.raw;
                if (ctx.live_immediate) {
                    appendf(text,
                            "    if (!runtime_native_ram_instruction_matches_masked(_ram_base + %uu, 0x%08Xu, %uu, "
                            "0xFFFFF000u)) {\n        g_cpu.R[15] = _ram_base + %uu;\n        "
                            "CORVANTEL_TAIL_DISPATCH(_ram_base + %uu);\n    }\n",
                            off, opcode, size, off, off);
                } else {
                    appendf(text,
                            "    if (!runtime_native_ram_instruction_matches(_ram_base + %uu, 0x%08Xu, %uu)) {\n"
                            "        g_cpu.R[15] = _ram_base + %uu;\n        CORVANTEL_TAIL_DISPATCH(_ram_base + "
                            "%uu);\n    }\n",
                            off, opcode, size, off, off);
                }
                text += lowered;
            } else {
                ctx.bx_return_hint = scan.bx_return_sites.count(pc) ? 1 : 0;
                ctx.live_immediate = 0;
                text = emit_instruction(d, ctx, &unimplemented);
            }
            if (braced) {
                out += "    {\n";
                out += text;
                out += "    }\n";
            } else {
                out += text;
            }
            if (pc + size < pc) break;
            pc += size;
            const auto ends = regions.ends.find(pc);
            if (ends != regions.ends.end()) appendf(out, "%sNR_END_%x:;\n#endif\n", kRegionGuard, ends->second);
        }
        if (run_end != 0) appendf(out, "QR_%08X:;\n", run_end);
        const std::uint32_t e = range.end;
        if (ram_view) {
            appendf(out, "    g_cpu.R[15] = _ram_base + %uu;\n    CORVANTEL_TAIL_DISPATCH(_ram_base + %uu);\n",
                    e - fn.entry, e - fn.entry);
        } else {
            appendf(
                out,
                "    /* fall-through to 0x%08X */\n    g_cpu.R[15] = 0x%08Xu;\n    CORVANTEL_TAIL_DISPATCH(0x%08Xu);\n",
                e, e, e);
        }
    }
    check_labels(out);
    return out;
}

void write_function_body(std::FILE* out, const FoundFunction& fn, const std::uint8_t* code, std::uint64_t code_size,
                         std::uint32_t image_base, const KnownFunctionMap* known_functions,
                         const AddressSet* alu_immediate_hook_sites, const KeySet* hookable_entries,
                         bool native_regions) {
    const std::string text = emit_function_body(fn, code, code_size, image_base, known_functions,
                                                alu_immediate_hook_sites, hookable_entries, false, native_regions);
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace armv4t
