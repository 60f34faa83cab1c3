// Every cartridge of the whole-session tests translated by the generator at
// build time, each into its own namespace: from reset each runs from
// translated code with the same pictures, state hash, registers and
// instruction ring as forced interpretation, and the translated run misses
// the tables only where the cartridge's note below explains it. The code a
// cartridge copies to RAM runs from the RAM-code views the generator found
// in its run of the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "fixtures/fixture_files.h"
#include "gba/ppu/ppu.h"
#include "generated/ram_view_tables.h"
#include "generated/table_checks.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/guest_symbols.h"
#include "runtime/trace/insn_ring.h"
#include "runtime/views/ram_code_views.h"
#include "support/ring_steps.h"
#include "support/scratch_dir.h"

#define QUENLO_GENERATED_CART(name)                               \
    namespace cart_##name {                                       \
        extern const GuestDispatchEntry g_guest_dispatch_table[]; \
        extern const std::uint32_t g_guest_dispatch_count;        \
        extern const GuestFunctionName g_guest_function_names[];  \
        extern const std::uint32_t g_guest_function_name_count;   \
        extern const RamCodeViewRecord g_ram_code_view_records[]; \
        extern const std::uint32_t g_ram_code_view_record_count;  \
        extern const RamCodeViewEntry g_ram_code_view_entries[];  \
        extern const std::uint32_t g_ram_code_view_entry_count;   \
    }
#include "cartridges.inc"
#undef QUENLO_GENERATED_CART

namespace {

struct Cart {
    const char* name;
    const GuestDispatchEntry* table;
    std::uint32_t count;
    const GuestFunctionName* names;
    std::uint32_t name_count;
    const RamCodeViewRecord* views;
    std::uint32_t view_count;
    const RamCodeViewEntry* view_entries;
    std::uint32_t view_entry_count;
};

const Cart kCarts[] = {
#define QUENLO_GENERATED_CART(name)             \
    {#name,                                     \
     cart_##name::g_guest_dispatch_table,       \
     cart_##name::g_guest_dispatch_count,       \
     cart_##name::g_guest_function_names,       \
     cart_##name::g_guest_function_name_count,  \
     cart_##name::g_ram_code_view_records,      \
     cart_##name::g_ram_code_view_record_count, \
     cart_##name::g_ram_code_view_entries,      \
     cart_##name::g_ram_code_view_entry_count},
#include "cartridges.inc"
#undef QUENLO_GENERATED_CART
};

// Test names and failures show the cartridge, not the bytes of the record.
void PrintTo(const Cart& cart, std::ostream* os) { *os << cart.name; }

// The cartridge pcs a translated run may miss, and why.
struct Explained {
    std::vector<std::uint32_t> pcs;
    const char* why;
};
const std::map<std::string, Explained>& explained_misses() {
    static const std::map<std::string, Explained> misses = {
        {"session_irq_timing",
         {{0x08000268u},
          "rom_sled is entered only by BX R6 after LDR R6,=rom_sled; the finder does not follow pointers in "
          "literal pools, and the runtime's miss proposal names it for a later generator run"}},
        {"session_cpu_psr_return",
         {{0x08000116u},
          "LDM R0,{PC} loads 0x08000116, which no table holds: the interpreter runs it from 0x08000114 (ARM "
          "state drops bits 1-0), as the forced run does"}},
    };
    return misses;
}

// The RAM pcs a translated run may miss the views at, and why.
const std::map<std::string, Explained>& explained_ram_misses() {
    static const std::map<std::string, Explained> misses = {
        {"session_cpu_pipeline",
         {{0x03002000u},
          "every case stores over one of its own later instructions before it runs it, so the bytes at the "
          "entry never ran as a whole: the interpreter runs the entry and hands over to a view once memory holds "
          "the code that runs"}},
    };
    return misses;
}

// Cartridges that copy code to RAM and run it there.
const std::set<std::string>& ram_code_cartridges() {
    static const std::set<std::string> carts = {"cart_ram_swap", "session_cpu_pipeline", "session_irq_timing"};
    return carts;
}

// Cartridges whose RAM routines are entered at a view's first instruction
// (the ones of session_cpu_pipeline rewrite themselves before they run whole).
const std::set<std::string>& entered_views() {
    static const std::set<std::string> carts = {"cart_ram_swap", "session_irq_timing"};
    return carts;
}

// Cartridges on which translated code parts from the interpreter today, and
// where: faults of the translated instruction forms, not of the generator.
// QUENLO_RUN_DIVERGENT=1 runs them too.
const std::map<std::string, const char*>& known_divergences() {
    static const std::map<std::string, const char*> divergences = {};
    return divergences;
}

struct RunResult {
    std::string ring, state_hash;
    std::uint64_t clock = 0;
    GuestCpuState cpu{};
    std::uint64_t interpreted = 0;
    std::vector<std::uint32_t> cart_misses;  // cartridge pcs no table served
    std::vector<std::uint32_t> ram_misses;   // RAM pcs no view served
    std::uint64_t view_entries = 0;          // fresh entries of RAM-code views
    std::uint32_t view_hits = 0;             // pcs the view matcher accepted (its cache slots)
    std::vector<std::uint64_t> pictures;     // a digest of the picture at each VBlank
};

std::uint64_t picture_digest(const gba::GbaPpu& ppu) {
    const std::uint8_t* px = ppu.presentation_pixels();
    const std::size_t size = std::size_t{ppu.row_width()} * ppu.frame_height() * 3;
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ px[i]) * 1099511628211ull;
    return h;
}

// Translated code yields at VBlank rather than at the frame budget, so the
// translated run goes first and the interpreted one is stepped to the same
// number of executed instructions, then to the same clock (which only a
// halted CPU reaches without executing more).
RunResult run(const Cart& cart, bool generated, int frames, std::uint32_t records, std::uint64_t clock,
              bool views = true) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    EXPECT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                             quenlo::fixtures::read_fixture(std::string(cart.name) + ".gba"), &error))
        << error;
    machine.attach();
    // Elided idle iterations leave no ring records; the ring compares every one.
    runtime_idle_set_switches(0, 0);
    if (generated) {
        runtime_set_dispatch_tables(cart.table, cart.count, nullptr, 0);
        if (views) runtime_set_ram_code_views(cart.views, cart.view_count, cart.view_entries, cart.view_entry_count);
        else runtime_set_ram_code_views(nullptr, 0, nullptr, 0);
    } else {
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        runtime_set_ram_code_views(nullptr, 0, nullptr, 0);
    }
    RunResult r;
    // Entries at a RAM address: view functions, or the fixed IWRAM
    // functions of the tables while no views are registered.
    static std::uint64_t view_entries;
    view_entries = 0;
    g_runtime_fn_entry_hook = [](std::uint32_t pc) {
        if ((pc >> 24) == 2 || (pc >> 24) == 3) ++view_entries;
    };
    // At each VBlank, not after each frame budget: translated code can run
    // on past the budget before it yields.
    const gba::GbaPpu* const ppu = &machine.ppu();
    runtime_set_vblank_hook([&r, ppu] { r.pictures.push_back(picture_digest(*ppu)); });
    runtime_insn_ring_clear();
    g_runtime_insn_trace = 1;
    const std::uint64_t before = runtime_interpreted_insn_count();
    for (int f = 0; f < frames; ++f) runtime_harness::run_frame_budget();
    // Bounded: a run that parted from the translated one may never get there.
    if (records != 0) {
        EXPECT_TRUE(quenlo_test::step_to_ring_count(machine, records)) << runtime_insn_ring_count();
    }
    if (g_runtime_clock < clock) runtime_harness::run_frame_budget(clock - g_runtime_clock);
    r.clock = g_runtime_clock;
    runtime_set_vblank_hook({});
    g_runtime_fn_entry_hook = nullptr;
    r.view_entries = view_entries;
    for (const RuntimeRamViewCacheSlot& slot : g_runtime_ram_view_cache) r.view_hits += slot.entry != nullptr ? 1 : 0;
    g_runtime_insn_trace = 0;
    runtime_idle_set_switches(-1, -1);
    r.interpreted = runtime_interpreted_insn_count() - before;
    for (const auto& [pc, record] : g_runtime_dispatch_misses) {
        if (pc >= 0x08000000u && pc < 0x0E000000u) r.cart_misses.push_back(pc);
        if (pc >= 0x02000000u && pc < 0x04000000u) r.ram_misses.push_back(pc);
    }
    quenlo_test::ScratchDir dir;
    runtime_insn_ring_write((dir / "ring.gfp").c_str());
    r.ring = quenlo_test::read_text(dir / "ring.gfp").value_or("");
    tcp_state_hash_reply(machine.bus(), r.state_hash);
    r.cpu = g_cpu;
    runtime_use_generated_dispatch_tables();
    runtime_set_ram_code_views(nullptr, 0, nullptr, 0);
    return r;
}

// Where two rings part: the first record that differs, as text.
std::string first_difference(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t at = 16;
    while (at + sizeof(InsnRingRecord) <= n &&
           a.compare(at, sizeof(InsnRingRecord), b, at, sizeof(InsnRingRecord)) == 0)
        at += sizeof(InsnRingRecord);
    if (at + sizeof(InsnRingRecord) > n) return "one ring ends where the other goes on";
    InsnRingRecord x{}, y{};
    std::memcpy(&x, a.data() + at, sizeof x);
    std::memcpy(&y, b.data() + at, sizeof y);
    int reg = 0;
    while (reg < 15 && x.r[reg] == y.r[reg]) ++reg;
    char line[200];
    std::snprintf(line, sizeof line, "record %zu: pc %08X / %08X, cycles %llu / %llu, R%d %08X / %08X",
                  (at - 16) / sizeof x, x.pc, y.pc, static_cast<unsigned long long>(x.cycles),
                  static_cast<unsigned long long>(y.cycles), reg, x.r[reg], y.r[reg]);
    return line;
}

class GeneratedCartridge : public ::testing::TestWithParam<Cart> {};

TEST_P(GeneratedCartridge, TablesAgreeWithTheirNames) {
    const Cart& cart = GetParam();
    ASSERT_GT(cart.count, 0u);
    std::uint32_t primaries = 0;
    for (std::uint32_t i = 0; i < cart.count; ++i) primaries += cart.table[i].mid_entry ? 0 : 1;
    EXPECT_EQ(primaries, cart.name_count);
    EXPECT_EQ(generated_table_faults(cart.names, cart.name_count, cart.table, cart.count), std::vector<std::string>{});
    const GuestFunctionName* const start = std::find_if(
        cart.names, cart.names + cart.name_count, [](const GuestFunctionName& n) { return n.address == 0x08000000u; });
    ASSERT_NE(start, cart.names + cart.name_count);
    EXPECT_STREQ(start->name, "gf_start_vector");
    // Below the cartridge only the functions at fixed IWRAM places.
    for (const GuestFunctionName* n = cart.names; n != start; ++n) {
        EXPECT_EQ(n->address >> 24, 3u) << n->name;
        char expected[32];
        std::snprintf(expected, sizeof expected, "%08llX", static_cast<unsigned long long>(n->address));
        EXPECT_EQ(std::string(n->name).substr(9), expected) << n->name;
    }
}

TEST_P(GeneratedCartridge, RunsFromTranslatedCodeLikeTheInterpreter) {
    const Cart& cart = GetParam();
    const auto divergence = known_divergences().find(cart.name);
    if (divergence != known_divergences().end() && !std::getenv("QUENLO_RUN_DIVERGENT"))
        GTEST_SKIP() << divergence->second;
    constexpr int kFrames = 4;
    const RunResult generated = run(cart, true, kFrames, 0, 0);
    const auto records = static_cast<std::uint32_t>((generated.ring.size() - 16) / sizeof(InsnRingRecord));
    const RunResult interpreted = run(cart, false, kFrames - 1, records, generated.clock);
    ASSERT_GT(records, 100u);
    EXPECT_EQ(generated.ring.size(), interpreted.ring.size());
    EXPECT_TRUE(generated.ring == interpreted.ring) << first_difference(generated.ring, interpreted.ring);
    EXPECT_EQ(generated.state_hash, interpreted.state_hash);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(generated.cpu.R[i], interpreted.cpu.R[i]) << "R" << i;
    EXPECT_EQ(generated.cpu.cpsr, interpreted.cpu.cpsr);
    ASSERT_GE(interpreted.pictures.size(), static_cast<std::size_t>(kFrames - 1));
    EXPECT_EQ(generated.pictures, interpreted.pictures);
    const auto note = explained_misses().find(cart.name);
    EXPECT_EQ(generated.cart_misses, note == explained_misses().end() ? std::vector<std::uint32_t>{} : note->second.pcs)
        << (note == explained_misses().end() ? "no miss is explained" : note->second.why);
    // The cartridge code ran translated; what is left is the BIOS.
    EXPECT_LT(generated.interpreted, interpreted.interpreted);
    // Code the cartridge copied to RAM ran from its views.
    if (cart.view_count != 0) {
        EXPECT_GT(generated.view_hits, 0u);
    }
    const auto entered = entered_views().find(cart.name);
    if (entered != entered_views().end()) {
        EXPECT_GT(generated.view_entries, 0u) << "the cartridge's RAM routines begin a view";
    }
    const auto ram_note = explained_ram_misses().find(cart.name);
    EXPECT_EQ(generated.ram_misses,
              ram_note == explained_ram_misses().end() ? std::vector<std::uint32_t>{} : ram_note->second.pcs)
        << (ram_note == explained_ram_misses().end() ? "no RAM miss is explained" : ram_note->second.why);
}

// With no views registered the fixed IWRAM functions of the tables serve:
// each cartridge with some still matches the interpreter, and only RAM pcs
// the tables hold no function for miss (a place where the generator's run
// saw two contents has none).
TEST(GeneratedCartridges, FixedIwramFunctionsServeWithoutViews) {
    std::size_t checked = 0;
    for (const Cart& cart : kCarts) {
        std::set<std::uint32_t> fixed_pcs;
        for (std::uint32_t i = 0; i < cart.count; ++i)
            if ((cart.table[i].guest_pc >> 24) == 3) fixed_pcs.insert(cart.table[i].guest_pc);
        if (fixed_pcs.empty()) continue;
        if (known_divergences().count(cart.name) != 0 && !std::getenv("QUENLO_RUN_DIVERGENT")) continue;
        SCOPED_TRACE(cart.name);
        ++checked;
        constexpr int kFrames = 4;
        const RunResult generated = run(cart, true, kFrames, 0, 0, false);
        const auto records = static_cast<std::uint32_t>((generated.ring.size() - 16) / sizeof(InsnRingRecord));
        const RunResult interpreted = run(cart, false, kFrames - 1, records, generated.clock);
        EXPECT_TRUE(generated.ring == interpreted.ring) << first_difference(generated.ring, interpreted.ring);
        EXPECT_EQ(generated.state_hash, interpreted.state_hash);
        EXPECT_EQ(generated.pictures, interpreted.pictures);
        EXPECT_GT(generated.view_entries, 0u) << "no fixed IWRAM function ran";
        for (const std::uint32_t pc : generated.ram_misses) EXPECT_EQ(fixed_pcs.count(pc), 0u) << std::hex << pc;
    }
    // cart_ram_swap (the shared first instruction of its two routines) and
    // session_irq_timing (its IWRAM handler) at least.
    EXPECT_GE(checked, 2u);
}

TEST_P(GeneratedCartridge, ViewTablesAreWhatTheMatcherNeeds) {
    const Cart& cart = GetParam();
    if (ram_code_cartridges().count(cart.name)) {
        EXPECT_GT(cart.view_count, 0u);
    }
    EXPECT_EQ(ram_code_view_record_faults(cart.views, cart.view_count), std::vector<std::string>{});
    const std::vector<RamCodeViewEntry> expected = build_ram_code_view_entries(cart.views, cart.view_count);
    ASSERT_EQ(cart.view_entry_count, expected.size());
    for (std::uint32_t i = 0; i < cart.view_entry_count; ++i) {
        EXPECT_EQ(cart.view_entries[i].key, expected[i].key) << "entry " << i;
        EXPECT_EQ(cart.view_entries[i].view, expected[i].view) << "entry " << i;
        EXPECT_EQ(cart.view_entries[i].offset, expected[i].offset) << "entry " << i;
    }
    for (std::uint32_t v = 0; v < cart.view_count; ++v) EXPECT_EQ(cart.views[v].cartridge_function, nullptr);
}

INSTANTIATE_TEST_SUITE_P(EveryCartridge, GeneratedCartridge, ::testing::ValuesIn(kCarts),
                         [](const ::testing::TestParamInfo<Cart>& info) { return std::string(info.param.name); });

}  // namespace
