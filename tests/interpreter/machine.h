#pragma once
// Fetch, decode and execute on a FlatBus: the loop the interpreter tests
// drive their assembled programs with. Fetches bypass the access log.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/interpreter.h"
#include "interpreter/flat_bus.h"

namespace interp_test {

struct Step {
    std::uint32_t address;
    std::uint32_t status;
    std::uint32_t cycles;
    armv4t::OpKind op;
};

struct Machine {
    FlatBus bus;
    armv4t::InterpreterState cpu;
    std::vector<Step> steps;

    Machine(std::uint32_t base, std::size_t size) : bus(base, size) { set_mode(armv4t::kModeSystem); }

    void set_mode(std::uint32_t mode) {
        cpu.psr = static_cast<std::uint16_t>((cpu.psr & ~armv4t::kPsrModeMask) | (mode << armv4t::kPsrModeShift));
    }
    void set_thumb(bool on) {
        cpu.thumb = on ? 1 : 0;
        cpu.psr = static_cast<std::uint16_t>((cpu.psr & ~armv4t::kPsrT) | (on ? armv4t::kPsrT : 0));
    }
    // NZCV as the letters set, e.g. "nZCv" or "ZC".
    void set_flags(const std::string& letters) {
        cpu.psr &= static_cast<std::uint16_t>(~0xF);
        for (char c : letters) {
            if (c == 'N') cpu.psr |= armv4t::kPsrN;
            if (c == 'Z') cpu.psr |= armv4t::kPsrZ;
            if (c == 'C') cpu.psr |= armv4t::kPsrC;
            if (c == 'V') cpu.psr |= armv4t::kPsrV;
        }
    }
    std::string flags() const {
        std::string out;
        out += (cpu.psr & armv4t::kPsrN) ? 'N' : 'n';
        out += (cpu.psr & armv4t::kPsrZ) ? 'Z' : 'z';
        out += (cpu.psr & armv4t::kPsrC) ? 'C' : 'c';
        out += (cpu.psr & armv4t::kPsrV) ? 'V' : 'v';
        return out;
    }

    armv4t::DecodedInsn decode_at(std::uint32_t pc) {
        armv4t::DecodedInsn insn;
        if (cpu.thumb) {
            armv4t::decode_thumb(&insn, bus.peek16(pc), pc);
        } else {
            armv4t::decode_arm(&insn, bus.peek32(pc), pc);
        }
        return insn;
    }

    Step step() {
        const armv4t::DecodedInsn insn = decode_at(cpu.r[15]);
        std::uint32_t cycles = 0;
        const std::uint32_t status = armv4t::execute(cpu, bus, insn, &cycles);
        Step s{insn.address, status, cycles, insn.op};
        steps.push_back(s);
        return s;
    }

    // Runs until a status other than 0/1/2 (the SWI that ends every case) or
    // `limit` instructions; returns that status (or 0xFFFFFFFF on the limit).
    std::uint32_t run(std::uint32_t limit = 10000) {
        for (std::uint32_t i = 0; i < limit; ++i) {
            const Step s = step();
            if (s.status > armv4t::kExecExceptionReturn) return s.status;
        }
        return 0xFFFFFFFFu;
    }
};

}  // namespace interp_test
