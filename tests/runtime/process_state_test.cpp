// The one process reset: each state record of the core is dirtied on its
// own, and one call must put it back as a new process has it. A reset left
// out of runtime_reset_process_state fails its row.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "gba/ppu/ppu_hooks.h"
#include "runtime/bridge/bridge.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/callstack/execution_context.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/dispatch/plain_dispatch.h"
#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/heal/heal_service.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/memory/memory.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/options/runtime_options.h"
#include "runtime/plugins/function_hooks.h"
#include "runtime/region/native_region.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/trace/trace.h"
#include "runtime/views/ram_code_views.h"
#include "runtime/yield/force_interp_slots.h"
#include "runtime/yield/yield.h"
#include "step_bus_detail.h"
#include "support/reset_record.h"

namespace {

// Checks that a process reset restores the runtime's global state, one group of globals at a time.
// Each row of kRecords pairs a function that moves its group away from the starting values with
// one that expects those values back. Every row is run twice, once through the shared reset check
// and once through the harness's power-on. Two reset functions registered by this unit record when
// they are called and what they see, which proves their place in the order. The address of the
// empty function below fills hook slots that only have to be non-null.
void never_called() {}

// Any function pointer slot, made non-null; the slot is never called.
template <class Fn>
void occupy(Fn& slot) {
    // The cast gives the address the slot's own type. It may be stored and compared with null, but
    // calling through a pointer of the wrong function type would be undefined.
    slot = reinterpret_cast<Fn>(&never_called);
}

// Its address serves as backdrop, layer and sprite data alike; what counts is that each pointer is
// non-null.
const std::uint16_t kPlane[1] = {};
// One zeroed entry, enough to give the dispatcher a table and a cache slot that differ from the
// starting ones.
const GuestDispatchEntry kOneEntry[1] = {};

// Returns 0 and leaves the CPU state alone; it exists to be registered as a function hook.
int declining_handler(std::uint32_t, std::uint32_t, GuestCpuState*) { return 0; }

// Options the yield check and the exceptions read once, then put back.
void read_once_with(const RuntimeOptions& o, const std::function<void()>& read) {
    // A full copy, not a reference, because the next call replaces the options in force. Anything
    // that read caches in between keeps the temporary values after the old options return, and
    // that leftover is what the reset has to clear.
    const RuntimeOptions saved = runtime_options();
    runtime_set_options(o);
    read();
    runtime_set_options(saved);
}

// The layers above add theirs: each runs once per reset, after the core's
// own (the core is already back for them) and in registration order.
std::vector<int> g_calls;
// What first_reset found in R0 and in the break address. The last row dirties both beforehand, so
// zeros here mean that the core was reset before the registered functions ran.
std::uint32_t g_r0_seen = 0;
std::uint32_t g_break_pc_seen = 0;
// Looks at the globals while the reset is still in progress; a check made after it returned could
// not tell which part ran first.
void first_reset() {
    g_calls.push_back(1);
    g_r0_seen = g_cpu.R[0];
    g_break_pc_seen = g_runtime_break_pc;
}
void second_reset() { g_calls.push_back(2); }
// Both registrations happen during static initialization, before a test runs. Within one source
// file that goes from top to bottom, so first_reset is registered before second_reset, and g_calls
// above is already constructed.
const bool g_first = runtime_register_process_reset(first_reset);
const bool g_second = runtime_register_process_reset(second_reset);

using reset_test::Record;

// Each row holds a name, the function that dirties the state and the function that expects it
// fresh. A new global of the core belongs in both functions of its row: a value other than the
// starting one in the first, the starting one in the second.
const Record kRecords[] = {
    {"console hooks",
     [] {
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
         // The starting value of both masks is 0xF, not 0, so 1 and 2 each count as dirty.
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
         // A typed local is needed because occupy takes the pointer type from its argument, and
         // the registration accepts the provider only as a parameter.
         gba::PpuSpanProvider provider = nullptr;
         occupy(provider);
         gba::register_ppu_span_provider(provider, 1);
     },
     [] {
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
         // All four low bits are set at the start, so a reset that merely zeroed the masks would
         // fail here.
         EXPECT_EQ(gba::g_ppu_column_remap_mask, 0xFu);
         EXPECT_EQ(gba::g_ppu_layer_remap_mask, 0xFu);
         EXPECT_EQ(gba::g_ppu_affine_filter, 0u);
         EXPECT_EQ(gba::g_ppu_obj_clip_center, 0u);
         EXPECT_EQ(gba::g_extended_view_active, 0u);
         EXPECT_EQ(gba::g_extended_view_masked, 0u);
         EXPECT_EQ(gba::g_extended_view_left_masked, 0u);
         EXPECT_EQ(gba::g_extended_view_right_masked, 0u);
         // One query covers the backdrop, the layer and the sprite set above.
         EXPECT_FALSE(gba::ppu_plugins_present());
         EXPECT_EQ(gba::g_ppu_span_provider.provider, nullptr);
         EXPECT_EQ(gba::g_ppu_span_provider.enabled, 0u);
     }},
    {"scheduler",
     [] {
         // Five distinct non-zero values. They are read back through runtime_clock_save, so a
         // field the reset skips shows up in its own check.
         runtime_clock_restore({1000, 5, 4, 3, -2});
         g_runtime_shadow_tick = 1;
         g_runtime_shadow_clock = 99;
         g_runtime_shadow_budget = 7;
         // Set directly rather than through the mode switch; the native regions row goes through
         // the switch.
         g_runtime_native_region_mode = 1;
         g_runtime_in_hardware_advance = 1;
         g_runtime_io_sync_count = 3;
         g_runtime_state_generation = 4;
         g_runtime_irq_from_halt = 1;
         g_runtime_host_pump_ticks = 5;
         g_runtime_host_pump_last_ns = 6;
         runtime_set_present_hook([](std::uint64_t, bool) { return true; });
         runtime_set_vblank_hook([] {});
         runtime_set_frame_start_hook([] {});
         runtime_set_host_pump_hook([](std::int64_t) {});
         RuntimeInterruptRises rises;
         // Two bits at once, so clearing only one of them still leaves present non-zero.
         rises.present = RuntimeInterruptRises::kFlag | RuntimeInterruptRises::kHalt;
         runtime_interrupt_rises_load(rises);
     },
     [] {
         RuntimeClockState clock;
         runtime_clock_save(clock);
         EXPECT_EQ(clock.clock, 0u);
         EXPECT_EQ(clock.vblank_count, 0u);
         EXPECT_EQ(clock.last_yield_vblank, 0u);
         EXPECT_EQ(clock.pending_cycles, 0u);
         EXPECT_EQ(clock.countdown, 0);
         EXPECT_EQ(g_runtime_shadow_tick, 0u);
         EXPECT_EQ(g_runtime_shadow_clock, 0u);
         EXPECT_EQ(g_runtime_shadow_budget, 0u);
         EXPECT_EQ(g_runtime_native_region_mode, 0u);
         EXPECT_EQ(g_runtime_in_hardware_advance, 0u);
         EXPECT_EQ(g_runtime_io_sync_count, 0u);
         EXPECT_EQ(g_runtime_state_generation, 0u);
         EXPECT_EQ(g_runtime_irq_from_halt, 0u);
         EXPECT_EQ(g_runtime_host_pump_ticks, 0u);
         EXPECT_EQ(g_runtime_host_pump_last_ns, 0);
         EXPECT_FALSE(g_runtime_present_hook);
         EXPECT_FALSE(g_runtime_vblank_hook);
         EXPECT_FALSE(g_runtime_frame_start_hook);
         EXPECT_FALSE(g_runtime_host_pump_hook);
         RuntimeInterruptRises rises;
         runtime_interrupt_rises_save(rises);
         EXPECT_EQ(rises.present, 0u);
     }},
    {"dispatcher",
     [] {
         occupy(g_runtime_fn_entry_hook);
         occupy(g_runtime_thumb_alu_immediate_hook);
         occupy(g_runtime_ram_heal_hook);
         occupy(g_runtime_dispatch_watch_hook);
         occupy(g_runtime_heal_request_slot);
         // Two of the four addresses are filled. The reset must clear the addresses as well as the
         // count, since a count of zero alone would leave old ones behind it.
         g_runtime_dispatch_watch_pcs = {2, {0x08000100, 0x08000200, 0, 0}};
         runtime_set_dispatch_tables(kOneEntry, 1, nullptr, 0);
         // Filled after the tables are replaced, so that emptying the cache on a table change
         // cannot undo the dirtying.
         g_runtime_dispatch_cache[3] = {kOneEntry, kOneEntry};
         g_runtime_dispatch_absent[4] = {0x08000101, 1};
         g_runtime_resume_pc = 0x08000300;
         g_runtime_tls_target = 0x08000400;
         g_runtime_native_ram_base = 0x02000000;
     },
     [] {
         EXPECT_EQ(g_runtime_fn_entry_hook, nullptr);
         EXPECT_EQ(g_runtime_thumb_alu_immediate_hook, nullptr);
         EXPECT_EQ(g_runtime_ram_heal_hook, nullptr);
         EXPECT_EQ(g_runtime_dispatch_watch_hook, nullptr);
         EXPECT_EQ(g_runtime_heal_request_slot, nullptr);
         EXPECT_EQ(g_runtime_dispatch_watch_pcs.count, 0u);
         EXPECT_EQ(g_runtime_dispatch_watch_pcs.pcs[0], 0u);
         // The generated tables again: the cache was emptied with them.
         EXPECT_EQ(g_runtime_dispatch_cache[3].table, nullptr);
         EXPECT_EQ(g_runtime_dispatch_absent[4].key, 0u);
         EXPECT_EQ(g_runtime_resume_pc, 0u);
         EXPECT_EQ(g_runtime_tls_target, 0u);
         EXPECT_EQ(g_runtime_native_ram_base, 0u);
     }},
    {"exceptions",
     [] {
         g_runtime_irq_depth = 2;
         g_runtime_irq_entries = 9;
         g_runtime_irq_return_depth = 1;
         g_runtime_irq_in_place = 1;
         occupy(g_runtime_swi_hook);
         // The ledger is reached through its restore and save calls; one entry is enough to tell a
         // kept ledger from an empty one.
         runtime_swi_ledger_restore({0x0800000008000004ull});
         // Adds one entry, so the count checked after the reset is known to have been non-zero.
         runtime_irq_log_add(1, 0x08000000, 0x1F);
         RuntimeOptions o;
         o.abort_on_irq_depth = 1;  // an entry now would abort: read once, then forgotten
         read_once_with(o, [] {});
     },
     [] {
         EXPECT_EQ(g_runtime_irq_depth, 0u);
         EXPECT_EQ(g_runtime_irq_entries, 0u);
         EXPECT_EQ(g_runtime_irq_return_depth, 0u);
         EXPECT_EQ(g_runtime_irq_in_place, 0u);
         EXPECT_EQ(g_runtime_swi_hook, nullptr);
         std::vector<std::uint64_t> ledger;
         runtime_swi_ledger_save(ledger);
         EXPECT_TRUE(ledger.empty());
         EXPECT_EQ(runtime_irq_log_count(), 0u);
         EXPECT_EQ(runtime_irq_in_place_count(), 0u);
     }},
    {"healed registry",
     [] {
         // The key carries the function's address in its upper half: 0x08000100 shifted left by 32
         // bits is 0x0800010000000000.
         g_healed_functions[0x0800010000000000ull] = HealedFunction{0x08000100, 0, nullptr, nullptr, 0, 0, 0, {}};
         // The deferred, in-flight and failed heals are separate containers. They get different
         // keys, 1, 2 and 3, and each must be emptied by itself.
         g_deferred_heals[1] = HealProduct{};
         g_heals_in_flight.insert(2);
         g_failed_heals.insert(3);
         g_healed_native_calls = 4;
         g_selfheal_publish_mode = kHealPublishDeferred;
         g_selfheal_active = 1;
         g_selfheal_enabled = 1;
         g_heal_results.push_back(HealResult{});
         // The count is kept beside the vector and does not follow push_back, so it is set to
         // match and checked separately.
         g_heal_result_count = 1;
         g_healed_bytes_check = [](const HealedFunction&) { return true; };
         selfheal_add_guest_compile_ns(100);
         // The slot is stamped with the generation in force before the next line moves the counter
         // to 8.
         healed_hit_slot(5) = HealedHit{5, nullptr, g_healed_hit_generation};
         g_healed_hit_generation = 8;
     },
     [] {
         EXPECT_TRUE(g_healed_functions.empty());
         EXPECT_TRUE(g_deferred_heals.empty());
         EXPECT_TRUE(g_heals_in_flight.empty());
         EXPECT_TRUE(g_failed_heals.empty());
         EXPECT_EQ(g_healed_native_calls, 0u);
         EXPECT_EQ(g_selfheal_publish_mode, kHealPublishNow);
         EXPECT_EQ(g_selfheal_active, 0u);
         EXPECT_EQ(g_selfheal_enabled, 0u);
         EXPECT_TRUE(g_heal_results.empty());
         EXPECT_EQ(g_heal_result_count.load(), 0u);
         EXPECT_EQ(g_healed_bytes_check, nullptr);
         EXPECT_EQ(selfheal_guest_compile_ns(), 0u);
         // The slot has to be cleared along with the counter. Once the counter is back at 1, an
         // old slot stamped with 1 would carry the current number again.
         EXPECT_EQ(healed_hit_slot(5).key, 0u);
         // Generations start at 1, so zero would be a wrong starting value here.
         EXPECT_EQ(g_healed_hit_generation, 1u);
     }},
    {"heal service",
     [] {
         g_heal_queue.push_back(HealJob{});
         // If this flag stayed set, a worker started after the reset would find a stop request
         // already waiting.
         g_heal_worker_stop = true;
     },
     [] {
         EXPECT_TRUE(g_heal_queue.empty());
         EXPECT_FALSE(g_heal_worker_stop.load());
         // No worker may be left attached: destroying a std::thread that is still joinable, or
         // assigning over it, ends the process.
         EXPECT_FALSE(g_heal_worker_thread.joinable());
     }},
    {"native regions",
     [] {
         runtime_native_region_set_mode(1);
         runtime_native_region_arm(500);
         // The switch and the arm call do not set these two flags, so the row sets them by hand to
         // cover the whole record.
         g_runtime_native_region_entered = 1;
         g_runtime_native_region_strict = 1;
         int context = 0;
         runtime_set_native_region_context(
             &context, 600, [](void*, gba::GbaBus*, std::uint32_t, RuntimeNativeRegion*) { return false; });
     },
     [] {
         EXPECT_EQ(g_runtime_native_region_entered, 0u);
         EXPECT_EQ(g_runtime_native_region_armed, 0u);
         EXPECT_EQ(g_runtime_native_region_strict, 0u);
         EXPECT_EQ(g_runtime_native_region_deadline, 0u);
         EXPECT_EQ(g_runtime_native_region_context, nullptr);
         EXPECT_EQ(g_runtime_native_region_context_deadline, 0u);
         EXPECT_EQ(g_runtime_native_region_callback, nullptr);
         // The one flag in this row that is not zero at the start, because it says that regions
         // are off.
         EXPECT_EQ(g_runtime_native_regions_off, 1u);
         EXPECT_EQ(g_runtime_native_region_mode, 0u);
     }},
    {"function hooks",
     [] {
         // The result 1 means that the hook was accepted. A failed ASSERT leaves only this lambda,
         // not the test that called it.
         ASSERT_EQ(gba_mod_register_function_hook("reset-test", 0x08000100, 0, declining_handler), 1);
         g_trusted_plugin_hook_calls = 3;
     },
     [] {
         EXPECT_EQ(g_trusted_plugin_hook_count.load(), 0);
         EXPECT_EQ(g_trusted_plugin_hook_enabled_count.load(), 0);
         EXPECT_EQ(g_trusted_plugin_hook_calls.load(), 0u);
         // The first slot must lose its handler and its name as well; zero counts alone would not
         // show that.
         EXPECT_EQ(g_trusted_plugin_hooks[0].handler, nullptr);
         EXPECT_TRUE(g_trusted_plugin_hooks[0].plugin_id.empty());
     }},
    {"call stack",
     [] {
         // Two entries are enough to give the restored stack a depth other than zero.
         const std::uint32_t calls[] = {0x08000101, 0x08000201};
         runtime_call_stack_restore(calls, 2);
         g_runtime_call_stack_evictions = 2;
         // Static, because the pointer installed on the next line is still held after this lambda
         // returns.
         static RuntimeExecutionContext context;
         runtime_install_yield_context(&context);
         runtime_set_cooperative_yield(true);
         g_runtime_yield_pending = 1;
         g_runtime_yield_pc = 0x08000500;
     },
     [] {
         EXPECT_EQ(runtime_call_stack_depth(), 0u);
         EXPECT_EQ(g_runtime_call_stack_evictions, 0u);
         // The installed context is seen only through this query, which must say that none is
         // left.
         EXPECT_FALSE(runtime_has_yield_context());
         EXPECT_EQ(g_runtime_yield_cooperative, 0u);
         EXPECT_EQ(g_runtime_yield_pending, 0u);
         EXPECT_EQ(g_runtime_yield_pc, 0u);
     }},
    {"yield",
     [] {
         g_runtime_stop_requested = 1;
         g_runtime_unwind_requested = 1;
         g_runtime_present_running = 1;
         g_runtime_stack_base = 0x1234;
         g_runtime_break_pc = 0x08000400;
         g_force_interp = 1;
         occupy(g_runtime_force_interp_predicate);
         g_runtime_force_interp_step = 1;
         // The limits 7 and 65536 are read while these options are in force, so the yield code
         // keeps them after the old options return. The reset must make it forget them.
         RuntimeOptions o;
         o.present_call_depth_limit = 7;
         o.present_stack_budget = 64 * 1024;
         // The results are discarded; the calls are made only so that the values get read and
         // kept.
         read_once_with(o, [] {
             (void)runtime_present_call_depth_limit();
             (void)runtime_present_stack_budget();
         });
     },
     [] {
         EXPECT_EQ(g_runtime_stop_requested, 0u);
         EXPECT_EQ(g_runtime_unwind_requested, 0u);
         EXPECT_EQ(g_runtime_present_running, 0u);
         EXPECT_EQ(g_runtime_stack_base, 0u);
         EXPECT_EQ(g_runtime_break_pc, 0u);
         EXPECT_EQ(g_force_interp, 0u);
         EXPECT_EQ(g_runtime_force_interp_predicate, nullptr);
         EXPECT_EQ(g_runtime_force_interp_step, 0u);
         // Read again, from the options in force now.
         EXPECT_EQ(runtime_present_call_depth_limit(), runtime_options().present_call_depth_limit);
         EXPECT_EQ(runtime_present_stack_budget(), runtime_options().present_stack_budget);
     }},
    {"trace",
     [] {
         // Each switch is turned on before its recorder runs. The reset then has two things to
         // undo for each: the switch and the recorded entry.
         g_runtime_trace_enabled = 1;
         runtime_trace(1, 0x08000000, 0, 0, 0);
         g_runtime_insn_trace = 1;
         runtime_insn_fp();
     },
     [] {
         EXPECT_EQ(runtime_trace_count(), 0u);
         // Off until a session's start reads its switches (runtime_trace_init).
         EXPECT_EQ(g_runtime_trace_enabled, 0u);
         EXPECT_EQ(g_runtime_insn_trace, 0u);
         // The count must drop to zero along with the switch, or old instructions would show up in
         // the next session's ring.
         EXPECT_EQ(runtime_insn_ring_count(), 0u);
     }},
    {"idle",
     [] {
         // The brackets insert the site, so the map holds one entry for the reset to remove.
         g_runtime_idle_sites[0x08000100] = IdleSite{};
         g_runtime_idle_skip_ops = 1;
         g_runtime_idle_elided_iterations = 2;
         g_runtime_idle_elided_cycles = 3;
     },
     [] {
         EXPECT_TRUE(g_runtime_idle_sites.empty());
         EXPECT_EQ(g_runtime_idle_skip_ops, 0u);
         EXPECT_EQ(g_runtime_idle_elided_iterations, 0u);
         EXPECT_EQ(g_runtime_idle_elided_cycles, 0u);
     }},
    {"misses",
     [] {
         // Indexing creates the entry, and the count of 3 makes it look like a miss that happened.
         g_runtime_dispatch_misses[0x08000500].count = 3;
         g_runtime_interpreted_insns = 7;
         runtime_set_miss_report_identity("RESET TITLE", "RSTC", "0123456789abcdef");
     },
     [] {
         EXPECT_TRUE(g_runtime_dispatch_misses.empty());
         EXPECT_EQ(g_runtime_interpreted_insns, 0u);
         // The identity is checked through the report text built from it: npos means that the old
         // title no longer appears there.
         EXPECT_EQ(runtime_miss_proposal_text().find("RESET TITLE"), std::string::npos);
     }},
    {"bridge", [] { runtime_bridge::g_fetch_queue.count = 2; },
     [] { EXPECT_EQ(runtime_bridge::g_fetch_queue.count, 0u); }},
    {"diagnostics",
     [] {
         // Both flags are set, as a watchdog left marked as started or dumped would look as if it
         // had already done its work.
         g_runtime_hang_watchdog.started = true;
         g_runtime_hang_watchdog.dumped = true;
         g_runtime_hang_watchdog.checks = 5;
         g_runtime_vcount_elisions = 6;
         g_runtime_cycprobe_lo = 1;
         g_runtime_cycprobe_hi = 2;
         g_runtime_phase_prof = true;
         g_runtime_phase_render_calls = 3;
         g_runtime_phase_render_ns = 4;
     },
     [] {
         EXPECT_FALSE(g_runtime_hang_watchdog.started);
         EXPECT_FALSE(g_runtime_hang_watchdog.dumped);
         EXPECT_EQ(g_runtime_hang_watchdog.checks, 0u);
         EXPECT_EQ(g_runtime_vcount_elisions, 0u);
         // Both ends of the probe range start at -1, so a reset that only zeroed this record would
         // fail.
         EXPECT_EQ(g_runtime_cycprobe_lo, -1);
         EXPECT_EQ(g_runtime_cycprobe_hi, -1);
         EXPECT_FALSE(g_runtime_phase_prof);
         EXPECT_EQ(g_runtime_phase_render_calls, 0u);
         EXPECT_EQ(g_runtime_phase_render_ns, 0u);
     }},
    {"memory",
     [] {
         // The last read is set to a ROM program counter and an I/O address, both non-zero, so
         // either one left behind is noticed.
         g_runtime_last_io_read = {0x08000010, 2, 0x04000006};
         occupy(g_runtime_read_watch_hook);
         // Slot 1 is filled with a RAM address; the check looks at its pc, which must be zero
         // again.
         g_runtime_ram_view_cache[1] = {0x02000100, 0x02000000, nullptr};
     },
     [] {
         EXPECT_EQ(g_runtime_last_io_read.pc, 0u);
         EXPECT_EQ(g_runtime_last_io_read.address, 0u);
         EXPECT_EQ(g_runtime_read_watch_hook, nullptr);
         EXPECT_EQ(g_runtime_ram_view_cache[1].pc, 0u);
     }},
    {"bios mode", [] { runtime_set_bios_mode(kRuntimeBiosModeHle); },
     [] {
         // Two things are checked after HLE mode: the mode itself is LLE again, and no software
         // interrupt hook remains installed.
         EXPECT_EQ(runtime_bios_mode(), kRuntimeBiosModeLle);
         EXPECT_EQ(g_runtime_swi_hook, nullptr);
     }},
    {"cpu",
     [] {
         g_cpu.R[0] = 0xDEAD;
         g_cpu.R[15] = 0x08000000;
         g_cpu.cpsr = 0x1F;
     },
     [] {
         // Power-on registers: SVC mode, IRQ and FIQ masked, R15 at the reset vector.
         EXPECT_EQ(g_cpu.R[0], 0u);
         // The stack pointer does not start at zero, and it is checked although this row never
         // changes it. A reset that only cleared the registers would fail here.
         EXPECT_EQ(g_cpu.R[13], 0x03007FE0u);
         EXPECT_EQ(g_cpu.R[15], 0u);
         // 0xD3 is 0x80 for the IRQ mask, 0x40 for the FIQ mask and 0x13 for supervisor mode.
         EXPECT_EQ(g_cpu.cpsr, 0xD3u);
     }},
    {"registered resets",
     [] {
         // The registrations ran before the tests began, where no test could report a failure, so
         // their results are checked here.
         ASSERT_TRUE(g_first);
         ASSERT_TRUE(g_second);
         // A null function is turned down, so it adds nothing to the list of calls.
         EXPECT_FALSE(runtime_register_process_reset(nullptr));
         // Resets made for other rows have appended to this list too. It has to be empty now for
         // the exact comparison after one reset.
         g_calls.clear();
         // Both are made non-zero so that the zeros seen by first_reset can only come from the
         // core's own reset.
         g_cpu.R[0] = 0xBEEF;
         g_runtime_break_pc = 0x08000400;
     },
     [] {
         // The exact list proves the order and also that each function ran once; a power-on that
         // reset twice would give 1, 2, 1, 2.
         EXPECT_EQ(g_calls, (std::vector<int>{1, 2}));
         EXPECT_EQ(g_r0_seen, 0u);
         EXPECT_EQ(g_break_pc_seen, 0u);
     }},
};

// Adds no state of its own; the parameter, one row of the table, is all a test needs.
class ProcessStateTest : public ::testing::TestWithParam<Record> {};

TEST_P(ProcessStateTest, OneResetPutsTheRecordBack) { reset_test::expect_reset_puts_back(GetParam()); }

// The harness's power-on is the same reset.
TEST_P(ProcessStateTest, HarnessPowerOnIsTheSameReset) {
    const Record& r = GetParam();
    // Uses the row's own pair of functions with the harness call between them, so a reset missing
    // from power-on fails under the same row name.
    r.dirty();
    runtime_harness::power_on_reset();
    r.expect_fresh();
}

// Makes one test per row for each of the two bodies above. The rows are defined earlier in this
// file, so they are ready when this line reads them during static initialization. Row names
// contain spaces, which GoogleTest does not allow in test names, so row_name supplies the names.
INSTANTIATE_TEST_SUITE_P(reset, ProcessStateTest, ::testing::ValuesIn(kRecords), reset_test::row_name);

}  // namespace
