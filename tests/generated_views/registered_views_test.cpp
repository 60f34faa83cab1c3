// The cartridge that copies routine A and then routine B to one IWRAM
// address, translated by the generator as a program's own tables (no
// namespace): its RAM-code views are registered before main, and the
// routines run from them with the sums the cartridge checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/views/ram_code_views.h"

extern const RamCodeViewRecord g_ram_code_view_records[];

namespace {

TEST(RegisteredRamCodeViews, AreInPlaceBeforeMain) {
    // Routine A and routine B: two views that start with the same bytes.
    const RamCodeViewRecord* a = runtime_ram_code_view_record(0);
    const RamCodeViewRecord* b = runtime_ram_code_view_record(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a, &g_ram_code_view_records[0]);
    EXPECT_EQ(a->thumb, 1u);
    EXPECT_EQ(a->length, b->length);
    EXPECT_EQ(a->bytes[0], b->bytes[0]);
    EXPECT_NE(std::vector<std::uint8_t>(a->bytes, a->bytes + a->length),
              std::vector<std::uint8_t>(b->bytes, b->bytes + b->length));
}

TEST(RegisteredRamCodeViews, RunBothRoutinesAtOneAddress) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                             quenlo::fixtures::read_fixture("cart_ram_swap.gba"), &error))
        << error;
    machine.attach();
    static std::uint32_t fresh_entries[2];
    fresh_entries[0] = fresh_entries[1] = 0;
    g_runtime_fn_entry_hook = [](std::uint32_t pc) {
        if (pc == 0x03001000u) ++fresh_entries[0];
        if ((pc >> 24) == 2 || (pc >> 24) == 3) ++fresh_entries[1];
    };
    for (int f = 0; f < 12; ++f) runtime_harness::run_frame_budget();
    g_runtime_fn_entry_hook = nullptr;
    // Rounds done, and every result right: B never ran as A's code.
    EXPECT_GE(machine.bus().peek32(0x02000004u), 2u);
    EXPECT_EQ(machine.bus().peek32(0x02000010u), 1u);
    // Each call of a routine entered a view at its first instruction.
    EXPECT_GE(fresh_entries[0], 4u);
    EXPECT_EQ(fresh_entries[1], fresh_entries[0]);
    for (const auto& [pc, record] : g_runtime_dispatch_misses)
        EXPECT_FALSE((pc >> 24) == 2 || (pc >> 24) == 3) << std::hex << "RAM miss at 0x" << pc;
    machine.detach();
}

}  // namespace
