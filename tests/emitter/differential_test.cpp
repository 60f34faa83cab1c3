// Emitted code against the reference interpreter: random guest functions
// are emitted, compiled by every C/C++ compiler present into a shared
// object, run from random register and flag state, and compared with the
// interpreter's run of the same code (R0-R15, CPSR, the banked registers
// and SPSRs, the memory-write log, total cycles), in every mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "armv4t/bus.h"
#include "armv4t/decoder.h"
#include "armv4t/emitter/emit_function.h"
#include "armv4t/interpreter/execute_on.h"
#include "armv4t/interpreter/interpreter.h"
#include "platform/dynamic_library.h"
#include "real_cpu_services.h"
#include "support/scratch_dir.h"

// The types only: the runtime linked in here has its own g_cpu.
#define FLAT_RUNTIME_TYPES_ONLY
namespace flat {
extern "C" {
#include "flat_runtime.h"
}
}  // namespace flat

namespace {

using namespace armv4t;
using namespace flat;

constexpr std::uint32_t kEntry = 0x08000100u;
constexpr std::uint32_t kModes[] = {kModeUser,  kModeFiq,       kModeIrq,   kModeSupervisor,
                                    kModeAbort, kModeUndefined, kModeSystem};
// The words after R0-R15 and the CPSR in the CPU record: r13_bank,
// r14_bank, spsr, r8_r12_usr, r8_r12_fiq.
constexpr int kBankedWords = 28;

// Cartridge waits that differ per region and per width, so that a term
// read from the wrong table shows in the cycle total.
RuntimeWaits test_waits() {
    RuntimeWaits w{};
    for (int r = 0; r < 16; ++r) {
        w.n16[r] = static_cast<std::uint8_t>(r % 5);
        w.s16[r] = static_cast<std::uint8_t>((r + 1) % 3);
        w.n32[r] = static_cast<std::uint8_t>(r % 5 + 3);
        w.s32[r] = static_cast<std::uint8_t>((r + 1) % 3 + 2);
    }
    return w;
}

// The same tables as the real runtime holds them: the flat bus charges no
// wait outside the cartridge and EWRAM but one per word access to palette
// RAM and VRAM.
RealWaitTables real_tables(const RuntimeWaits& w) {
    RealWaitTables t{};
    for (int r = 0; r < 16; ++r) {
        if (r == 2 || (r >= 8 && r <= 14)) {
            t.n16[r] = w.n16[r];
            t.s16[r] = w.s16[r];
            t.n32[r] = w.n32[r];
            t.s32[r] = w.s32[r];
        } else if (r == 5 || r == 6) {
            t.n32[r] = t.s32[r] = 1;
        }
    }
    return t;
}

std::uint8_t pattern_byte(std::uint32_t a) { return static_cast<std::uint8_t>((a * 2654435761u) >> 24); }

// The interpreter's view of the flat memory of flat_runtime.h: the code,
// bytes written since, a fixed pattern elsewhere; every write logged.
class FlatBus final : public Bus {
public:
    FlatBus(const std::vector<std::uint8_t>& code, const RuntimeWaits& waits) : code_(code), waits_(waits) {}
    std::uint32_t read8(std::uint32_t a) override { return byte(a); }
    std::uint32_t read16(std::uint32_t a) override {
        a &= ~1u;
        return byte(a) | (byte(a + 1) << 8);
    }
    std::uint32_t read32(std::uint32_t a) override {
        a &= ~3u;
        return read16(a) | (read16(a + 2) << 16);
    }
    void write8(std::uint32_t a, std::uint32_t v) override { store(a, v & 0xFFu, 1); }
    void write16(std::uint32_t a, std::uint32_t v) override { store(a & ~1u, v & 0xFFFFu, 2); }
    void write32(std::uint32_t a, std::uint32_t v) override { store(a & ~3u, v, 4); }
    std::uint32_t access_cycles(std::uint32_t address, std::uint8_t size, bool sequential) override {
        return 1u + wait_states(address, size != 4, sequential);
    }
    std::uint32_t wait_states(std::uint32_t address, bool halfword, bool sequential) override {
        const std::uint32_t region = address >> 24;
        if (address > 0x0FFFFFFFu) return 0;
        if (region == 2 || (region >= 8 && region <= 14)) {
            if (halfword) return sequential ? waits_.s16[region] : waits_.n16[region];
            return sequential ? waits_.s32[region] : waits_.n32[region];
        }
        return (!halfword && (region == 5 || region == 6)) ? 1u : 0u;
    }
    std::vector<FlatWrite> log;

private:
    std::uint32_t byte(std::uint32_t a) const {
        for (auto it = written_.rbegin(); it != written_.rend(); ++it) {
            if (it->first == a) return it->second;
        }
        const std::uint64_t off = static_cast<std::uint64_t>(a) - kEntry;
        if (a >= kEntry && off < code_.size()) return code_[off];
        return pattern_byte(a);
    }
    void store(std::uint32_t a, std::uint32_t v, std::uint32_t size) {
        log.push_back({a, v, size});
        for (std::uint32_t i = 0; i < size; ++i) written_.emplace_back(a + i, static_cast<std::uint8_t>(v >> (8 * i)));
    }
    const std::vector<std::uint8_t>& code_;
    RuntimeWaits waits_;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> written_;
};

struct Case {
    bool thumb = false;
    std::vector<std::uint8_t> code;
    std::uint32_t regs[16] = {};
    std::uint32_t cpsr = 0;
    std::uint32_t banked[kBankedWords] = {};
};

struct Outcome {
    std::uint32_t regs[16] = {};
    std::uint32_t cpsr = 0;
    std::uint32_t banked[kBankedWords] = {};
    std::uint64_t cycles = 0;
    std::vector<FlatWrite> writes;
    // The run left the function within the step bound.
    bool left = true;
    // The last instruction loaded R15 from memory.
    bool pc_loaded = false;
    // The last instruction was an exception return into Thumb state.
    bool returned_to_thumb = false;
    // The run reached an SPSR transfer in User or System mode, which have
    // no SPSR, or changed the state without a branch (TEQP restoring a
    // Thumb SPSR in ARM code): unpredictable on the ARM7TDMI, so there is
    // nothing to compare.
    bool unpredictable = false;
    // Left through a SWI, whose entry charges its own cycles.
    bool swi = false;
    std::uint32_t swi_comment = 0;
};

std::uint32_t end_of(const Case& c) { return kEntry + static_cast<std::uint32_t>(c.code.size()); }

bool valid_mode(std::uint32_t mode) {
    for (const std::uint32_t m : kModes) {
        if (m == (mode & 0x1Fu)) return true;
    }
    return false;
}

// An instruction the emitter lowers and whose run ends or stays forward.
bool usable(const DecodedInsn& d) {
    const auto k = static_cast<std::uint32_t>(d.op);
    if (d.undefined) return false;
    if (k >= 1 && k <= 16) return true;
    if (d.op == OpKind::B) return d.branch_target > d.address;
    if (k >= 23 && k <= 30) {
        // Unpredictable on the ARM7TDMI: PC as a register offset, PC as a
        // written-back base, and byte or halfword loads into PC.
        if (d.mem.register_offset && d.mem.reg.rm == 15) return false;
        if ((d.mem.writeback || !d.mem.pre_index) && d.mem.rn == 15) return false;
        return !(d.rd == 15 && d.op != OpKind::LDR && d.op != OpKind::STR);
    }
    if ((d.op == OpKind::LDM || d.op == OpKind::STM) && d.block.rn == 15) return false;  // unpredictable
    if (d.op == OpKind::LDM || d.op == OpKind::STM) {
        const bool exception_return = d.op == OpKind::LDM && d.block.user_bank && (d.block.register_list & 0x8000u);
        // Write-back with a user-bank transfer is unpredictable.
        if (d.block.user_bank && d.block.writeback && !exception_return) return false;
        return true;
    }
    if (d.op == OpKind::SWP || d.op == OpKind::SWPB) return true;
    if (k >= 35 && k <= 40) return true;
    if (d.op == OpKind::MRS) return d.rd != 15;
    // Immediates only, which leave the bits that the ARM7TDMI lacks
    // (8-27) clear: the runtime keeps what MSR writes there and the
    // interpreter does not. A control-byte write names a real mode and,
    // in the CPSR, keeps the state.
    if (d.op == OpKind::MSR) {
        if (d.operand2.is_register) return false;
        std::uint32_t mask = 0;
        for (int f = 0; f < 4; ++f) mask |= (d.psr_fields >> f & 1u) ? 0xFFu << (8 * f) : 0u;
        const std::uint32_t v = d.operand2.imm & mask;
        if (v & 0x0FFFFF00u) return false;
        if (d.psr_fields & 1u) return valid_mode(v) && (d.use_spsr || (v & 0x20u) == 0);
        return true;
    }
    return d.op == OpKind::BL || d.op == OpKind::BX || d.op == OpKind::SWI || d.op == OpKind::BL_HI ||
           d.op == OpKind::BL_LO;
}

std::uint32_t interesting_value(std::mt19937& rng) {
    static const std::uint32_t amounts[] = {0, 1, 31, 32, 33, 255, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu};
    if (rng() % 3 == 0) return amounts[rng() % (sizeof amounts / sizeof amounts[0])];
    return static_cast<std::uint32_t>(rng());
}

std::uint32_t random_arm_word(std::mt19937& rng) {
    for (;;) {
        std::uint32_t w = static_cast<std::uint32_t>(rng());
        const std::uint32_t pick = rng() % 16;
        if (pick == 0 && rng() % 2) {
            // mrs rd, cpsr/spsr / msr cpsr/spsr_<c, f or fc>, #imm
            const auto r = static_cast<std::uint32_t>(rng());
            const std::uint32_t spsr = (r >> 1 & 1u) << 22;
            if (r & 1u) {
                w = 0x010F0000u | spsr | (r >> 2) % 15 << 12;
            } else if (r & 4u) {
                w = 0x0320F000u | spsr | ((r & 8u) ? 9u : 1u) << 16 | kModes[(r >> 4) % 7] | (r >> 8 & 0xE0u);
            } else {
                w = 0x0328F000u | spsr | (r >> 4 & 0xFFEu);
            }
        } else if (pick == 0) {
            // exception returns: subs pc, lr, #4 / movs pc, lr / ldm rn, {..., pc}^
            const auto r = static_cast<std::uint32_t>(rng());
            const std::uint32_t forms[3] = {0x025EF004u, 0x01B0F00Eu,
                                            0x08508000u | (r & 0x01A00000u) | (r >> 4 & 0x000F7FFFu)};
            w = forms[r % 3];
        } else if (pick < 11) {
            w &= 0x03FFFFFFu;  // data processing: bits 27-26 = 00
            if (rng() % 2) w &= ~0x00000090u | 0x00000010u;
        } else if (pick < 12) {
            w = (w & 0x01FFFFFFu) | 0x04000000u;  // LDR/STR/LDRB/STRB
        } else if (pick < 13) {
            w = (w & 0x01FFFFFFu) | 0x08000000u;  // LDM/STM
        } else if (pick < 14) {
            w = (w & 0x01FFFF0Fu) | 0x00000090u | (rng() % 4 ? (rng() % 3 + 1) << 5 : 0u);  // halfword, swap, multiply
        } else if (pick < 15) {
            w = (w & 0x00FFFFFFu) |
                (rng() % 8 ? 0x0A000000u | (rng() % 2 ? 0x01000000u : 0u) : 0x0F000000u);  // B/BL/SWI
            w = (w & ~0x00FF0000u);                                                        // keep targets near
            if (rng() % 2) w = (w & 0xFF000000u) | (rng() % 16);
        } else {
            w = 0x012FFF10u | (rng() % 16);  // BX
        }
        if (rng() % 3) {
            w = (w & 0x0FFFFFFFu) | 0xE0000000u;
        } else {
            w = (w & 0x0FFFFFFFu) | ((rng() % 15) << 28);
        }
        DecodedInsn d;
        decode_arm(&d, w, kEntry);
        if (usable(d)) return w;
    }
}

std::uint16_t random_thumb_half(std::mt19937& rng) {
    for (;;) {
        std::uint16_t h = static_cast<std::uint16_t>(rng());
        const std::uint32_t pick = rng() % 16;
        if (pick < 2) {
            h &= 0x1FFF;  // shifts, add/subtract
        } else if (pick < 4) {
            h = static_cast<std::uint16_t>(0x4800 | (h & 0xB7FF));  // loads and stores, PC-relative, SP, push/pop
        } else if (pick < 7) {
            h = static_cast<std::uint16_t>(0x2000 | (h & 0x1FFF));  // immediate ALU
        } else if (pick < 9) {
            h = static_cast<std::uint16_t>(0x4000 | (h & 0x03FF));  // ALU
        } else if (pick < 11) {
            h = static_cast<std::uint16_t>(0x5000 | (h & 0xCFFF));  // register/immediate transfers, SP, multiple
        } else if (pick < 13) {
            h = static_cast<std::uint16_t>(0x4400 | (h & 0x03FF));  // hi register / BX
        } else if (pick < 15) {
            h = static_cast<std::uint16_t>(0xD000 | (h & 0x0E00) | (rng() % 8));  // conditional B, forward
        } else if (rng() % 4) {
            h = static_cast<std::uint16_t>(0xE000 | (rng() % 8));  // B, forward
        } else {
            h = static_cast<std::uint16_t>(0xDF00 | (h & 0xFF));  // SWI
        }
        DecodedInsn d;
        decode_thumb(&d, h, kEntry);
        if (usable(d) && d.op != OpKind::BL && d.op != OpKind::BL_HI && d.op != OpKind::BL_LO) return h;
    }
}

// The pre-scan reads a BL pair as one call; code that jumps straight into
// its second half would see the jump-like form of the whole pair, so the
// random functions never branch there.
bool jumps_into_a_pair(const Case& c) {
    if (!c.thumb) return false;
    std::vector<DecodedInsn> insns(c.code.size() / 2);
    for (std::size_t i = 0; i < insns.size(); ++i) {
        decode_thumb(&insns[i], c.code[2 * i] | (c.code[2 * i + 1] << 8), kEntry + 2 * static_cast<std::uint32_t>(i));
    }
    for (const DecodedInsn& d : insns) {
        std::uint32_t target = d.branch_target;
        if (d.op == OpKind::BL_LO) {
            const std::size_t i = (d.address - kEntry) / 2;
            if (i == 0 || insns[i - 1].op != OpKind::BL_HI) continue;
            target = (insns[i - 1].branch_target + d.aux_imm) & ~1u;
        } else if (d.op != OpKind::B) {
            continue;
        }
        const std::uint64_t off = static_cast<std::uint64_t>(target) - kEntry;
        if (target >= kEntry + 2 && off < c.code.size() && insns[off / 2].op == OpKind::BL_LO &&
            insns[off / 2 - 1].op == OpKind::BL_HI) {
            return true;
        }
    }
    return false;
}

Case random_case(std::mt19937& rng, bool thumb);

Case random_case_avoiding_pair_jumps(std::mt19937& rng, bool thumb) {
    for (;;) {
        Case c = random_case(rng, thumb);
        if (!jumps_into_a_pair(c)) return c;
    }
}

Case random_case(std::mt19937& rng, bool thumb) {
    Case c;
    c.thumb = thumb;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
        if (thumb && rng() % 8 == 0) {
            // A BL pair: to code inside the function (forward), or far away.
            const std::uint32_t lo = rng() % 2 ? (rng() % 6) : static_cast<std::uint32_t>(rng()) & 0x7FFu;
            const std::uint16_t pair[2] = {static_cast<std::uint16_t>(0xF000 | (rng() % 2 ? 0 : rng() & 0x7FF)),
                                           static_cast<std::uint16_t>(0xF800 | lo)};
            for (const std::uint16_t h : pair) {
                c.code.push_back(static_cast<std::uint8_t>(h));
                c.code.push_back(static_cast<std::uint8_t>(h >> 8));
            }
            ++i;
        } else if (thumb) {
            const std::uint16_t h = random_thumb_half(rng);
            c.code.push_back(static_cast<std::uint8_t>(h));
            c.code.push_back(static_cast<std::uint8_t>(h >> 8));
        } else {
            const std::uint32_t w = random_arm_word(rng);
            for (int b = 0; b < 4; ++b) c.code.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
        }
    }
    for (int r = 0; r < 15; ++r) c.regs[r] = interesting_value(rng);
    c.regs[15] = kEntry;
    // Sometimes a return address inside the function, so that an exception
    // return runs on in the mode it restores.
    if (rng() % 4 == 0) c.regs[14] = kEntry + (thumb ? 2u : 4u) * (1u + rng() % 6);
    const std::uint32_t mode = kModes[rng() % 7];
    c.cpsr = (static_cast<std::uint32_t>(rng()) & 0xF00000C0u) | mode | (thumb ? 0x20u : 0u);
    for (int i = 0; i < kBankedWords; ++i) c.banked[i] = interesting_value(rng);
    // Saved PSRs as an exception entry leaves them: a real mode, mostly
    // the function's own state.
    for (int b = 12; b < 18; ++b) {
        const auto r = static_cast<std::uint32_t>(rng());
        c.banked[b] = (r & 0xF00000C0u) | kModes[r % 7] | (r % 4 == 0 ? 0x20u : (thumb ? 0x20u : 0u));
    }
    return c;
}

FoundFunction function_of(const Case& c) {
    FoundFunction fn;
    fn.entry = kEntry;
    fn.thumb = c.thumb ? 1 : 0;
    fn.end = end_of(c);
    const std::uint32_t size = c.thumb ? 2 : 4;
    for (std::uint32_t pc = kEntry + size; pc < fn.end; pc += size) fn.resume_points.push_back(pc);
    return fn;
}

Outcome interpret(const Case& c, const RuntimeWaits& waits) {
    FlatBus bus(c.code, waits);
    InterpreterState s;
    for (int r = 0; r < 16; ++r) s.r[r] = c.regs[r];
    s.set_packed_psr(c.cpsr);
    std::memcpy(s.bank_sp, c.banked, sizeof s.bank_sp);
    std::memcpy(s.bank_lr, c.banked + 6, sizeof s.bank_lr);
    std::memcpy(s.spsr, c.banked + 12, sizeof s.spsr);
    std::memcpy(s.user_r8_r12, c.banked + 18, sizeof s.user_r8_r12);
    std::memcpy(s.fiq_r8_r12, c.banked + 23, sizeof s.fiq_r8_r12);
    Outcome o;
    for (int step = 0; step < 64 && s.r[15] >= kEntry && s.r[15] < end_of(c) && s.thumb == (c.thumb ? 1 : 0); ++step) {
        DecodedInsn d;
        const std::uint32_t pc = s.r[15];
        // Fetched from the code as compiled: a store over the function's
        // own bytes changes what it reads, not what it runs.
        const std::size_t off = pc - kEntry;
        if (off % (c.thumb ? 2u : 4u) != 0) break;
        std::uint32_t word = 0;
        for (std::size_t b = 0; b < (c.thumb ? 2u : 4u); ++b) word |= std::uint32_t{c.code[off + b]} << (8 * b);
        if (c.thumb) {
            decode_thumb(&d, word, pc);
        } else {
            decode_arm(&d, word, pc);
        }
        if ((d.op == OpKind::MRS || d.op == OpKind::MSR) && d.use_spsr && mode_is_user_or_system(s.mode())) {
            o.unpredictable = true;
            break;
        }
        std::uint32_t cycles = 0;
        const std::uint32_t status = execute_on(s, bus, d, &cycles);
        o.returned_to_thumb = status == kExecExceptionReturn && s.thumb;
        if (status == kExecInLine && s.thumb != (c.thumb ? 1 : 0)) {
            o.unpredictable = true;
            break;
        }
        if (status == kExecSwi) {
            s.r[15] = pc + (c.thumb ? 2u : 4u);
            o.swi = true;
            o.swi_comment = d.aux_imm;
            break;
        }
        o.cycles += cycles;
        o.pc_loaded = (d.op == OpKind::LDR && d.rd == 15) || (d.op == OpKind::LDM && (d.block.register_list & 0x8000u));
    }
    o.writes = bus.log;
    for (int r = 0; r < 16; ++r) o.regs[r] = s.r[r];
    o.cpsr = s.packed_psr();
    std::memcpy(o.banked, s.bank_sp, sizeof s.bank_sp);
    std::memcpy(o.banked + 6, s.bank_lr, sizeof s.bank_lr);
    std::memcpy(o.banked + 12, s.spsr, sizeof s.spsr);
    std::memcpy(o.banked + 18, s.user_r8_r12, sizeof s.user_r8_r12);
    std::memcpy(o.banked + 23, s.fiq_r8_r12, sizeof s.fiq_r8_r12);
    o.left = !(s.r[15] >= kEntry && s.r[15] < end_of(c) && s.thumb == (c.thumb ? 1 : 0));
    return o;
}

struct Compiled {
    std::unique_ptr<corvantel::platform::DynamicLibrary> library;
    GuestCpuState* cpu = nullptr;
    FlatState* flat = nullptr;
    RuntimeWaits* waits = nullptr;
    std::uint32_t* resume_pc = nullptr;
    FlatCpuServices* services = nullptr;
    void (*const* functions)(void) = nullptr;
};

std::string source_of(const std::vector<Case>& cases, bool cxx) {
    std::string src = "#include \"flat_runtime.h\"\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        src += std::string(cxx ? "extern \"C\" " : "") + "void flat_fn_" + std::to_string(i) + "(void) {\n";
        // Every other function carries the native-region text, which the
        // plain build must compile past.
        src += emit_function_body(function_of(c), c.code.data(), c.code.size(), kEntry, nullptr, nullptr, nullptr,
                                  false, (i & 1u) != 0);
        src += "}\n";
    }
    src += std::string(cxx ? "extern \"C\" " : "") + "void (*const flat_functions[])(void) = {\n";
    for (std::size_t i = 0; i < cases.size(); ++i) src += "    flat_fn_" + std::to_string(i) + ",\n";
    src += "};\n";
    return src;
}

bool compile(const std::string& compiler, const std::vector<Case>& cases, const quenlo_test::ScratchDir& dir,
             Compiled& out, std::string& log_text) {
    const bool cxx = compiler != "tcc";
    const std::string src = dir / (compiler + (cxx ? ".cpp" : ".c"));
    const std::string so = dir / (compiler + ".so");
    const std::string log = dir / (compiler + ".log");
    quenlo_test::write_text(src, source_of(cases, cxx));
    std::string flags = cxx ? " -std=c++17 -O1 -Wall -Wextra -Wno-unused-variable -Wno-unused-but-set-variable "
                              "-Wno-unused-label -Werror"
                            : " -Wall -Werror";
    const std::string cmd = compiler + flags +
                            " -shared -fPIC -I'" QUENLO_TEST_DATA_DIR "' -I'" QUENLO_TEST_DATA_DIR "/../../src' -o '" +
                            so + "' '" + src + "' > '" + log + "' 2>&1";
    const int status = std::system(cmd.c_str());
    log_text = quenlo_test::read_text(log).value_or("");
    if (status != 0) return false;
    std::string error;
    out.library = corvantel::platform::DynamicLibrary::open(so, error);
    if (!out.library) {
        log_text += error;
        return false;
    }
    out.cpu = static_cast<GuestCpuState*>(out.library->symbol("g_cpu"));
    out.flat = static_cast<FlatState*>(out.library->symbol("g_flat"));
    out.waits = static_cast<RuntimeWaits*>(out.library->symbol("g_runtime_waits"));
    out.resume_pc = static_cast<std::uint32_t*>(out.library->symbol("g_runtime_resume_pc"));
    out.services = static_cast<FlatCpuServices*>(out.library->symbol("g_flat_cpu_services"));
    out.functions = static_cast<void (*const*)(void)>(out.library->symbol("flat_functions"));
    return out.cpu && out.flat && out.waits && out.resume_pc && out.services && out.functions;
}

Outcome run_emitted(const Compiled& lib, std::size_t index, const Case& c) {
    std::memcpy(lib.cpu->R, c.regs, sizeof c.regs);
    lib.cpu->cpsr = c.cpsr;
    static_assert(sizeof(GuestCpuState) == 17 * 4 + sizeof c.banked);
    std::memcpy(lib.cpu->r13_bank, c.banked, sizeof c.banked);
    *lib.flat = FlatState{};
    lib.flat->code_base = kEntry;
    lib.flat->code_size = static_cast<std::uint32_t>(c.code.size());
    std::memcpy(lib.flat->code, c.code.data(), c.code.size());
    *lib.resume_pc = 0;
    // As the dispatcher would: a dispatch back into the function resumes it.
    for (int entries = 0; entries < 64; ++entries) {
        lib.flat->exit_kind = FLAT_EXIT_NONE;
        lib.functions[index]();
        const std::uint32_t pc = lib.cpu->R[15];
        // A call to an address of the function runs that code nested; with
        // nothing after it but the return check, resuming there is the same.
        const bool dispatched = lib.flat->exit_kind == FLAT_EXIT_DISPATCH || lib.flat->exit_kind == FLAT_EXIT_CALL;
        const bool same_state = ((lib.cpu->cpsr >> 5) & 1u) == (c.thumb ? 1u : 0u);
        if (!dispatched || !same_state || pc < kEntry || pc >= end_of(c)) break;
        if ((pc - kEntry) % (c.thumb ? 2u : 4u) != 0) break;
        *lib.resume_pc = pc == kEntry ? 0u : pc;
    }
    Outcome o;
    std::memcpy(o.regs, lib.cpu->R, sizeof o.regs);
    o.cpsr = lib.cpu->cpsr;
    std::memcpy(o.banked, lib.cpu->r13_bank, sizeof o.banked);
    o.cycles = lib.flat->cycles;
    o.swi = lib.flat->exit_kind == FLAT_EXIT_SWI;
    o.swi_comment = o.swi ? lib.flat->exit_value : 0u;
    o.writes.assign(lib.flat->log, lib.flat->log + lib.flat->log_count);
    return o;
}

std::string describe(const Case& c) {
    std::string s = c.thumb ? "Thumb:" : "ARM:";
    const std::size_t size = c.thumb ? 2 : 4;
    char buf[32];
    for (std::size_t i = 0; i < c.code.size(); i += size) {
        std::uint32_t v = 0;
        for (std::size_t b = 0; b < size; ++b) v |= static_cast<std::uint32_t>(c.code[i + b]) << (8 * b);
        std::snprintf(buf, sizeof buf, " %0*X", static_cast<int>(size * 2), v);
        s += buf;
    }
    std::snprintf(buf, sizeof buf, " cpsr %08X", c.cpsr);
    return s + buf;
}

bool compiler_present(const std::string& name) {
    return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

void run_differential(const std::string& compiler, std::uint32_t seed, int batches, int per_batch) {
    if (!compiler_present(compiler)) GTEST_SKIP() << compiler << " is not installed";
    const RuntimeWaits waits = test_waits();
    std::mt19937 rng(seed);
    int failures = 0;
    for (int batch = 0; batch < batches && failures < 5; ++batch) {
        std::vector<Case> cases;
        for (int i = 0; i < per_batch; ++i) cases.push_back(random_case_avoiding_pair_jumps(rng, (rng() & 1u) != 0));
        quenlo_test::ScratchDir dir;
        Compiled lib;
        std::string log;
        ASSERT_TRUE(compile(compiler, cases, dir, lib, log)) << compiler << ":\n" << log.substr(0, 4000);
        EXPECT_EQ(log, "") << "compiler warnings:\n" << log.substr(0, 4000);
        *lib.waits = waits;
        *lib.services = real_cpu_services(real_tables(waits));
        for (std::size_t i = 0; i < cases.size() && failures < 5; ++i) {
            const Outcome want = interpret(cases[i], waits);
            if (!want.left || want.unpredictable) continue;  // a loop: no common end to compare
            const Outcome got = run_emitted(lib, i, cases[i]);
            bool same = want.cpsr == got.cpsr && want.cycles == got.cycles && want.writes.size() == got.writes.size() &&
                        want.swi == got.swi && want.swi_comment == got.swi_comment;
            for (std::size_t w = 0; same && w < want.writes.size(); ++w) {
                same = want.writes[w].address == got.writes[w].address && want.writes[w].value == got.writes[w].value &&
                       want.writes[w].size == got.writes[w].size;
            }
            for (int r = 0; r < 15; ++r) same = same && want.regs[r] == got.regs[r];
            for (int b = 0; b < kBankedWords; ++b) same = same && want.banked[b] == got.banked[b];
            // A word loaded into R15 in ARM state: the emitted form clears bit 0
            // only, the interpreter both low bits, and fetches ignore them.
            // An exception return into Thumb keeps bit 0 of the new pc in the
            // runtime, where fetches and the dispatcher ignore it too.
            std::uint32_t pc_mask = (want.pc_loaded && !cases[i].thumb) ? ~3u : ~0u;
            if (want.returned_to_thumb) pc_mask &= ~1u;
            same = same && (want.regs[15] & pc_mask) == (got.regs[15] & pc_mask);
            if (same) continue;
            ++failures;
            std::string diff;
            char buf[96];
            for (int r = 0; r < 16; ++r) {
                if (want.regs[r] != got.regs[r]) {
                    std::snprintf(buf, sizeof buf, " R%d %08X/%08X", r, want.regs[r], got.regs[r]);
                    diff += buf;
                }
            }
            for (int b = 0; b < kBankedWords; ++b) {
                if (want.banked[b] != got.banked[b]) {
                    std::snprintf(buf, sizeof buf, " banked%d %08X/%08X", b, want.banked[b], got.banked[b]);
                    diff += buf;
                }
            }
            std::snprintf(buf, sizeof buf, " cpsr %08X/%08X cycles %llu/%llu", want.cpsr, got.cpsr,
                          static_cast<unsigned long long>(want.cycles), static_cast<unsigned long long>(got.cycles));
            diff += buf;
            std::snprintf(buf, sizeof buf, " swi %d/%d writes %zu/%zu", want.swi, got.swi, want.writes.size(),
                          got.writes.size());
            diff += buf;
            for (std::size_t w = 0; w < want.writes.size() || w < got.writes.size(); ++w) {
                const FlatWrite none{0, 0, 0};
                const FlatWrite& x = w < want.writes.size() ? want.writes[w] : none;
                const FlatWrite& y = w < got.writes.size() ? got.writes[w] : none;
                std::snprintf(buf, sizeof buf, " [%08X=%08X/%u | %08X=%08X/%u]", x.address, x.value, x.size, y.address,
                              y.value, y.size);
                diff += buf;
            }
            ADD_FAILURE() << compiler << " " << describe(cases[i]) << " (interpreter/emitted):" << diff;
        }
    }
}

// QUENLO_EMITTER_DIFF_SCALE multiplies the batches for longer local runs.
int scaled(int batches) {
    const char* scale = std::getenv("QUENLO_EMITTER_DIFF_SCALE");
    const int factor = scale ? std::atoi(scale) : 1;
    return batches * (factor > 0 ? factor : 1);
}

TEST(EmitterDifferentialTest, RandomFunctionsUnderTcc) { run_differential("tcc", 1, scaled(40), 2500); }
TEST(EmitterDifferentialTest, RandomFunctionsUnderGxx) { run_differential("g++", 2, scaled(1), 1000); }
TEST(EmitterDifferentialTest, RandomFunctionsUnderClangxx) { run_differential("clang++", 3, scaled(1), 1000); }

}  // namespace
