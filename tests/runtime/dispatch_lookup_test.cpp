// The dispatcher against a small table of test host functions.
#include <stdexcept>
#include <vector>

#include "dispatch_test_support.h"
#include "runtime/heal/healed_registry.h"

namespace {

// Dispatches guest pcs against small hand-written tables and checks where each one ends up: in a
// host function, in the miss bridge, or nowhere. The fixture installs kGame, kBios and
// bridge_probe before a test. Host functions append to g_calls and the probe to g_bridged, so the
// two vectors together show the route taken. The cpu, tables and hooks are shared globals, so the
// fixture resets them on both sides of a test. Later tests install hooks to see which of them
// answer ahead of the tables, and the last one follows the generation counter.
struct Call {
    int fn;
    std::uint32_t resume_pc;
    std::uint32_t r15;
};
std::vector<Call> g_calls;

// A generated function's entry: it sees the resume pc and clears it.
template <int N>
void host() {
    // The resume pc must be copied before the next statement zeroes it. Clearing it also keeps a
    // mid entry's value from showing up in a later call's record.
    g_calls.push_back({N, g_runtime_resume_pc, g_cpu.R[15]});
    g_runtime_resume_pc = 0;
}

// Sorted by pc, then ARM before Thumb, then a function's own entry before mid entries. Lookups
// depend on this order: where two entries share pc and state, as at 0x08000200 and 0x08000300, the
// first one listed is the expected answer.
constexpr GuestDispatchEntry kGame[] = {
    {0x03000000, 0, 0, 0, host<40>}, {0x08000100, 0, 0, 0, host<10>},  // ARM before Thumb at one pc
    {0x08000100, 1, 0, 0, host<11>}, {0x08000104, 0, 1, 0, host<10>},  // inside host<10>
    {0x08000200, 0, 0, 0, host<20>},                                   // own entry before another function's mid entry
    {0x08000200, 0, 1, 0, host<21>}, {0x08000300, 1, 1, 0, host<30>},  // only mid entries
    {0x08000300, 1, 1, 0, host<31>},
};
constexpr GuestDispatchEntry kBios[] = {
    {0x00000008, 0, 0, 0, host<1>},
    {0x00000018, 0, 0, 0, host<2>},
    {0x00003FFE, 1, 0, 0, host<3>},
};

struct BridgeCall {
    std::uint32_t pc, thumb, stop, cpsr;
    std::uint64_t limit;
};
std::vector<BridgeCall> g_bridged;
// Stands in for interpretation: it runs no guest code and only notes its arguments, so an entry in
// g_bridged means that no native function took the pc.
int bridge_probe(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop, std::uint64_t limit) {
    g_bridged.push_back({pc, thumb, stop, g_cpu.cpsr, limit});
    return 1;
}

class DispatchTest : public ::testing::Test {
protected:
    // The reset comes first so that it cannot undo the tables and the bridge installed after it.
    void SetUp() override {
        core_test::reset_core_state();
        runtime_set_dispatch_tables(kGame, std::size(kGame), kBios, std::size(kBios));
        g_runtime_miss_bridge = bridge_probe;
        g_calls.clear();
        g_bridged.clear();
    }
    void TearDown() override { core_test::reset_core_state(); }

    // runtime_dispatch takes only a pc, so the state half of a lookup comes from this cpsr bit.
    // Tests set it before they dispatch.
    static void thumb(bool on) {
        if (on) g_cpu.cpsr |= CPSR_T_BIT;
        else g_cpu.cpsr &= ~CPSR_T_BIT;
    }
};

struct LookupCase {
    std::uint32_t pc;
    std::uint32_t thumb;
    int fn;  // 0: no entry
    std::uint32_t resume_pc;
};

// For example, 0x08000104 in ARM state lies inside host<10>, which must see that pc as its resume
// pc, while the same pc in Thumb state has no entry and goes to the bridge. An own entry, such as
// 0x08000200, starts with a resume pc of 0.
TEST_F(DispatchTest, DispatchFindsTheEntryForPcAndStateWithItsResumePc) {
    const LookupCase cases[] = {
        {0x08000100, 0, 10, 0}, {0x08000100, 1, 11, 0}, {0x08000104, 0, 10, 0x08000104},
        {0x08000104, 1, 0, 0},  {0x08000200, 0, 20, 0}, {0x08000300, 1, 30, 0x08000300},
        {0x08000300, 0, 0, 0},  {0x03000000, 0, 40, 0}, {0x00000008, 0, 1, 0},
        {0x00000018, 0, 2, 0},  {0x00003FFE, 1, 3, 0},  {0x00004000, 0, 0, 0},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pc << " thumb " << c.thumb);
        g_calls.clear();
        g_bridged.clear();
        thumb(c.thumb != 0);
        g_cpu.R[15] = c.pc;
        runtime_dispatch(c.pc);
        if (c.fn == 0) {
            EXPECT_TRUE(g_calls.empty());
            ASSERT_EQ(g_bridged.size(), 1u);
            EXPECT_EQ(g_bridged[0].pc, c.pc);
            EXPECT_EQ(g_bridged[0].thumb, c.thumb);
        } else {
            ASSERT_EQ(g_calls.size(), 1u);
            EXPECT_EQ(g_calls[0].fn, c.fn);
            EXPECT_EQ(g_calls[0].resume_pc, c.resume_pc);
            EXPECT_TRUE(g_bridged.empty());
        }
        // The query must agree with the dispatch just made, mid entries included, and answer
        // exactly 1 or 0.
        EXPECT_EQ(runtime_pc_has_native_code(c.pc, c.thumb), c.fn != 0 ? 1 : 0);
    }
}

// A pc once found absent is remembered as absent only while the same tables
// are active: new tables answer for themselves, and an absent pc does not
// hide another address (or the other state) that its memory slot shares.
TEST_F(DispatchTest, AnAbsentPcIsForgottenWhenTheTablesChange) {
    // This array is local to the test, so putting kGame back at the end also keeps the active
    // table from outliving its storage.
    constexpr GuestDispatchEntry kOther[] = {
        {0x08000100, 0, 0, 0, host<50>}, {0x08000800, 0, 0, 0, host<51>},  // 0x800 bytes on: the slot of 0x08000000
    };
    struct Ask {
        std::uint32_t pc, thumb;
        int before, after;  // answers with kGame, then with kOther
    };
    // 0x08000800 is absent from kGame but present in kOther, so a remembered absence would give a
    // wrong 0 after the switch. 0x08000104 goes the other way, and 0x08000100 in Thumb state is
    // lost although its ARM twin stays.
    const Ask asks[] = {
        {0x08000800, 0, 0, 1}, {0x08000000, 0, 0, 0}, {0x08000100, 1, 1, 0},
        {0x08000100, 0, 1, 1}, {0x08000104, 0, 1, 0},
    };
    for (int round = 0; round < 2; ++round) {  // the second round asks the remembered answers
        for (const Ask& a : asks) EXPECT_EQ(runtime_pc_has_native_code(a.pc, a.thumb), a.before) << std::hex << a.pc;
    }
    runtime_set_dispatch_tables(kOther, std::size(kOther), kBios, std::size(kBios));
    for (int round = 0; round < 2; ++round) {
        for (const Ask& a : asks) EXPECT_EQ(runtime_pc_has_native_code(a.pc, a.thumb), a.after) << std::hex << a.pc;
    }
    // Switching back checks that absences learned under kOther, such as 0x08000104, are dropped as
    // well.
    runtime_set_dispatch_tables(kGame, std::size(kGame), kBios, std::size(kBios));
    for (const Ask& a : asks) EXPECT_EQ(runtime_pc_has_native_code(a.pc, a.thumb), a.before) << std::hex << a.pc;
}

// Target 0x08000101 is looked up as 0x08000100 in the current ARM state, so host<10> runs and not
// the Thumb entry host<11>.
TEST_F(DispatchTest, BitZeroOfTheTargetDoesNotChooseTheState) {
    thumb(false);
    runtime_dispatch(0x08000101);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].fn, 10);
    EXPECT_EQ(g_cpu.cpsr & CPSR_T_BIT, 0u);
}

// The same two addresses differ only in bit 0, which here writes the T bit before the lookup:
// 0x08000101 reaches host<11> and 0x08000100 then returns to ARM and host<10>.
TEST_F(DispatchTest, ExchangeSetsTheStateFromBitZeroFirst) {
    runtime_dispatch_with_exchange(0x08000101);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].fn, 11);
    EXPECT_NE(g_cpu.cpsr & CPSR_T_BIT, 0u);
    runtime_dispatch_with_exchange(0x08000100);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[1].fn, 10);
    EXPECT_EQ(g_cpu.cpsr & CPSR_T_BIT, 0u);
}

TEST_F(DispatchTest, ThreadLocalVariantsTakeTheStoredTarget) {
    g_runtime_tls_target = 0x08000101;
    runtime_dispatch_with_exchange_tls();
    g_runtime_tls_target = 0x08000200;
    // The exchange above left the T bit set, and 0x08000200 has only ARM entries, so without this
    // the second dispatch would miss.
    thumb(false);
    runtime_dispatch_tls();
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].fn, 11);
    EXPECT_EQ(g_calls[1].fn, 20);
}

TEST_F(DispatchTest, DispatchAndExchangeAreTracedWhenTracingIsOn) {
    runtime_trace_init();
    g_runtime_trace_enabled = 1;
    runtime_dispatch_with_exchange(0x08000101);
    // Room for four entries, so a count of two shows that the exchange and its dispatch each leave
    // one entry and nothing else does. In both, pc has bit 0 removed and addr keeps the raw
    // target.
    RuntimeTraceEntry e[4];
    ASSERT_EQ(runtime_trace_copy_recent(e, 4), 2u);
    EXPECT_EQ(e[0].kind, RUNTIME_TRACE_EXCHANGE);
    EXPECT_EQ(e[0].pc, 0x08000100u);
    EXPECT_EQ(e[0].addr, 0x08000101u);
    EXPECT_EQ(e[1].kind, RUNTIME_TRACE_DISPATCH);
    EXPECT_EQ(e[1].pc, 0x08000100u);
    EXPECT_EQ(e[1].addr, 0x08000101u);
}

TEST_F(DispatchTest, CacheAnswersRepeatedLookupsAndKnowsItsTable) {
    const GuestDispatchEntry* e = runtime_lookup_dispatch_table(kGame, std::size(kGame), 0x08000200, 0);
    ASSERT_EQ(e, &kGame[4]);
    // With the search range empty only the cache can answer.
    EXPECT_EQ(runtime_lookup_dispatch_table(kGame, 0, 0x08000200, 0), &kGame[4]);
    // The state is part of what the cache compares: the ARM entry held for this pc must not answer
    // a Thumb lookup.
    EXPECT_EQ(runtime_lookup_dispatch_table(kGame, 0, 0x08000200, 1), nullptr);
    // Same pc, same slot, other table: never the game table's entry.
    constexpr GuestDispatchEntry other[] = {{0x08000200, 0, 0, 0, host<99>}};
    EXPECT_EQ(runtime_lookup_dispatch_table(kBios, std::size(kBios), 0x08000200, 0), nullptr);
    EXPECT_EQ(runtime_lookup_dispatch_table(other, std::size(other), 0x08000200, 0), &other[0]);
    // The lookup in the other table has taken over the slot, so kGame's entry is gone, and what
    // replaced it may not be returned for kGame.
    EXPECT_EQ(runtime_lookup_dispatch_table(kGame, 0, 0x08000200, 0), nullptr);
    // A miss leaves the cache as it was.
    EXPECT_EQ(runtime_lookup_dispatch_table(other, std::size(other), 0x08000204, 0), nullptr);
    EXPECT_EQ(runtime_lookup_dispatch_table(other, 0, 0x08000200, 0), &other[0]);
}

// Entries are pushed in the order a table needs, ARM before Thumb at each pc, with a Thumb entry
// at every third pc. That makes 5000 ARM and 1667 Thumb entries.
TEST_F(DispatchTest, BinarySearchOverALargeTableFindsEveryEntry) {
    std::vector<GuestDispatchEntry> big;
    for (std::uint32_t i = 0; i < 5000; ++i) {
        big.push_back({0x08000000 + 4 * i, 0, 0, 0, host<1>});
        if (i % 3 == 0) big.push_back({0x08000000 + 4 * i, 1, 0, 0, host<2>});
    }
    runtime_dispatch_cache_clear();
    for (std::uint32_t i = 0; i < 5000; ++i) {
        const std::uint32_t pc = 0x08000000 + 4 * i;
        const GuestDispatchEntry* a = runtime_lookup_dispatch_table(big.data(), big.size(), pc, 0);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->guest_pc, pc);
        EXPECT_EQ(a->thumb, 0);
        const GuestDispatchEntry* t = runtime_lookup_dispatch_table(big.data(), big.size(), pc, 1);
        EXPECT_EQ(t != nullptr, i % 3 == 0);
        // pc + 2 falls between two entries, so a search that settled for the nearest neighbour
        // would fail here.
        EXPECT_EQ(runtime_lookup_dispatch_table(big.data(), big.size(), pc + 2, 0), nullptr);
    }
    // Cached answers point into the vector's storage, so they are dropped before it is freed.
    runtime_dispatch_cache_clear();
}

// runtime_yield keeps the R15 of that moment, 0x08000300. While the yield is pending, both
// dispatch forms run nothing and put that value back over the later 0x08000100, and a native
// lookup returns null.
TEST_F(DispatchTest, PendingYieldOnlyRestoresR15) {
    runtime_set_cooperative_yield(true);
    g_cpu.R[15] = 0x08000300;
    runtime_yield();
    g_cpu.R[15] = 0x08000100;
    runtime_dispatch(0x08000100);
    runtime_dispatch_with_exchange(0x08000101);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(g_bridged.empty());
    EXPECT_EQ(g_cpu.R[15], 0x08000300u);
    EXPECT_EQ(runtime_native_dispatch(0x08000200), nullptr);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> g_watched;
void watch_probe(std::uint32_t pc, std::uint32_t t) { g_watched.emplace_back(pc, t); }

TEST_F(DispatchTest, WatchedPcIsReportedThenDispatched) {
    g_watched.clear();
    // The leading 2 is the count of pcs in use. Dispatching 0x08000201 matches the first pc once
    // bit 0 is dropped, while the second, 0x08000101, does not match the ARM dispatch to
    // 0x08000100.
    g_runtime_dispatch_watch_pcs = {2, {0x08000200, 0x08000101, 0x08000100, 0}};
    g_runtime_dispatch_watch_hook = watch_probe;
    runtime_dispatch(0x08000201);
    runtime_dispatch(0x08000100);  // third pc: beyond the count
    ASSERT_EQ(g_watched.size(), 1u);
    EXPECT_EQ(g_watched[0], std::make_pair(0x08000200u, 0u));
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].fn, 20);
}

// Selects by the top address byte, so it covers 0x03000000, which kGame lists, as well as
// 0x03000010, which it does not.
int force_iwram(std::uint32_t pc, std::uint32_t) { return (pc >> 24) == 3; }

// The predicate outranks the tables: 0x03000000 has host<40> in kGame yet goes to the bridge, with
// stop and limit both 0. Such a pc is not a miss and must not be recorded as one.
TEST_F(DispatchTest, ForcedPcsGoToTheBridgeWithTheDefaultStop) {
    g_runtime_force_interp_predicate = force_iwram;
    runtime_dispatch(0x03000000);
    runtime_dispatch(0x08000100);
    ASSERT_EQ(g_bridged.size(), 1u);
    EXPECT_EQ(g_bridged[0].pc, 0x03000000u);
    EXPECT_EQ(g_bridged[0].stop, 0u);
    EXPECT_EQ(g_bridged[0].limit, 0u);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].fn, 10);
    EXPECT_TRUE(g_runtime_dispatch_misses.empty());
}

TEST_F(DispatchTest, MissGoesToTheBridgeAndIsRecordedWithItsState) {
    thumb(true);
    runtime_dispatch(0x08000501);
    ASSERT_EQ(g_bridged.size(), 1u);
    EXPECT_EQ(g_bridged[0].pc, 0x08000500u);
    EXPECT_EQ(g_bridged[0].thumb, 1u);
    // This must hold before the lines below index the map, since indexing an absent key would
    // insert a blank record. The key is the pc without bit 0.
    ASSERT_EQ(g_runtime_dispatch_misses.count(0x08000500), 1u);
    EXPECT_EQ(g_runtime_dispatch_misses[0x08000500].count, 1u);
    EXPECT_EQ(g_runtime_dispatch_misses[0x08000500].thumb, 1);
}

// A RAM-code view matcher that recognises one view of 16 bytes at 0x02000100.
void ram_fn() { g_calls.push_back({50, g_runtime_resume_pc, g_runtime_native_ram_base}); }
// Both view functions store the native RAM base in the field where host() stores R15, so r15 means
// that base in the view test. Neither clears the resume pc.
void cart_fn() { g_calls.push_back({51, g_runtime_resume_pc, g_runtime_native_ram_base}); }
// Also accepts 16 bytes at 0x08000600 for the cartridge side. The match carries the view's base
// and the offset into it, so 0x02000108 gives base 0x02000100 and offset 8. The output is written
// only on a match.
bool view_match(std::uint32_t pc, std::uint32_t, RuntimeRamCodeMatch* out) {
    const std::uint32_t base = pc >= 0x08000000 ? 0x08000600u : 0x02000100u;
    if (pc < base || pc >= base + 16) return false;
    *out = {ram_fn, cart_fn, base, pc - base};
    return true;
}
std::uint8_t g_fake_ram[64];
// Maps top bytes 2 and 3 to one small buffer, whatever the offset, and leaves other addresses
// unmapped.
const std::uint8_t* map_ram(std::uint32_t address, std::uint32_t) {
    return (address >> 24) == 2 || (address >> 24) == 3 ? g_fake_ram : nullptr;
}

// The resume pc is the offset into the view on a fixed base, not the guest pc: 0x02000108 gives
// 0x03000008 for ram_fn, and 0x08000608 gives 0x08000008 for cart_fn. Offset 0 is a plain start
// and gives 0.
TEST_F(DispatchTest, RamCodeViewHitSetsBaseAndResumeOffset) {
    g_runtime_ram_code_views = {1, view_match};
    runtime_dispatch(0x02000100);
    runtime_dispatch(0x02000108);
    runtime_dispatch(0x08000608);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].fn, 50);
    EXPECT_EQ(g_calls[0].resume_pc, 0u);
    EXPECT_EQ(g_calls[0].r15, 0x02000100u);
    EXPECT_EQ(g_calls[1].resume_pc, 0x03000008u);
    EXPECT_EQ(g_calls[2].fn, 51);
    EXPECT_EQ(g_calls[2].resume_pc, 0x08000008u);
    EXPECT_EQ(g_runtime_dispatch_result.mid_entry, 1);
    EXPECT_EQ(runtime_pc_has_native_code(0x02000104, 0), 1);
}

// view_match rejects 0x03000000, and a rejected RAM pc goes to the bridge without trying the
// table, because RAM contents may no longer be what the entry was made from.
TEST_F(DispatchTest, ChangeableCodeSkipsTheTablesWhenViewsAreRegistered) {
    g_runtime_ram_code_views = {1, view_match};
    g_runtime_guest_memory_view = map_ram;
    runtime_dispatch(0x03000000);  // listed in the game table, but in RAM
    EXPECT_TRUE(g_calls.empty());
    ASSERT_EQ(g_bridged.size(), 1u);
    EXPECT_EQ(g_bridged[0].pc, 0x03000000u);
    EXPECT_EQ(runtime_pc_has_native_code(0x03000000, 0), 0);
    // Without registered views the table still serves it.
    g_runtime_ram_code_views = {};
    runtime_dispatch(0x03000000);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].fn, 40);
}

// Starts as neither 0 nor 1, so reading 0 later shows that the hook really ran and saw the flag
// cleared.
std::uint8_t g_cooperative_seen = 0xFF;
int heal_declines(std::uint32_t, std::uint32_t) {
    g_cooperative_seen = g_runtime_yield_cooperative;
    return 0;
}
int heal_runs(std::uint32_t, std::uint32_t) { return 1; }
int heal_throws(std::uint32_t, std::uint32_t) { throw std::runtime_error("heal"); }

// The flag must be back at 1 after the hook, whether it returns or throws. A nonzero return means
// the hook handled the pc, so the table function does not run and the call count stays at 1.
TEST_F(DispatchTest, RamHealHookRunsWithTheCooperativeFlagCleared) {
    runtime_set_cooperative_yield(true);
    g_runtime_ram_heal_hook = heal_declines;
    runtime_dispatch(0x03000000);
    EXPECT_EQ(g_cooperative_seen, 0);
    EXPECT_EQ(g_runtime_yield_cooperative, 1);
    ASSERT_EQ(g_calls.size(), 1u);  // declined: the table serves it

    g_runtime_ram_heal_hook = heal_runs;
    runtime_dispatch(0x03000000);
    EXPECT_EQ(g_calls.size(), 1u);
    runtime_dispatch(0x08000100);  // not RAM: the hook is not asked
    EXPECT_EQ(g_calls.size(), 2u);

    g_runtime_ram_heal_hook = heal_throws;
    EXPECT_THROW(runtime_dispatch(0x03000000), std::runtime_error);
    EXPECT_EQ(g_runtime_yield_cooperative, 1);
}

// A nonzero answer ends the dispatch before the tables are used, and 0 lets it go on.
int context_refuses(std::uint32_t pc, std::uint32_t) { return pc == 0x08000100; }

// With a yield context installed the bridge is no way out: a missing entry and a forced pc both
// throw std::logic_error, each with its own text, and the missing pc is not recorded as a miss.
TEST_F(DispatchTest, YieldContextHooksAndErrors) {
    RuntimeExecutionContext ctx;
    ctx.dispatch_hook = context_refuses;
    runtime_install_yield_context(&ctx);
    runtime_dispatch(0x08000100);
    EXPECT_TRUE(g_calls.empty());
    runtime_dispatch(0x08000200);
    EXPECT_EQ(g_calls.size(), 1u);

    thumb(true);
    try {
        runtime_dispatch(0x08000704);
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "multiplayer native dispatch entry is missing: 08000704 (Thumb)");
    }
    EXPECT_TRUE(g_runtime_dispatch_misses.empty());

    g_runtime_force_interp_predicate = force_iwram;
    try {
        runtime_dispatch(0x03000010);
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "multiplayer requires native dispatch coverage");
    }
    EXPECT_TRUE(g_bridged.empty());
}

// SetUp had installed kGame and kBios, so both queried pcs would answer 1 if either table were
// left in place.
TEST_F(DispatchTest, GeneratedTablesAreEmptyWithoutGeneratedCode) {
    runtime_use_generated_dispatch_tables();
    EXPECT_EQ(g_guest_dispatch_count, 0u);
    EXPECT_EQ(g_bios_dispatch_count, 0u);
    EXPECT_EQ(runtime_pc_has_native_code(0x08000100, 0), 0);
    EXPECT_EQ(runtime_pc_has_native_code(0x00000008, 0), 0);
}

}  // namespace

namespace {

void no_watch(std::uint32_t, std::uint32_t) {}

}  // namespace

// Answers kept outside the dispatcher hold while its generation stands:
// every change that can alter an answer moves it, and a look at the hooks
// that finds them as they were does not.
TEST_F(DispatchTest, GenerationMovesWheneverAnAnswerMayChange) {
    struct Change {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture and work on globals alone.
        void (*apply)();
        bool moves;
    };
    // The order matters, as each step starts from the state the one before left: the erase needs
    // the published heal, and removing the watch needs the watch.
    const Change changes[] = {
        {"hooks looked at again unchanged", [] { runtime_dispatch_note_hooks(); }, false},
        {"other tables", [] { runtime_set_dispatch_tables(kGame, 2, kBios, std::size(kBios)); }, true},
        {"the generated tables", [] { runtime_use_generated_dispatch_tables(); }, true},
        {"a heal lands",
         [] {
             // Publishing and erasing must move the generation by themselves, as neither step
             // calls runtime_dispatch_note_hooks. The watch and healing switches are plain
             // variables and need that call to be noticed.
             selfheal_publish(heal_key(0x08000400, true), HealProduct{0x08000400, 1});
         },
         true},
        {"a healed entry leaves", [] { g_healed_functions.erase(heal_key(0x08000400, true)); }, true},
        {"a watched pc",
         [] {
             g_runtime_dispatch_watch_pcs.count = 1;
             g_runtime_dispatch_watch_hook = no_watch;
             runtime_dispatch_note_hooks();
         },
         true},
        {"the watch gone",
         [] {
             // Only the count is cleared and the hook stays set, so the count alone must register
             // as a change.
             g_runtime_dispatch_watch_pcs.count = 0;
             runtime_dispatch_note_hooks();
         },
         true},
        {"healing switched on",
         [] {
             g_selfheal_active = 1;
             runtime_dispatch_note_hooks();
         },
         true},
        {"hooks looked at again after", [] { runtime_dispatch_note_hooks(); }, false},
    };
    // Takes the present hooks as the baseline, so that the first step really finds them unchanged.
    runtime_dispatch_note_hooks();
    for (const Change& c : changes) {
        const std::uint64_t before = g_runtime_dispatch_generation;
        c.apply();
        // Compares for any difference rather than a step of one, so a single change may move the
        // generation more than once.
        EXPECT_EQ(g_runtime_dispatch_generation != before, c.moves) << c.what;
    }
    selfheal_registry_reset();
}
