// Native sets applied as replay playback applies them: functions outside
// the set parked and brought back without a compile, the rest healed at
// once on the guest thread from the image a heal request would use (work
// RAM whatever the RAM switch says), the failure list and its text, and
// the bound on the compiles that any number of sets can cause.
#include "selfheal/native_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "heal_fixture.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/heal.h"
#include "runtime/memory/memory.h"
#include "runtime/reset/process_state.h"
#include "test_overlay.h"

namespace {

using heal_test::kBoundStep;
using heal_test::kBoundThumb;
using heal_test::tcc_present;

class NativeSetTest : public heal_test::HealFixture {
protected:
    void SetUp() override {
        HealFixture::SetUp();
        selfheal::native_set_reset();
        g_emit = EmitterSetup{};
    }
    void TearDown() override {
        HealFixture::TearDown();
        selfheal::native_set_reset();
        g_emit = EmitterSetup{};
    }
    // With the stand-in emitter: tiny overlays, quick to compile.
    static bool batch(const std::vector<std::uint64_t>& keys, std::string* error, std::size_t limit = 4096,
                      std::int64_t time_limit_ns = selfheal::kNativeSetCompileTimeLimitNs) {
        selfheal::NativeSetOptions options;
        options.emit = emit_test_overlay;
        options.compile_limit = limit;
        options.compile_time_limit_ns = time_limit_ns;
        return selfheal::heal_batch_with(keys, error, options);
    }
};

TEST_F(NativeSetTest, RomFunctionsAreHealedOnceAndParkedWithTheirCallCounts) {
    if (!tcc_present()) GTEST_SKIP() << "tcc is not installed";
    init();
    const std::uint64_t a = heal_key(kBoundThumb, true), b = heal_key(kBoundStep, true);
    const std::uint64_t compile_ns = selfheal_guest_compile_ns();
    std::string error = "untouched";
    ASSERT_TRUE(selfheal_heal_batch({a, b}, &error)) << error;
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(selfheal::native_set_compiles(), 2u);
    EXPECT_GT(selfheal_guest_compile_ns(), compile_ns);  // compiled on this thread
    ASSERT_EQ(g_healed_functions.count(a), 1u);
    ASSERT_NE(g_healed_functions[a].fn, nullptr);
    EXPECT_EQ(g_healed_functions[a].pc, kBoundThumb);
    EXPECT_GT(g_healed_functions[a].end, kBoundThumb);
    g_healed_functions[a].native_calls = 7;
    const HealedHostFunction fn_a = g_healed_functions[a].fn;

    // The same set again compiles nothing.
    ASSERT_TRUE(selfheal_heal_batch({a, b}, nullptr));
    EXPECT_EQ(selfheal::native_set_compiles(), 2u);
    EXPECT_EQ(g_healed_functions[a].native_calls, 7u);

    // A set without A parks it; a later set with A brings it back as it was.
    ASSERT_TRUE(selfheal_heal_batch({b}, nullptr));
    EXPECT_EQ(selfheal_healed_keys(), std::vector<std::uint64_t>{b});
    EXPECT_EQ(g_parked_heals.count(a), 1u);
    EXPECT_EQ(selfheal_query_healed(kBoundThumb, 1, nullptr), 0);
    ASSERT_TRUE(selfheal_heal_batch({b, a}, nullptr));
    EXPECT_EQ(selfheal::native_set_compiles(), 2u);
    EXPECT_EQ(g_parked_heals.count(a), 0u);
    EXPECT_EQ(g_healed_functions[a].native_calls, 7u);
    EXPECT_EQ(g_healed_functions[a].fn, fn_a);

    // The empty set parks everything.
    ASSERT_TRUE(selfheal_heal_batch({}, nullptr));
    EXPECT_TRUE(g_healed_functions.empty());
    EXPECT_EQ(g_parked_heals.size(), 2u);

    // After the stop, parked functions still come back; new ones fail.
    selfheal_shutdown();
    ASSERT_TRUE(selfheal_heal_batch({a}, nullptr));
    EXPECT_EQ(g_healed_functions.count(a), 1u);
    EXPECT_FALSE(selfheal_heal_batch({a, heal_key(0x08000200u, true)}, &error));
    EXPECT_EQ(error, "cannot make native here: 0x08000200(thumb) (self-heal recompile is disabled)");
    EXPECT_EQ(selfheal::native_set_compiles(), 2u);
}

TEST_F(NativeSetTest, KeysThatCannotBecomeNativeAreListedInOrder) {
    struct Case {
        const char* name;
        std::vector<std::uint64_t> keys;
        bool active;
        const char* error;
    };
    const std::uint64_t canonical = heal_key(kBoundThumb, true);
    const Case cases[] = {
        {"cartridge mirrors, ARM then Thumb",
         {heal_key(0x0A000100u, false), heal_key(0x0C000202u, true)},
         true,
         "cannot make native here: 0x0A000100(arm) 0x0C000202(thumb)"},
        {"past the ROM, BIOS without a copy, I/O",
         {heal_key(0x09000000u, true), heal_key(0x00000100u, false), heal_key(0x04000000u, false)},
         true,
         "cannot make native here: 0x09000000(thumb) 0x00000100(arm) 0x04000000(arm)"},
        // Keys the recorder cannot write: bit 1 set, bits above the PC.
        {"bit 1 of the key set", {canonical | 2u}, true, "cannot make native here: 0x0800011D(thumb)"},
        {"bits above the PC", {canonical | (1ull << 40)}, true, "cannot make native here: 0x0800011C(thumb)"},
        {"healing off",
         {heal_key(0x0A000100u, false), canonical},
         false,
         "cannot make native here: 0x0A000100(arm) 0x0800011C(thumb) (self-heal recompile is disabled)"},
    };
    g_selfheal_bios_copy.clear();
    for (const Case& c : cases) {
        g_selfheal_active = c.active ? 1 : 0;
        std::string error;
        EXPECT_FALSE(batch(c.keys, &error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_TRUE(g_healed_functions.empty()) << c.name;
        EXPECT_FALSE(batch(c.keys, nullptr)) << c.name;  // no text wanted
    }
    // None of them came near the compiler.
    EXPECT_EQ(selfheal::native_set_compiles(), 0u);
}

TEST_F(NativeSetTest, AnyNumberOfSetsCompilesAtMostTheBound) {
    if (!tcc_present()) GTEST_SKIP() << "tcc is not installed";
    init();
    const std::uint64_t k1 = heal_key(0x08000200u, true), k2 = heal_key(0x08000300u, true),
                        k3 = heal_key(0x08000400u, true);
    std::string error;
    EXPECT_FALSE(batch({k1, k2, k3}, &error, 2));
    EXPECT_EQ(error, "cannot make native here: 0x08000400(thumb)");
    EXPECT_EQ(selfheal::native_set_compiles(), 2u);
    // Failed compiles count as well: a recording that repeats keys whose
    // heal fails cannot keep the player compiling.
    g_emit.found = false;
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(batch({k1, k2, k3}, nullptr, 3));
    EXPECT_EQ(selfheal::native_set_compiles(), 3u);
    // Healed and parked functions need no compile and still come back.
    ASSERT_TRUE(batch({}, nullptr, 3));
    ASSERT_TRUE(batch({k2, k1}, nullptr, 3));
    EXPECT_EQ(selfheal::native_set_compiles(), 3u);
}

TEST_F(NativeSetTest, CompileTimeIsBoundedAsWellAsTheCount) {
    if (!tcc_present()) GTEST_SKIP() << "tcc is not installed";
    init();
    const std::uint64_t k1 = heal_key(0x08000200u, true), k2 = heal_key(0x08000300u, true),
                        k3 = heal_key(0x08000400u, true);
    std::string error;
    // Any compile takes longer than a nanosecond: the first one spends the budget.
    EXPECT_FALSE(batch({k1, k2, k3}, &error, 4096, 1));
    EXPECT_EQ(error, "cannot make native here: 0x08000300(thumb) 0x08000400(thumb)");
    EXPECT_EQ(selfheal::native_set_compiles(), 1u);
    EXPECT_GT(selfheal::native_set_compile_ns(), 0);
    // Later sets compile nothing either; what is healed still comes back.
    EXPECT_FALSE(batch({k2}, nullptr, 4096, 1));
    EXPECT_EQ(selfheal::native_set_compiles(), 1u);
    ASSERT_TRUE(batch({}, nullptr, 4096, 1));
    ASSERT_TRUE(batch({k1}, nullptr, 4096, 1));
}

TEST_F(NativeSetTest, WorkerBookkeepingIsNeitherReadNorChanged) {
    if (!tcc_present()) GTEST_SKIP() << "tcc is not installed";
    init();
    const std::uint64_t failed = heal_key(0x08000200u, true), in_flight = heal_key(0x08000300u, false);
    g_failed_heals.insert(failed);
    g_heals_in_flight.insert(in_flight);
    std::string error;
    ASSERT_TRUE(batch({failed, in_flight}, &error)) << error;
    EXPECT_EQ(g_healed_functions.count(failed), 1u);
    EXPECT_EQ(g_healed_functions.count(in_flight), 1u);
    EXPECT_EQ(g_failed_heals.count(failed), 1u);
    EXPECT_EQ(g_heals_in_flight.count(in_flight), 1u);
    EXPECT_EQ(g_healed_functions[failed].native_calls, 0u);
}

// A Thumb routine in in-chip work RAM is healed from the RAM as it is now,
// with RAM heals for misses off, and runs; new bytes at the same address
// are not run as the old code.
TEST_F(NativeSetTest, WorkRamKeysAreHealedFromTheirCurrentBytes) {
    if (!tcc_present()) GTEST_SKIP() << "tcc is not installed";
    init();
    constexpr std::uint32_t kAt = 0x03001000u;
    const std::uint16_t first[] = {0x2005, 0x1840, 0x4770};   // movs r0, #5; adds r0, r1; bx lr
    const std::uint16_t second[] = {0x2009, 0x1A40, 0x4770};  // movs r0, #9; subs r0, r1; bx lr
    const auto call = [] {
        g_cpu.R[1] = 100;
        g_cpu.R[14] = 0x08000201u;
        g_cpu.cpsr |= CPSR_T_BIT;
        runtime_call_push_return(g_cpu.R[14]);
        return healed_dispatch(kAt, 1);
    };
    for (int i = 0; i < 3; ++i) bus_write_u16(kAt + 2u * i, first[i]);
    std::string error;
    ASSERT_TRUE(selfheal_heal_batch({heal_key(kAt, true)}, &error)) << error;
    ASSERT_EQ(call(), 1);
    EXPECT_EQ(g_cpu.R[0], 105u);

    for (int i = 0; i < 3; ++i) bus_write_u16(kAt + 2u * i, second[i]);
    g_cpu.R[0] = 0;
    EXPECT_EQ(call(), 0);  // the old native code is refused
    EXPECT_EQ(g_cpu.R[0], 0u);
}

// The parked set and the compile count are process state: the one process
// reset empties them, as a new session must find them.
TEST(NativeSetResetTest, ProcessResetEmptiesTheParkedSetAndTheCount) {
    g_parked_heals[0x0800011C00000001ull] = HealedFunction{kBoundThumb, 1, nullptr, nullptr, 0, 0, 0, {}};
    runtime_reset_process_state();
    EXPECT_TRUE(g_parked_heals.empty());
    EXPECT_EQ(selfheal::native_set_compiles(), 0u);
}

}  // namespace
