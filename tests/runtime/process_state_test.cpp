// The one process reset: every hook slot and counter it owns is set to
// something else, and one call puts all of them back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/ppu_hooks.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/force_interp_slots.h"
#include "runtime/yield/yield.h"

namespace {

void never_called() {}

// Any function pointer slot, made non-null; the slot is never called.
template <class Fn>
void occupy(Fn& slot) {
    slot = reinterpret_cast<Fn>(&never_called);
}

const std::uint16_t kPlane[1] = {};

void dirty_everything() {
    occupy(gba::g_cart_read16_hook);
    occupy(gba::g_cart_read32_hook);
    occupy(gba::g_ppu_synthetic_fetch_hook);
    occupy(gba::g_ppu_column_remap_hook);
    occupy(gba::g_ppu_layer_remap_hook);
    occupy(gba::g_ppu_obj_x_attr_hook);
    occupy(gba::g_ppu_obj_x_hook);
    occupy(gba::g_ppu_obj_y_attr_hook);
    occupy(gba::g_ppu_overlay_row_hook);
    occupy(gba::g_ppu_backdrop_hook);
    occupy(gba::g_ppu_affine_filter_hook);
    gba::g_ppu_column_remap_mask = 1;
    gba::g_ppu_layer_remap_mask = 2;
    gba::g_ppu_affine_filter = 1;
    gba::g_ppu_obj_clip_center = 1;
    gba::g_extended_view_active = 1;
    gba::g_extended_view_masked = 1;
    gba::g_extended_view_left_masked = 1;
    gba::g_extended_view_right_masked = 1;
    gba::set_ppu_plugin_backdrop(kPlane);
    gba::set_ppu_plugin_layer(reinterpret_cast<const gba::PpuPluginLayer*>(kPlane));
    gba::set_ppu_plugin_sprite(reinterpret_cast<const gba::PpuPluginSprite*>(kPlane));
    gba::PpuSpanProvider provider = nullptr;
    occupy(provider);
    gba::register_ppu_span_provider(provider, 1);

    occupy(g_runtime_fn_entry_hook);
    occupy(g_runtime_thumb_alu_immediate_hook);
    occupy(g_runtime_read_watch_hook);
    occupy(g_runtime_ram_heal_hook);
    occupy(g_runtime_dispatch_watch_hook);
    g_runtime_dispatch_watch_pcs = {2, {0x08000100, 0x08000200, 0, 0}};
    occupy(g_runtime_force_interp_predicate);
    runtime_set_present_hook([](std::uint64_t, bool) { return true; });
    runtime_set_vblank_hook([] {});
    runtime_set_frame_start_hook([] {});
    runtime_set_host_pump_hook([](std::int64_t) {});
    runtime_set_bios_mode(kRuntimeBiosModeHle);  // also fills the SWI hook

    const std::uint32_t calls[] = {0x08000101, 0x08000201};
    runtime_call_stack_restore(calls, 2);
    runtime_swi_ledger_restore({0x0800000008000004ull});
    runtime_trace(1, 0x08000000, 0, 0, 0);
    runtime_clock_restore({1000, 5, 4, 3, -2});
    g_runtime_shadow_tick = 1;
    g_runtime_shadow_clock = 99;
    g_runtime_native_region_mode = 1;
    g_runtime_in_hardware_advance = 1;
    g_runtime_last_io_read = {0x08000010, 2, 0x04000006};
    g_runtime_irq_depth = 2;
    g_runtime_irq_return_depth = 1;
    g_runtime_irq_from_halt = 1;
    g_runtime_stop_requested = 1;
    g_runtime_unwind_requested = 1;
    g_runtime_present_running = 1;
    g_runtime_stack_base = 0x1234;
    g_runtime_break_pc = 0x08000400;
    g_force_interp = 1;
    g_runtime_force_interp_step = 1;
    g_runtime_dispatch_misses[0x08000500].count = 3;
    g_runtime_interpreted_insns = 7;
    g_cpu.R[0] = 0xDEAD;
    g_cpu.R[15] = 0x08000000;
    g_cpu.cpsr = 0x1F;
}

void expect_everything_reset() {
    EXPECT_EQ(gba::g_cart_read16_hook, nullptr);
    EXPECT_EQ(gba::g_cart_read32_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_synthetic_fetch_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_column_remap_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_layer_remap_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_obj_x_attr_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_obj_x_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_obj_y_attr_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_overlay_row_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_backdrop_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_affine_filter_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_column_remap_mask, 0xFu);
    EXPECT_EQ(gba::g_ppu_layer_remap_mask, 0xFu);
    EXPECT_EQ(gba::g_ppu_affine_filter, 0u);
    EXPECT_EQ(gba::g_ppu_obj_clip_center, 0u);
    EXPECT_EQ(gba::g_extended_view_active, 0u);
    EXPECT_EQ(gba::g_extended_view_masked, 0u);
    EXPECT_EQ(gba::g_extended_view_left_masked, 0u);
    EXPECT_EQ(gba::g_extended_view_right_masked, 0u);
    EXPECT_FALSE(gba::ppu_plugins_present());
    EXPECT_EQ(gba::g_ppu_span_provider.provider, nullptr);
    EXPECT_EQ(gba::g_ppu_span_provider.enabled, 0u);

    EXPECT_EQ(g_runtime_fn_entry_hook, nullptr);
    EXPECT_EQ(g_runtime_thumb_alu_immediate_hook, nullptr);
    EXPECT_EQ(g_runtime_read_watch_hook, nullptr);
    EXPECT_EQ(g_runtime_ram_heal_hook, nullptr);
    EXPECT_EQ(g_runtime_dispatch_watch_hook, nullptr);
    EXPECT_EQ(g_runtime_dispatch_watch_pcs.count, 0u);
    EXPECT_EQ(g_runtime_dispatch_watch_pcs.pcs[0], 0u);
    EXPECT_EQ(g_runtime_force_interp_predicate, nullptr);
    EXPECT_FALSE(g_runtime_present_hook);
    EXPECT_FALSE(g_runtime_vblank_hook);
    EXPECT_FALSE(g_runtime_frame_start_hook);
    EXPECT_FALSE(g_runtime_host_pump_hook);
    EXPECT_EQ(runtime_bios_mode(), kRuntimeBiosModeLle);
    EXPECT_EQ(g_runtime_swi_hook, nullptr);

    EXPECT_EQ(runtime_call_stack_depth(), 0u);
    std::vector<std::uint64_t> ledger;
    runtime_swi_ledger_save(ledger);
    EXPECT_TRUE(ledger.empty());
    EXPECT_EQ(runtime_trace_count(), 0u);
    RuntimeClockState clock;
    runtime_clock_save(clock);
    EXPECT_EQ(clock.clock, 0u);
    EXPECT_EQ(clock.vblank_count, 0u);
    EXPECT_EQ(clock.last_yield_vblank, 0u);
    EXPECT_EQ(clock.pending_cycles, 0u);
    EXPECT_EQ(clock.countdown, 0);
    EXPECT_EQ(g_runtime_shadow_tick, 0u);
    EXPECT_EQ(g_runtime_shadow_clock, 0u);
    EXPECT_EQ(g_runtime_native_region_mode, 0u);
    EXPECT_EQ(g_runtime_in_hardware_advance, 0u);
    EXPECT_EQ(g_runtime_last_io_read.pc, 0u);
    EXPECT_EQ(g_runtime_last_io_read.address, 0u);
    EXPECT_EQ(g_runtime_irq_depth, 0u);
    EXPECT_EQ(g_runtime_irq_return_depth, 0u);
    EXPECT_EQ(g_runtime_irq_from_halt, 0u);
    EXPECT_EQ(g_runtime_stop_requested, 0u);
    EXPECT_EQ(g_runtime_unwind_requested, 0u);
    EXPECT_EQ(g_runtime_present_running, 0u);
    EXPECT_EQ(g_runtime_stack_base, 0u);
    EXPECT_EQ(g_runtime_break_pc, 0u);
    EXPECT_EQ(g_force_interp, 0u);
    EXPECT_EQ(g_runtime_force_interp_step, 0u);
    EXPECT_TRUE(g_runtime_dispatch_misses.empty());
    EXPECT_EQ(g_runtime_interpreted_insns, 0u);
    // Power-on registers: SVC mode, IRQ and FIQ masked, R15 at the reset vector.
    EXPECT_EQ(g_cpu.R[0], 0u);
    EXPECT_EQ(g_cpu.R[13], 0x03007FE0u);
    EXPECT_EQ(g_cpu.R[15], 0u);
    EXPECT_EQ(g_cpu.cpsr, 0xD3u);
}

TEST(ProcessStateTest, OneResetPutsEverySlotAndCounterBack) {
    dirty_everything();
    ASSERT_NE(runtime_call_stack_depth(), 0u);
    ASSERT_NE(runtime_trace_count(), 0u);
    ASSERT_TRUE(gba::ppu_plugins_present());
    runtime_reset_process_state();
    expect_everything_reset();
}

// The harness's power-on is the same reset.
TEST(ProcessStateTest, HarnessPowerOnIsTheSameReset) {
    dirty_everything();
    runtime_harness::power_on_reset();
    expect_everything_reset();
}

}  // namespace
