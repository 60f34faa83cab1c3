// The healed-function registry: keys, healed dispatch and its counters, the
// drain in each publish mode, held heals and the sorted key lists.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/heal.h"
#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/heal/healed_registry.h"

namespace {

int g_fn_a_calls = 0;
int g_fn_b_calls = 0;
void fn_a() { ++g_fn_a_calls; }
void fn_b() { ++g_fn_b_calls; }

// Builds what a successful heal delivers for a function of 0x20 bytes starting at pc, with bit
// zero dropped. It has no module and no resume points, so it can be entered at its start alone
// until a test adds some.
HealProduct product(std::uint32_t pc, bool thumb, HealedHostFunction fn, std::uint32_t crc = 0x1234) {
    return HealProduct{pc & ~1u, static_cast<std::uint8_t>(thumb), crc, (pc & ~1u) + 0x20, nullptr, fn, {}};
}

// A result with the success flag at 1. Key and product come from the same pc and thumb, so the two
// agree.
HealResult success(std::uint32_t pc, bool thumb, HealedHostFunction fn) {
    return HealResult{heal_key(pc, thumb), 1, product(pc, thumb, fn)};
}

// A failed heal carries its key, a flag of 0 and an empty product; the drain needs no more than
// the key to record the failure.
HealResult failure(std::uint32_t pc, bool thumb) { return HealResult{heal_key(pc, thumb), 0, HealProduct{}}; }

// The registry is global state, so each test starts and ends with a reset. The active flag is set
// after the reset because healed_dispatch answers 0 while it is clear, which would make the
// dispatch tests fail for the wrong reason.
class HealedRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        selfheal_registry_reset();
        g_selfheal_active = 1;
        g_selfheal_enabled = 1;
        g_fn_a_calls = g_fn_b_calls = 0;
    }
    void TearDown() override { selfheal_registry_reset(); }
};

TEST(HealKey, DropsBitZeroAndSeparatesTheInstructionSets) {
    struct Case {
        std::uint32_t pc;
        bool thumb;
        std::uint64_t key;
    };
    // The key is the pc without bit zero, shifted left by one, with the Thumb flag in the freed
    // bit: 0x08000100 becomes 0x10000200 for ARM and 0x10000201 for Thumb. The shift of 0xFFFFFFFE
    // needs a 33rd bit, so the key must be computed in 64 bits.
    const Case cases[] = {
        {0x08000100, true, 0x10000201},     {0x08000101, true, 0x10000201}, {0x08000100, false, 0x10000200},
        {0xFFFFFFFF, true, 0x1FFFFFFFDull}, {0x00000002, false, 0x4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(heal_key(c.pc, c.thumb), c.key) << std::hex << c.pc;
        // Bit 1 of the key is the dropped bit zero of the pc, so it stays 0 even for an odd input.
        EXPECT_EQ(heal_key(c.pc, c.thumb) & 2u, 0u);
    }
}

std::vector<std::uint32_t> g_resumed_at;
// Takes the resume pc and clears it, as the dispatch cases below expect of a healed function. A
// value of 0 in the log means an entry at the function's start.
void fn_resuming() {
    g_resumed_at.push_back(g_runtime_resume_pc);
    g_runtime_resume_pc = 0;
}

// A dispatch into a healed function's middle (a return that the call-return
// stack no longer holds) resumes that function at the instruction, as a
// table's mid-function entry would, instead of missing.
TEST_F(HealedRegistryTest, DispatchInsideAHealedFunctionResumesItThere) {
    g_resumed_at.clear();
    HealProduct outer = product(0x08000100, true, fn_resuming);
    // The function spans 0x08000100 up to 0x08000120, so 0x0800011E is still inside and 0x08000130
    // is not, although it is listed.
    outer.resume_points = {0x08000102, 0x08000104, 0x0800011E, 0x08000130};  // the last lies past its end
    const std::uint64_t key = heal_key(0x08000100, true);
    selfheal_publish(key, outer);
    struct Case {
        std::uint32_t pc;
        std::uint32_t thumb;
        int ran;
        std::uint32_t resume;
    };
    // An odd pc resumes at its even address, so 0x08000105 gives 0x08000104. Nothing runs for
    // 0x08000106, which is inside but not a resume point, for the ARM key of a Thumb function, or
    // for the listed point past the end.
    const Case cases[] = {
        {0x08000101, 1, 1, 0},          {0x08000104, 1, 1, 0x08000104}, {0x08000105, 1, 1, 0x08000104},
        {0x0800011E, 1, 1, 0x0800011E}, {0x08000106, 1, 0, 0},          {0x08000104, 0, 0, 0},
        {0x08000130, 1, 0, 0},
    };
    for (const Case& c : cases) {
        g_resumed_at.clear();
        g_runtime_resume_pc = 0;
        EXPECT_EQ(healed_dispatch(c.pc, c.thumb), c.ran) << std::hex << c.pc;
        EXPECT_EQ(g_resumed_at, c.ran ? std::vector<std::uint32_t>{c.resume} : std::vector<std::uint32_t>{})
            << std::hex << c.pc;
        EXPECT_EQ(g_runtime_resume_pc, 0u);
    }
    // One entry at the start and three resumes ran, and resumes count on the outer function's
    // entry just as a normal call does.
    EXPECT_EQ(g_healed_functions.at(key).native_calls, 4u);

    // A function of its own at that pc is entered at its start; once the
    // outer function is gone, nothing resumes inside it.
    selfheal_publish(heal_key(0x08000104, true), product(0x08000104, true, fn_a));
    // The pc is also a resume point of the outer function, but an exact key match goes first, so
    // fn_a runs and not fn_resuming.
    EXPECT_EQ(healed_dispatch(0x08000104, 1), 1);
    EXPECT_EQ(g_fn_a_calls, 1);
    g_healed_functions.erase(key);
    g_resumed_at.clear();
    EXPECT_EQ(healed_dispatch(0x08000102, 1), 0);
    EXPECT_TRUE(g_resumed_at.empty());
}

TEST_F(HealedRegistryTest, DispatchReachesTheEntryOfItsKeyAndCountsEachCall) {
    selfheal_publish(heal_key(0x08000100, true), product(0x08000100, true, fn_a));
    selfheal_publish(heal_key(0x08000100, false), product(0x08000100, false, fn_b));

    EXPECT_EQ(healed_dispatch(0x08000101, 1), 1);
    EXPECT_EQ(healed_dispatch(0x08000100, 7), 1);  // any nonzero thumb is Thumb
    EXPECT_EQ(healed_dispatch(0x08000100, 0), 1);
    EXPECT_EQ(healed_dispatch(0x08000104, 1), 0);
    EXPECT_EQ(g_fn_a_calls, 2);
    EXPECT_EQ(g_fn_b_calls, 1);

    // Starts at a value no query here returns, so the checks show when the query writes the count
    // and when it leaves it alone.
    std::uint64_t calls = 99;
    EXPECT_EQ(selfheal_query_healed(0x08000100, 1, &calls), 1);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(selfheal_query_healed(0x08000100, 0, &calls), 1);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(selfheal_query_healed(0x08000104, 1, &calls), 0);
    EXPECT_EQ(calls, 1u);  // untouched on a miss
    EXPECT_EQ(selfheal_query_healed(0x08000100, 1, nullptr), 1);

    std::uint64_t healed = 0, native = 0;
    // The total of 3 is two Thumb calls and one ARM call; the missed dispatch is not in it. The
    // null pointers are for figures this test does not ask for.
    selfheal_stats(&healed, &native, nullptr, nullptr);
    EXPECT_EQ(healed, 2u);
    EXPECT_EQ(native, 3u);
}

TEST_F(HealedRegistryTest, InactiveRegistryAndNullFunctionsAnswerNo) {
    selfheal_publish(heal_key(0x08000100, true), product(0x08000100, true, fn_a));
    // An entry may exist without a host function. Dispatch treats that as a miss instead of
    // calling through null.
    selfheal_publish(heal_key(0x08000200, true), product(0x08000200, true, nullptr));
    EXPECT_EQ(healed_dispatch(0x08000200, 1), 0);
    EXPECT_EQ(healed_dispatch(0x08000100, 1), 1);

    // Clearing the flag stops dispatch but keeps the entries: the query still finds the function,
    // its count stays at 1 because the refused call is not counted, and the enabled flag is a
    // separate one.
    g_selfheal_active = 0;  // what the shutdown leaves
    EXPECT_EQ(healed_dispatch(0x08000100, 1), 0);
    EXPECT_EQ(g_fn_a_calls, 1);
    std::uint64_t calls = 0, native = 0;
    EXPECT_EQ(selfheal_query_healed(0x08000100, 1, &calls), 1);
    EXPECT_EQ(calls, 1u);
    selfheal_stats(nullptr, &native, nullptr, nullptr);
    EXPECT_EQ(native, 1u);
    EXPECT_EQ(selfheal_enabled(), 1);
    EXPECT_EQ(selfheal_active(), 0);
}

TEST_F(HealedRegistryTest, StatsWriteOnlyThroughTheGivenPointers) {
    selfheal_publish(heal_key(0x08000100, true), product(0x08000100, true, fn_a));
    // The keys are arbitrary numbers, since the statistics report just the sizes of these sets: 3
    // in flight and 2 failed.
    g_heals_in_flight = {1, 2, 3};
    g_failed_heals = {4, 5};
    selfheal_stats(nullptr, nullptr, nullptr, nullptr);
    // 77 marks the slots not yet written, so a write through the wrong output shows up in its
    // neighbours.
    std::uint64_t v[4] = {77, 77, 77, 77};
    selfheal_stats(nullptr, nullptr, &v[2], nullptr);
    EXPECT_EQ(v[0], 77u);
    EXPECT_EQ(v[1], 77u);
    EXPECT_EQ(v[2], 3u);
    EXPECT_EQ(v[3], 77u);
    selfheal_stats(&v[0], &v[1], &v[2], &v[3]);
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(v[1], 0u);
    EXPECT_EQ(v[3], 2u);
}

TEST_F(HealedRegistryTest, DrainAppliesResultsInPostedOrderInEveryMode) {
    struct Case {
        std::uint32_t mode;
        bool dispatchable_after_drain;
    };
    // Mode 1 alone holds results back. Mode 9 stands for an unknown value and publishes at the
    // drain like 0 and 2. The fixture resets once per test, so the loop resets again for each
    // mode.
    for (const Case c : {Case{0, true}, Case{1, false}, Case{2, true}, Case{9, true}}) {
        selfheal_registry_reset();
        g_selfheal_active = 1;
        g_selfheal_publish_mode = c.mode;
        const std::uint64_t ok_key = heal_key(0x08000100, true);
        const std::uint64_t bad_key = heal_key(0x08000300, false);
        // Filled by hand to show that the drain takes a key out of flight whether its heal
        // succeeded, was held or failed.
        g_heals_in_flight = {ok_key, bad_key};
        // Two results for one key: the later one wins.
        selfheal_post_result(success(0x08000100, true, fn_a));
        selfheal_post_result(success(0x08000100, true, fn_b));
        selfheal_post_result(failure(0x08000300, false));
        EXPECT_EQ(g_heal_result_count.load(), 3u);
        selfheal_drain_results();

        EXPECT_EQ(g_heal_result_count.load(), 0u);
        EXPECT_TRUE(g_heal_results.empty());
        EXPECT_TRUE(g_heals_in_flight.empty()) << "mode " << c.mode;
        EXPECT_EQ(g_failed_heals.count(bad_key), 1u) << "mode " << c.mode;
        EXPECT_EQ(selfheal_query_healed(0x08000300, 0, nullptr), 0);
        g_fn_a_calls = g_fn_b_calls = 0;
        EXPECT_EQ(healed_dispatch(0x08000100, 1), c.dispatchable_after_drain ? 1 : 0) << "mode " << c.mode;
        // fn_a was replaced by the later result before the dispatch, so it must not run in either
        // outcome.
        EXPECT_EQ(g_fn_a_calls, 0);
        EXPECT_EQ(g_fn_b_calls, c.dispatchable_after_drain ? 1 : 0);
        // The held heals are kept by key as well: two results for one key leave one entry in mode
        // 1.
        EXPECT_EQ(g_deferred_heals.size(), c.dispatchable_after_drain ? 0u : 1u);
    }
}

TEST_F(HealedRegistryTest, HeldHealsPublishOnRequestOrWhenTheModeLeavesOne) {
    // Goes through the setter, not the variable, because the setter is what publishes held heals
    // when the mode leaves 1.
    selfheal_set_publish_mode(1);
    selfheal_post_result(success(0x08000400, true, fn_a));
    selfheal_post_result(success(0x08000100, false, fn_a));
    selfheal_drain_results();
    EXPECT_EQ(healed_dispatch(0x08000400, 1), 0);
    // Held: neither healed, in flight nor failed.
    EXPECT_TRUE(g_heals_in_flight.empty());
    EXPECT_TRUE(g_failed_heals.empty());
    EXPECT_TRUE(selfheal_healed_keys().empty());

    selfheal_set_publish_mode(1);  // staying in 1 publishes nothing
    EXPECT_EQ(g_deferred_heals.size(), 2u);
    const std::vector<std::uint64_t> published = selfheal_publish_deferred();
    // Posted as 0x08000400 and then 0x08000100, but returned by ascending key: 0x10000200 before
    // 0x10000801.
    EXPECT_EQ(published, (std::vector<std::uint64_t>{heal_key(0x08000100, false), heal_key(0x08000400, true)}));
    EXPECT_TRUE(g_deferred_heals.empty());
    EXPECT_EQ(healed_dispatch(0x08000400, 1), 1);
    EXPECT_TRUE(selfheal_publish_deferred().empty());

    // Leaving mode 1 for 2 publishes what was held first.
    selfheal_post_result(success(0x08000500, true, fn_b));
    selfheal_drain_results();
    EXPECT_EQ(healed_dispatch(0x08000500, 1), 0);
    selfheal_set_publish_mode(2);
    EXPECT_EQ(g_selfheal_publish_mode, 2u);
    EXPECT_EQ(healed_dispatch(0x08000500, 1), 1);
    EXPECT_EQ(g_fn_b_calls, 1);
}

TEST_F(HealedRegistryTest, RepublishingReplacesTheFunctionAndRestartsTheCount) {
    const std::uint64_t key = heal_key(0x08000100, true);
    selfheal_publish(key, product(0x08000100, true, fn_a, 0x11));
    healed_dispatch(0x08000100, 1);
    healed_dispatch(0x08000100, 1);
    HealProduct p = product(0x08000100, true, fn_b, 0x22);
    // A local variable's address serves as a module value that is distinct and not null; the test
    // compares it and never uses what it points to.
    int module_tag = 0;
    p.module = &module_tag;
    selfheal_publish(key, p);
    const HealedFunction& e = g_healed_functions.at(key);
    EXPECT_EQ(e.fn, &fn_b);
    EXPECT_EQ(e.module, &module_tag);
    EXPECT_EQ(e.crc, 0x22u);
    // The two calls of fn_a belonged to the replaced entry, so the new one starts at 0, while the
    // registry's total below keeps both.
    EXPECT_EQ(e.native_calls, 0u);
    std::uint64_t native = 0;
    selfheal_stats(nullptr, &native, nullptr, nullptr);
    EXPECT_EQ(native, 2u);  // the total runs on
}

TEST_F(HealedRegistryTest, KeyListsAreSortedAsUnsignedNumbers) {
    // Compared as signed 32-bit numbers, 0x80000000 and 0xFFFFFFF0 would come before the small
    // addresses; the order must put them last. For one pc the ARM key comes just before the Thumb
    // key, as they differ in bit zero.
    const std::uint32_t pcs[] = {0xFFFFFFF0, 0x08000100, 0x03000000, 0x00000010, 0x80000000};
    for (std::uint32_t pc : pcs) {
        selfheal_publish(heal_key(pc, false), product(pc, false, fn_a));
        selfheal_publish(heal_key(pc, true), product(pc, true, fn_a));
    }
    const std::vector<std::uint64_t> keys = selfheal_healed_keys();
    ASSERT_EQ(keys.size(), 10u);
    // Strictly less, so a repeated key fails as well as a wrong order.
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]);
    EXPECT_EQ(keys.front(), heal_key(0x10, false));
    EXPECT_EQ(keys.back(), heal_key(0xFFFFFFF0, true));
}

TEST_F(HealedRegistryTest, DispatcherRunsAHealedFunctionAfterTheTablesMiss) {
    // With empty tables each lookup misses them and has to fall through to the healed functions.
    runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
    g_cpu = GuestCpuState{};
    g_cpu.cpsr = CPU_MODE_SYSTEM;  // ARM state
    selfheal_publish(heal_key(0x08000100, false), product(0x08000100, false, fn_a));
    // The healed function comes back as the entry to jump to, counted once.
    const GuestDispatchEntry* e = runtime_native_dispatch(0x08000100);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->host_fn, &fn_a);
    EXPECT_EQ(e->guest_pc, 0x08000100u);
    EXPECT_EQ(e->thumb, 0u);
    EXPECT_EQ(e->mid_entry, 0u);
    std::uint64_t calls = 0;
    EXPECT_EQ(selfheal_query_healed(0x08000100, 0, &calls), 1);
    EXPECT_EQ(calls, 1u);
    // The lookup above already counted a call although fn_a has not run: counting happens when the
    // entry is handed out, because the caller is expected to jump to it. runtime_dispatch below
    // does both, so the count reaches 2 and fn_a runs once.
    EXPECT_EQ(g_fn_a_calls, 0);
    runtime_dispatch(0x08000100);
    EXPECT_EQ(g_fn_a_calls, 1);
    EXPECT_EQ(selfheal_query_healed(0x08000100, 0, &calls), 1);
    EXPECT_EQ(calls, 2u);
    // The tables are shared by the whole process, so the generated ones go back in for whatever
    // runs next.
    runtime_use_generated_dispatch_tables();
}

// The dispatch remembers where it found an entry; every way an entry leaves
// the map must make it look again, or a removed or moved entry would run.
TEST_F(HealedRegistryTest, RemovedEntriesNeverRunFromTheDispatchMemory) {
    struct Case {
        const char* what;
        // A plain function pointer is enough, since the lambdas below capture nothing and reach
        // the registry through its globals.
        void (*remove)(std::uint64_t key);
    };
    const Case cases[] = {
        {"erase by key", [](std::uint64_t key) { g_healed_functions.erase(key); }},
        {"erase by iterator", [](std::uint64_t key) { g_healed_functions.erase(g_healed_functions.find(key)); }},
        {"clear", [](std::uint64_t) { g_healed_functions.clear(); }},
        {"assign an empty map", [](std::uint64_t) { g_healed_functions = HealedFunctionMap{}; }},
        {"registry reset",
         [](std::uint64_t) {
             selfheal_registry_reset();
             // Dispatch must answer 0 below because the entry is gone, not because the registry is
             // inactive, so the flag is set again.
             g_selfheal_active = 1;
         }},
    };
    const std::uint32_t pc = 0x08000100;
    const std::uint64_t key = heal_key(pc, true);
    for (const Case& c : cases) {
        g_fn_a_calls = g_fn_b_calls = 0;
        selfheal_publish(key, product(pc, true, fn_a));
        // This first dispatch is what fills the memory; without it the removal would have nothing
        // stale to leave behind.
        ASSERT_EQ(healed_dispatch(pc, 1), 1) << c.what;
        c.remove(key);
        EXPECT_EQ(healed_dispatch(pc, 1), 0) << c.what;
        EXPECT_EQ(healed_dispatch_target(pc, 1), nullptr) << c.what;
        // Published again, perhaps in a new node of the map: that one runs
        // and counts.
        for (std::uint32_t other = 0; other < 64; ++other)
            selfheal_publish(heal_key(0x08100000 + other * 4, false), product(0x08100000 + other * 4, false, fn_a));
        selfheal_publish(key, product(pc, true, fn_b));
        EXPECT_EQ(healed_dispatch(pc, 1), 1) << c.what;
        // The one call dates from before the removal. A second would mean the old function ran
        // from a remembered place.
        EXPECT_EQ(g_fn_a_calls, 1) << c.what;
        EXPECT_EQ(g_fn_b_calls, 1) << c.what;
        std::uint64_t calls = 0;
        EXPECT_EQ(selfheal_query_healed(pc, 1, &calls), 1) << c.what;
        EXPECT_EQ(calls, 1u) << c.what;
        // Drops the 64 filler entries too, so the next case starts from an empty map.
        selfheal_registry_reset();
        g_selfheal_active = 1;
    }
}

// Keys that share a slot of the memory each reach their own entry.
TEST_F(HealedRegistryTest, KeysSharingAMemorySlotKeepTheirOwnFunctions) {
    const std::uint32_t a = 0x08000100;
    // A stride of 0x800 puts the two keys 0x1000 apart, so their low bits agree. Several
    // power-of-two distances make a shared slot likely for different slot counts.
    for (std::uint32_t stride : {0x800u, 0x1000u, 0x2000u, 0x400000u}) {
        selfheal_registry_reset();
        g_selfheal_active = 1;
        g_fn_a_calls = g_fn_b_calls = 0;
        selfheal_publish(heal_key(a, true), product(a, true, fn_a));
        selfheal_publish(heal_key(a + stride, true), product(a + stride, true, fn_b));
        // The calls alternate, so with a shared slot each one meets what the other key left there
        // and has to check the key before using it.
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(healed_dispatch(a, 1), 1);
            EXPECT_EQ(healed_dispatch(a + stride, 1), 1);
            EXPECT_EQ(healed_dispatch(a, 0), 0);  // the ARM key of the same address has no entry
        }
        EXPECT_EQ(g_fn_a_calls, 3) << std::hex << stride;
        EXPECT_EQ(g_fn_b_calls, 3) << std::hex << stride;
    }
}

// A direct transfer between healed functions remembers where the tables
// hold nothing. Whatever tables or views come next, it must give way to
// every pc they answer for, and only to those: the remembered absence
// belongs to one pc and one instruction set.
void stub_entry() {}
// A matcher that claims one pc in Thumb state and reports stub_entry for it. It leaves out
// untouched when it declines.
bool claims_heal_pc(std::uint32_t pc, std::uint32_t thumb, RuntimeRamCodeMatch* out) {
    if (pc != 0x08000100u || thumb != 1) return false;
    *out = RuntimeRamCodeMatch{stub_entry, stub_entry, 0x08000100u, 0};
    return true;
}

TEST_F(HealedRegistryTest, DirectTransfersGiveWayToWhatTheTablesAndViewsHoldNow) {
    constexpr std::uint32_t kPc = 0x08000100;
    // The two tables differ in the instruction set alone, so they show whether a remembered
    // absence is kept apart for ARM and Thumb.
    const GuestDispatchEntry thumb_here[] = {{kPc, 1, 0, 0, stub_entry}};
    const GuestDispatchEntry arm_here[] = {{kPc, 0, 0, 0, stub_entry}};
    // 0x800 bytes on, the same slot of the remembered absences.
    const GuestDispatchEntry thumb_same_slot[] = {{kPc + 0x800, 1, 0, 0, stub_entry}};
    struct Case {
        const char* what;
        const GuestDispatchEntry* table;
        std::uint32_t count;
        bool view;  // a matcher claiming kPc outside the regions it names
        bool healed;
    };
    const Case cases[] = {
        {"no table", nullptr, 0, false, true},
        {"the Thumb entry", thumb_here, 1, false, false},
        {"an ARM entry only", arm_here, 1, false, true},
        {"another pc of the slot", thumb_same_slot, 1, false, true},
        {"a view", nullptr, 0, true, false},
    };
    g_cpu = GuestCpuState{};
    // The Thumb bit matches the healed entry's key; in ARM state the direct lookup would be for a
    // different function.
    g_cpu.cpsr = CPU_MODE_SYSTEM | CPSR_T_BIT;
    selfheal_publish(heal_key(kPc, true), product(kPc, true, fn_a));
    for (const Case& c : cases) {
        // First with no table, so the absence of kPc is remembered.
        runtime_set_dispatch_tables(nullptr, 0, nullptr, 0);
        ASSERT_EQ(healed_direct_target(kPc | 1u), &fn_a) << c.what;
        // The healed function does not count as native code here: this query answers for tables
        // and views, which are still empty.
        ASSERT_EQ(runtime_pc_has_native_code(kPc, 1), 0) << c.what;
        // A view comes while the absence is still remembered.
        if (c.view) g_runtime_ram_code_views = {1, claims_heal_pc, 1u << 2};
        else runtime_set_dispatch_tables(c.table, c.count, nullptr, 0);
        // The first round may itself remember something, so the second checks that the answer
        // stays the same.
        for (int round = 0; round < 2; ++round)
            EXPECT_EQ(healed_direct_target(kPc | 1u), c.healed ? &fn_a : nullptr) << c.what << " round " << round;
        EXPECT_EQ(runtime_pc_has_native_code(kPc, 1), c.healed ? 0 : 1) << c.what;
        if (c.table == thumb_same_slot) {
            // 0x08000900 shares the slot with kPc, whose absence is remembered, yet its own table
            // entry must still be found.
            EXPECT_EQ(runtime_pc_has_native_code(kPc + 0x800, 1), 1);
        }
        // A view left in place would claim kPc in a later case, where the first lookup expects the
        // healed function.
        g_runtime_ram_code_views = {};
    }
    runtime_use_generated_dispatch_tables();
}

}  // namespace
