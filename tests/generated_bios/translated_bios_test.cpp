// The test BIOS translated by the generator at build time, with a cartridge
// that boots through its reset code, takes VBlank interrupts and waits in
// VBlankIntrWait: the whole run from translated code against forced
// interpretation, then the IRQ and SWI paths one at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"

namespace {

namespace bios = quenlo::fixtures::test_bios;

struct RunResult {
    GuestCpuState cpu{};
    std::vector<std::uint8_t> iwram;
    std::uint32_t counter = 0;
    std::uint64_t clock = 0, interpreted = 0, irqs = 0;
    std::uint32_t ledger = 0;
    // What the BIOS leaves on the bus: the last word a 32-bit read took from
    // it (an ARM opcode fetch is one; a state file keeps it) and the answer
    // of BIOS reads from outside it.
    std::uint32_t last_bios_word = 0, bios_latch = 0;
    std::vector<std::uint64_t> pictures;  // a digest of the published picture after each frame
};

std::uint64_t picture_digest(const std::vector<std::uint8_t>& pixels) {
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint8_t b : pixels) h = (h ^ b) * 1099511628211ull;
    return h;
}

std::uint32_t bios_entries(const GuestDispatchEntry* table, std::uint64_t count, std::uint32_t pc) {
    std::uint32_t n = 0;
    for (std::uint64_t i = 0; i < count; ++i) n += table[i].guest_pc == pc && !table[i].mid_entry ? 1u : 0u;
    return n;
}

class TranslatedBios : public ::testing::Test {
public:
    gba::GbaBus& bus() { return machine_->bus(); }
    void boot(bool translated) {
        runtime_harness::power_on_reset();
        if (machine_) machine_->detach();
        machine_ = std::make_unique<runtime_harness::Machine>();  // fresh hardware for every run
        std::string error;
        ASSERT_TRUE(machine_->load(quenlo::fixtures::read_fixture(bios::kFile),
                                   quenlo::fixtures::read_fixture("cart_vblank_counter.gba"), &error))
            << error;
        machine_->attach();
        runtime_idle_set_switches(0, 0);
        if (translated) {
            runtime_use_generated_dispatch_tables();
        } else {
            runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        }
    }
    void TearDown() override {
        runtime_idle_set_switches(-1, -1);
        runtime_use_generated_dispatch_tables();
        if (machine_) machine_->detach();
    }
    RunResult run(bool translated, int frames) {
        boot(translated);
        const std::uint64_t before = runtime_interpreted_insn_count();
        const std::uint64_t irqs_before = g_runtime_irq_entries;
        RunResult r;
        for (int f = 0; f < frames; ++f) {
            runtime_harness::run_frame_budget();
            r.pictures.push_back(picture_digest(machine_->ppu().presentation_buffer));
        }
        r.interpreted = runtime_interpreted_insn_count() - before;
        r.cpu = g_cpu;
        for (std::uint32_t a = 0; a < 0x8000; ++a)
            r.iwram.push_back(static_cast<std::uint8_t>(bus_read_u8(0x03000000u + a)));
        r.counter = bus_read_u32(0x02000000u);
        r.clock = g_runtime_clock;
        r.irqs = g_runtime_irq_entries - irqs_before;
        r.ledger = g_runtime_swi_ledger.count;
        r.last_bios_word = bus().last_bios_word;
        r.bios_latch = bus().bios_latch;
        return r;
    }

    std::unique_ptr<runtime_harness::Machine> machine_;
};

TEST_F(TranslatedBios, TableHoldsTheVectorsAndTheIrqAndSwiPaths) {
    // The reset, SWI and IRQ vectors, the IRQ entry and exit, the SWI
    // dispatcher and return, and the routines of the SWI table.
    for (const std::uint32_t pc : {0x00u, 0x08u, 0x18u, 0x128u, 0x138u, 0x140u, 0x170u, 0x1A0u, 0x1B0u, 0x328u, 0x330u})
        EXPECT_EQ(bios_entries(g_bios_dispatch_table, g_bios_dispatch_count, pc), 1u) << std::hex << pc;
    for (std::uint64_t i = 1; i < g_bios_dispatch_count; ++i) {
        const GuestDispatchEntry& a = g_bios_dispatch_table[i - 1];
        const GuestDispatchEntry& b = g_bios_dispatch_table[i];
        ASSERT_TRUE(a.guest_pc < b.guest_pc || (a.guest_pc == b.guest_pc && a.thumb <= b.thumb)) << i;
        EXPECT_LT(b.guest_pc, 0x4000u);
    }
}

TEST_F(TranslatedBios, RunsFromResetThroughInterruptsLikeTheInterpreter) {
    const RunResult translated = run(true, 6);
    const RunResult interpreted = run(false, 6);
    EXPECT_EQ(translated.interpreted, 0u) << "BIOS, handler and cartridge all ran translated";
    EXPECT_GT(interpreted.interpreted, 500u);
    EXPECT_GE(translated.counter, 4u) << "the waits returned";
    EXPECT_EQ(translated.counter, interpreted.counter);
    EXPECT_EQ(translated.irqs, interpreted.irqs);
    EXPECT_EQ(translated.ledger, interpreted.ledger);
    EXPECT_EQ(translated.clock, interpreted.clock);
    EXPECT_NE(interpreted.last_bios_word, 0u);
    EXPECT_EQ(translated.last_bios_word, interpreted.last_bios_word);
    EXPECT_EQ(translated.bios_latch, interpreted.bios_latch);
    EXPECT_EQ(std::memcmp(&translated.cpu, &interpreted.cpu, sizeof(GuestCpuState)), 0) << "registers, banks and SPSRs";
    for (int i = 0; i < 16; ++i) EXPECT_EQ(translated.cpu.R[i], interpreted.cpu.R[i]) << "R" << i;
    EXPECT_EQ(translated.cpu.cpsr, interpreted.cpu.cpsr);
    EXPECT_TRUE(translated.iwram == interpreted.iwram) << "stacks and the BIOS work area";
    EXPECT_EQ(translated.pictures, interpreted.pictures) << "every frame's picture";
}

struct PathResult {
    GuestCpuState after_irq{}, after_swi{}, at_halt{}, after_halt{};
    std::uint32_t handler_store = 0, ledger_after_swi = 0, ledger_in_halt = 0, ledger_after_halt = 0;
    // The bus after each: the last word a 32-bit BIOS read took, and the
    // word BIOS reads from outside the BIOS answer.
    std::uint32_t word_after_irq = 0, word_after_swi = 0, word_at_halt = 0, word_after_halt = 0;
    std::uint32_t latch_after_irq = 0, latch_after_swi = 0, latch_after_halt = 0;
    bool halted = false;
    std::uint64_t irq_interpreted = 0;
};

// One interrupt and two SWIs from Thumb code in System mode, on a machine
// whose stacks are set up as the reset code leaves them.
PathResult run_paths(TranslatedBios& t, bool translated, void (*boot)(TranslatedBios&, bool)) {
    boot(t, translated);
    PathResult r;
    // The stacks of SVC and IRQ mode, then System mode with the caller's registers.
    runtime_msr_cpsr(CPU_MODE_SVC | CPSR_I_BIT | CPSR_F_BIT, 9u);
    g_cpu.R[13] = bios::kSvcStack;
    runtime_msr_cpsr(CPU_MODE_IRQ | CPSR_I_BIT | CPSR_F_BIT, 9u);
    g_cpu.R[13] = bios::kIrqStack;
    runtime_msr_cpsr(CPU_MODE_SYSTEM, 9u);
    for (std::uint32_t i = 0; i < 13; ++i) g_cpu.R[i] = 0x1000u + i;
    g_cpu.R[13] = bios::kSystemStack;
    g_cpu.R[14] = 0x08000123u;
    g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_T_BIT | CPSR_Z_BIT | CPSR_C_BIT;
    // ADD R0,R0,#1; MOV R1,#0x03000000; STR R0,[R1,#0x200]; BX LR
    const std::uint32_t handler[] = {0xE2800001u, 0xE3A01403u, 0xE5810200u, 0xE12FFF1Eu};
    for (std::uint32_t i = 0; i < 4; ++i) bus_write_u32(0x03000100u + 4 * i, handler[i]);
    bus_write_u32(bios::kIrqHandlerSlot, 0x03000100u);
    bus_write_u16(0x03000500u, 0xDF10);  // SWI 0x10: returns at once
    bus_write_u16(0x03000502u, 0xDF02);  // SWI 2: Halt
    bus_write_u16(0x03000504u, 0x46C0);  // NOP

    g_cpu.R[15] = 0x03000500u;
    const std::uint64_t interpreted_before = runtime_interpreted_insn_count();
    runtime_irq(0x03000500u);
    r.irq_interpreted = runtime_interpreted_insn_count() - interpreted_before;
    r.after_irq = g_cpu;
    r.handler_store = bus_read_u32(0x03000200u);
    r.word_after_irq = t.bus().last_bios_word;
    r.latch_after_irq = t.bus().bios_latch;

    g_cpu.R[15] = 0x03000502u;  // R15 holds the address after the SWI
    runtime_swi(0x10);
    r.after_swi = g_cpu;
    r.ledger_after_swi = g_runtime_swi_ledger.count;
    r.word_after_swi = t.bus().last_bios_word;
    r.latch_after_swi = t.bus().bios_latch;

    g_cpu.R[15] = 0x03000504u;
    runtime_swi(0x02);
    r.halted = t.bus().io.halt_requested;
    r.at_halt = g_cpu;
    r.ledger_in_halt = g_runtime_swi_ledger.count;
    r.word_at_halt = t.bus().last_bios_word;
    t.bus().io.halt_requested = false;  // woken
    // Translated: the dispatcher resumes the routine after the store; else
    // one interpreted instruction at a time, as a forced-interpretation
    // session steps.
    for (int i = 0; i < 50 && g_cpu.R[15] != 0x03000504u; ++i) {
        if (translated) {
            runtime_harness::step();
        } else {
            force_interp();
        }
    }
    r.after_halt = g_cpu;
    r.ledger_after_halt = g_runtime_swi_ledger.count;
    r.word_after_halt = t.bus().last_bios_word;
    r.latch_after_halt = t.bus().bios_latch;
    return r;
}

void boot_for_paths(TranslatedBios& t, bool translated) { t.boot(translated); }

TEST_F(TranslatedBios, IrqAndSwiPathsKeepTheCallersState) {
    const PathResult tr = run_paths(*this, true, boot_for_paths);
    const PathResult in = run_paths(*this, false, boot_for_paths);
    for (const PathResult* r : {&tr, &in}) {
        SCOPED_TRACE(r == &tr ? "translated" : "interpreted");
        // The interrupt returns to the interrupted instruction with every
        // register, the mode and the flags as they were.
        EXPECT_EQ(r->handler_store, 0x04000001u) << "the handler ran with the BIOS's R0";
        EXPECT_EQ(r->after_irq.R[15], 0x03000500u);
        EXPECT_EQ(r->after_irq.cpsr, CPU_MODE_SYSTEM | CPSR_T_BIT | CPSR_Z_BIT | CPSR_C_BIT);
        for (int i = 0; i < 13; ++i) EXPECT_EQ(r->after_irq.R[i], 0x1000u + i) << "R" << i;
        EXPECT_EQ(r->after_irq.R[13], bios::kSystemStack);
        EXPECT_EQ(r->after_irq.R[14], 0x08000123u);
        // SWI 0x10 comes back after the SWI with the ledger as before.
        EXPECT_EQ(r->after_swi.R[15], 0x03000502u);
        EXPECT_EQ(r->after_swi.cpsr, r->after_irq.cpsr);
        EXPECT_EQ(std::memcmp(r->after_swi.R, r->after_irq.R, 15 * sizeof(std::uint32_t)), 0);
        EXPECT_EQ(r->ledger_after_swi, 0u);
        // Halt: the store to HALTCNT leaves the code in System mode inside the
        // routine, with the SWI still on the ledger; woken, it returns.
        EXPECT_TRUE(r->halted);
        EXPECT_EQ(r->at_halt.cpsr & CPSR_MODE_MASK, CPU_MODE_SYSTEM);
        EXPECT_EQ(r->ledger_in_halt, 1u);
        EXPECT_EQ(r->after_halt.R[15], 0x03000504u);
        EXPECT_EQ(r->after_halt.cpsr, r->after_irq.cpsr);
        EXPECT_EQ(r->after_halt.R[2], 0x1002u) << "the BIOS keeps R2";
        EXPECT_EQ(r->after_halt.R[13], bios::kSystemStack);
        EXPECT_EQ(r->ledger_after_halt, 0u);
    }
    EXPECT_EQ(tr.irq_interpreted, 4u) << "only the handler, which has no translation, was interpreted";
    EXPECT_GT(in.irq_interpreted, 4u);
    EXPECT_EQ(std::memcmp(&tr.after_irq, &in.after_irq, sizeof(GuestCpuState)), 0);
    EXPECT_EQ(std::memcmp(&tr.after_swi, &in.after_swi, sizeof(GuestCpuState)), 0);
    EXPECT_EQ(std::memcmp(&tr.at_halt, &in.at_halt, sizeof(GuestCpuState)), 0);
    EXPECT_EQ(std::memcmp(&tr.after_halt, &in.after_halt, sizeof(GuestCpuState)), 0);
    // Each way out of the BIOS leaves the words of its last ARM fetch: the
    // interrupt's return SUBS PC, LR, #4 at 0x13C (prefetching 0x144), the
    // SWI's MOVS PC, LR at 0x188 (0x190 is padding); in Halt the store to
    // HALTCNT was the last fetch.
    EXPECT_EQ(in.word_after_irq, 0xE25EF004u);
    EXPECT_EQ(in.latch_after_irq, 0xE55EC002u);
    EXPECT_EQ(in.word_after_swi, 0xE1B0F00Eu);
    EXPECT_EQ(in.latch_after_swi, 0u);
    EXPECT_EQ(in.word_at_halt, 0xE5CC2301u);
    EXPECT_EQ(in.word_after_halt, 0xE1B0F00Eu);
    EXPECT_EQ(in.latch_after_halt, 0u);
    EXPECT_EQ(tr.word_after_irq, in.word_after_irq);
    EXPECT_EQ(tr.latch_after_irq, in.latch_after_irq);
    EXPECT_EQ(tr.word_after_swi, in.word_after_swi);
    EXPECT_EQ(tr.latch_after_swi, in.latch_after_swi);
    EXPECT_EQ(tr.word_at_halt, in.word_at_halt);
    EXPECT_EQ(tr.word_after_halt, in.word_after_halt);
    EXPECT_EQ(tr.latch_after_halt, in.latch_after_halt);
}

}  // namespace
