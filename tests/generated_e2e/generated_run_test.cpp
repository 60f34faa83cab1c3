// The CPU-bound test cartridge translated by the generator at build time and
// linked as the program's tables: from reset it runs from translated code
// with the same instruction ring, registers and memory as forced
// interpretation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "generated/table_checks.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/trace/guest_symbols.h"
#include "runtime/trace/insn_ring.h"
#include "support/scratch_dir.h"

extern const GuestFunctionName g_guest_function_names[];

namespace {

struct RunResult {
    std::string ring;
    GuestCpuState cpu{};
    std::vector<std::uint8_t> iwram;
    std::uint64_t interpreted = 0;
    std::vector<std::uint64_t> pictures;  // a digest of the published picture after each whole frame
};

std::uint64_t picture_digest(const std::vector<std::uint8_t>& pixels) {
    std::uint64_t h = 1469598103934665603ull;
    for (const std::uint8_t b : pixels) h = (h ^ b) * 1099511628211ull;
    return h;
}

RunResult run(bool generated, int frames, std::uint32_t records) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    EXPECT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                             quenlo::fixtures::read_fixture("cart_cpu_bound.gba"), &error))
        << error;
    machine.attach();
    runtime_idle_set_switches(0, 0);
    if (generated) {
        runtime_use_generated_dispatch_tables();
    } else {
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    }
    RunResult r;
    runtime_insn_ring_clear();
    g_runtime_insn_trace = 1;
    const std::uint64_t before = runtime_interpreted_insn_count();
    for (int f = 0; f < frames; ++f) {
        runtime_harness::run_frame_budget();
        r.pictures.push_back(picture_digest(machine.ppu().presentation_buffer));
    }
    while (runtime_insn_ring_count() < records) runtime_harness::run_frame_budget(1);
    g_runtime_insn_trace = 0;
    runtime_idle_set_switches(-1, -1);
    r.interpreted = runtime_interpreted_insn_count() - before;
    quenlo_test::ScratchDir dir;
    runtime_insn_ring_write((dir / "ring.gfp").c_str());
    r.ring = quenlo_test::read_text(dir / "ring.gfp").value_or("");
    r.cpu = g_cpu;
    for (std::uint32_t a = 0; a < 0x8000; ++a)
        r.iwram.push_back(static_cast<std::uint8_t>(bus_read_u8(0x03000000u + a)));
    runtime_use_generated_dispatch_tables();
    return r;
}

TEST(GeneratedBuild, TablesAgreeWithTheirNames) {
    ASSERT_GT(g_guest_dispatch_count, 0u);
    std::uint32_t primaries = 0;
    for (std::uint32_t i = 0; i < g_guest_dispatch_count; ++i) primaries += g_guest_dispatch_table[i].mid_entry ? 0 : 1;
    EXPECT_EQ(generated_table_faults(g_guest_function_names, primaries, g_guest_dispatch_table, g_guest_dispatch_count),
              std::vector<std::string>{});
    EXPECT_STREQ(g_guest_function_names[0].name, "gf_start_vector");
}

TEST(GeneratedBuild, RunsFromTranslatedCodeLikeTheInterpreter) {
    const RunResult generated = run(true, 3, 0);
    const auto records = static_cast<std::uint32_t>((generated.ring.size() - 16) / sizeof(InsnRingRecord));
    const RunResult interpreted = run(false, 2, records);
    ASSERT_GT(interpreted.ring.size(), 80u * 1000u);
    // The BIOS has no translation here; the cartridge code ran translated.
    EXPECT_LT(generated.interpreted * 10, interpreted.interpreted);
    EXPECT_TRUE(generated.ring == interpreted.ring);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(generated.cpu.R[i], interpreted.cpu.R[i]) << "R" << i;
    EXPECT_EQ(generated.cpu.cpsr, interpreted.cpu.cpsr);
    EXPECT_TRUE(generated.iwram == interpreted.iwram);
    // Every frame both ran shows the same picture.
    ASSERT_EQ(interpreted.pictures.size(), 2u);
    for (std::size_t f = 0; f < interpreted.pictures.size(); ++f)
        EXPECT_EQ(generated.pictures[f], interpreted.pictures[f]) << "frame " << f;
}

}  // namespace
