// Heal requests from misses: which PCs have a code image, when a heal is
// queued, compiled at once or refused; the worker and its stop; start-up's
// status lines and the warm load of a second run; RAM code that changes
// under a healed address.
#include "selfheal/worker/heal_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "heal_fixture.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/heal.h"
#include "runtime/dispatch/heal_slot.h"
#include "runtime/memory/memory.h"

namespace {

using heal_test::kBoundThumb;
using heal_test::tcc_present;

class HealRequestTest : public heal_test::HealFixture {
protected:
    // Healing on without a worker, so queued jobs stay where they are.
    void active_without_worker() {
        g_selfheal_active = 1;
        g_selfheal_bios_copy.clear();
    }
    bool wait_for_result() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (g_heal_result_count.load() == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return g_heal_result_count.load() != 0;
    }
};

TEST_F(HealRequestTest, PcsWithoutACodeImageBecomeFailedAtOnce) {
    struct Case {
        std::uint32_t pc;
        bool thumb;
        bool ram_heals;
    };
    const Case cases[] = {
        {0x0A000100u, true, false},                                             // cartridge mirror
        {0x0C000100u, false, false}, {0x08000000u + 0x01000000u, true, false},  // past the ROM
        {0x02040000u, true, true},                                              // above on-board work RAM
        {0x03008000u, true, true},                                              // above in-chip work RAM
        {0x00000100u, false, true},                                             // BIOS, no copy
        {0x05000000u, false, true},
    };
    active_without_worker();
    for (const Case& c : cases) {
        ram_heals(c.ram_heals);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(heal_request(c.pc, c.thumb), 0) << std::hex << c.pc;
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << std::hex << c.pc;
        EXPECT_EQ(g_failed_heals.count(heal_key(c.pc, c.thumb)), 1u) << std::hex << c.pc;
    }
    EXPECT_TRUE(g_heals_in_flight.empty());
    EXPECT_TRUE(g_heal_queue.empty());
}

TEST_F(HealRequestTest, RomMissIsQueuedOnceAndNotAtAllWithoutBackgroundHeals) {
    active_without_worker();
    const std::uint64_t key = heal_key(kBoundThumb, true);
    EXPECT_EQ(heal_request(kBoundThumb | 1u, true), 0);
    EXPECT_EQ(heal_request(kBoundThumb, true), 0);
    ASSERT_EQ(g_heal_queue.size(), 1u);
    EXPECT_EQ(g_heal_queue.front().pc, kBoundThumb);  // bit 0 cleared
    EXPECT_EQ(g_heal_queue.front().base, 0x08000000u);
    EXPECT_EQ(g_heals_in_flight.count(key), 1u);
    // The ARM form of the same address is its own key.
    g_selfheal_publish_mode = kHealPublishNoBackground;
    EXPECT_EQ(heal_request(kBoundThumb, false), 0);
    EXPECT_EQ(g_heal_queue.size(), 1u);
    EXPECT_EQ(g_heals_in_flight.count(heal_key(kBoundThumb, false)), 0u);
    EXPECT_EQ(g_failed_heals.count(heal_key(kBoundThumb, false)), 0u);
    // Off: nothing happens at all.
    g_selfheal_active = 0;
    EXPECT_EQ(heal_request(0x08000138u, true), 0);
    EXPECT_EQ(g_heal_queue.size(), 1u);
    EXPECT_EQ(g_heals_in_flight.size(), 1u);
}

// A miss that keeps coming back goes before the heals asked for once: the
// code a guest loops in is compiled ahead of start-up code it left.
TEST_F(HealRequestTest, MissThatKeepsComingBackIsHealedFirst) {
    active_without_worker();
    const std::uint32_t pcs[] = {0x08000100u, 0x08000110u, kBoundThumb, 0x08000138u};
    for (const std::uint32_t pc : pcs) EXPECT_EQ(heal_request(pc, true), 0);
    const auto order = [] {
        std::vector<std::uint32_t> pcs_queued;
        for (const HealJob& job : g_heal_queue) pcs_queued.push_back(job.pc);
        return pcs_queued;
    };
    ASSERT_EQ(order(), std::vector<std::uint32_t>(std::begin(pcs), std::end(pcs)));
    // The signal comes once, at the count that makes a pc hot, not before.
    g_runtime_heal_hot_slot = heal_hot;
    for (std::uint64_t misses = 1; misses < kRuntimeHotMisses; ++misses) runtime_heal_hot(misses, kBoundThumb, 1);
    EXPECT_EQ(order(), std::vector<std::uint32_t>(std::begin(pcs), std::end(pcs)));
    runtime_heal_hot(kRuntimeHotMisses, kBoundThumb, 1);
    EXPECT_EQ(order(), (std::vector<std::uint32_t>{kBoundThumb, 0x08000100u, 0x08000110u, 0x08000138u}));
    // Neither a pc with no job nor the ARM form of a queued one moves anything.
    runtime_heal_hot(kRuntimeHotMisses, 0x08000200u, 1);
    runtime_heal_hot(kRuntimeHotMisses, 0x08000138u, 0);
    EXPECT_EQ(order(), (std::vector<std::uint32_t>{kBoundThumb, 0x08000100u, 0x08000110u, 0x08000138u}));
    g_runtime_heal_hot_slot = nullptr;
}

// A recording holds finished heals until its next frame boundary: a miss at
// such a pc meanwhile (a handler entered again and again) queues no second
// compile of it.
TEST_F(HealRequestTest, HeldHealOfARecordingIsNotQueuedAgain) {
    active_without_worker();
    g_selfheal_publish_mode = kHealPublishDeferred;
    const std::uint64_t key = heal_key(kBoundThumb, true);
    g_deferred_heals[key] = HealProduct{};
    for (int miss = 0; miss < 3; ++miss) EXPECT_EQ(heal_request(kBoundThumb, true), 0);
    EXPECT_TRUE(g_heal_queue.empty());
    EXPECT_EQ(g_heals_in_flight.count(key), 0u);
    // Published at the boundary, the next miss runs it.
    EXPECT_EQ(selfheal_publish_deferred(), std::vector<std::uint64_t>{key});
    EXPECT_EQ(heal_request(kBoundThumb, true), 1);
    EXPECT_TRUE(g_heal_queue.empty());
}

// Without CORVANTEL_RAM_OVERLAY_HEAL, work-RAM code is healed like
// cartridge code, in the background from a snapshot; code that the guest
// keeps replacing under its address is given up after its second change.
TEST_F(HealRequestTest, RamCodeIsHealedInTheBackgroundUntilItKeepsChanging) {
    active_without_worker();
    ram_heals(false);
    g_healed_bytes_check = [](const HealedFunction&) { return false; };  // the guest always changed it
    for (const std::uint32_t pc : {0x02000100u, 0x03000100u}) {
        const std::uint64_t key = heal_key(pc, true);
        for (int change = 0; change < 2; ++change) {
            EXPECT_EQ(heal_request(pc, true), 0) << std::hex << pc;
            ASSERT_FALSE(g_heal_queue.empty());
            EXPECT_EQ(g_heal_queue.back().pc, pc);
            EXPECT_EQ(g_heal_queue.back().snapshot.size(), pc < 0x03000000u ? 0x40000u : 0x8000u);
            EXPECT_EQ(g_heals_in_flight.count(key), 1u);
            // The heal lands; its first call finds other bytes and drops it.
            g_heals_in_flight.erase(key);
            HealProduct p;
            p.pc = pc;
            p.thumb = 1;
            p.end = pc + 8;
            p.fn = [] {};
            selfheal_publish(key, p);
            EXPECT_EQ(healed_dispatch(pc, 1), 0);
            EXPECT_EQ(g_healed_functions.count(key), 0u);
        }
        EXPECT_EQ(heal_request(pc, true), 0);
        EXPECT_EQ(g_failed_heals.count(key), 1u) << std::hex << pc;
        EXPECT_EQ(g_heals_in_flight.count(key), 0u);
    }
    EXPECT_EQ(g_heal_queue.size(), 4u);
}

TEST_F(HealRequestTest, StartUpSwitchesGiveTheirLines) {
    struct Case {
        const char* name;
        const char* value;
        const char* line;  // empty: healing stays on
    };
    const Case cases[] = {
        {"CORVANTEL_STRICT_STATIC", "1",
         "strict_static=ENABLED self_heal_recompile=DISABLED cache_load=DISABLED interpreter_bridge=ABORT\n"},
        {"CORVANTEL_SELFHEAL_RECOMPILE", "off",
         "self_heal_recompile=DISABLED (CORVANTEL_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter bridge this "
         "session)\n"},
        {"CORVANTEL_SELFHEAL_RECOMPILE", "false",
         "self_heal_recompile=DISABLED (CORVANTEL_SELFHEAL_RECOMPILE=0 - pure Stage-1 interpreter bridge this "
         "session)\n"},
        {"CORVANTEL_STRICT_STATIC", "0", ""},
        {"CORVANTEL_SELFHEAL_RECOMPILE", "FALSE", ""},
        {"CORVANTEL_SELFHEAL_RECOMPILE", "00", ""},
    };
    for (const Case& c : cases) {
        env_.set(c.name, c.value);
        const std::string out = init();
        if (c.line[0]) {
            EXPECT_EQ(out, c.line) << c.name << "=" << c.value;
            EXPECT_EQ(g_selfheal_active, 0u);
            EXPECT_FALSE(g_heal_worker_thread.joinable());
        } else {
            EXPECT_EQ(out.rfind("self_heal_recompile=ENABLED backend=", 0), 0u) << c.name << "=" << c.value << out;
            EXPECT_EQ(g_selfheal_active, 1u);
        }
        selfheal_shutdown();
        env_.unset(c.name);
    }
}

// Code that will run comes only from the user's own cache folder and only
// while a compiler can make more: otherwise one line says why, nothing is
// created and the session stays interpreted.
TEST_F(HealRequestTest, StartUpWithoutACompilerOrASafeCacheStaysOff) {
    const std::string open_dir = dir_ / "open";
    std::filesystem::create_directory(open_dir);
    std::filesystem::permissions(open_dir, std::filesystem::perms::all);
    struct Case {
        const char* what;
        const char* name;
        std::string value;
        std::string cause;  // in the line
    };
    const Case cases[] = {
        {"compiler missing", "CORVANTEL_HEAL_TCC", dir_ / "no_such_tcc", "no_such_tcc"},
        {"relative cache root", "CORVANTEL_HEAL_CACHE", "relative/cache", "absolute path"},
        {"cache others may write", "CORVANTEL_HEAL_CACHE", open_dir, open_dir + " may be written by others"},
    };
    for (const Case& c : cases) {
        env_.set(c.name, c.value.c_str());
        const std::string out = init();
        EXPECT_EQ(out.rfind("self_heal_recompile=DISABLED (", 0), 0u) << c.what << ": " << out;
        EXPECT_NE(out.find(" - pure Stage-1 interpreter bridge this session)\n"), std::string::npos) << c.what;
        EXPECT_NE(out.find(c.cause), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.what;
        EXPECT_EQ(g_selfheal_active, 0u) << c.what;
        EXPECT_FALSE(g_heal_worker_thread.joinable()) << c.what;
        selfheal_shutdown();
        env_.set("CORVANTEL_HEAL_CACHE", (dir_ / "cache").c_str());
        env_.unset("CORVANTEL_HEAL_TCC");
    }
    EXPECT_FALSE(std::filesystem::exists(open_dir + "/0123456789abcdef0123456789abcdef01234567"));
    EXPECT_FALSE(std::filesystem::exists("relative"));
}

// Without CORVANTEL_HEAL_CACHE the cache lies in the user's cache folder,
// each folder of it private, never in the working folder.
TEST_F(HealRequestTest, CacheLiesInTheUsersCacheFolder) {
    if (!tcc_present()) GTEST_SKIP() << "tcc is not installed";
    env_.unset("CORVANTEL_HEAL_CACHE");
    const std::string xdg = dir_ / "xdg";
    env_.set("XDG_CACHE_HOME", xdg.c_str());
    const std::string out = init();
    const std::string root = xdg + "/quenlo_cache/0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(out.rfind("self_heal_recompile=ENABLED backend=tcc cache=\"" + root + "/tcc/", 0), 0u) << out;
    for (const std::string& folder : {xdg, xdg + "/quenlo_cache", root}) {
        const auto perms = std::filesystem::status(folder).permissions();
        EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << folder;
    }
    EXPECT_FALSE(std::filesystem::exists("quenlo_cache"));
}

TEST_F(HealRequestTest, WorkerHealsARomMissAndASecondRunLoadsItWarm) {
    if (!tcc_present()) GTEST_SKIP() << "tcc is not installed";
    const std::string first = init();
    EXPECT_NE(first.find("warm_loaded=0\n"), std::string::npos) << first;
    ASSERT_TRUE(g_heal_worker_thread.joinable());
    const std::uint64_t key = heal_key(kBoundThumb, true);
    EXPECT_EQ(heal_request(kBoundThumb, true), 0);
    ASSERT_TRUE(wait_for_result());
    selfheal_drain_results();
    EXPECT_EQ(g_healed_functions.count(key), 1u);
    EXPECT_EQ(g_heals_in_flight.count(key), 0u);
    EXPECT_EQ(heal_request(kBoundThumb, true), 1);
    // The stop lets the heals offered ahead of the miss (what the healed
    // function reaches) finish into the cache.
    selfheal_shutdown();
    EXPECT_EQ(heal_request(0x08000138u, true), 0);  // off after the stop
    EXPECT_TRUE(g_heal_queue.empty());
    EXPECT_TRUE(g_heal_service.ahead_queue.empty());
    EXPECT_TRUE(g_heals_in_flight.empty());
    std::size_t libraries = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ / "cache"))
        libraries += e.is_regular_file() && e.path().extension() == ".so";
    EXPECT_GE(libraries, 1u);

    selfheal_registry_reset();
    const std::string second = init();
    EXPECT_NE(second.find("warm_loaded=" + std::to_string(libraries) + "\n"), std::string::npos) << second;
    EXPECT_EQ(g_healed_functions.count(key), 1u);
}

// A routine copied to IWRAM, healed and run; another routine copied to the
// same address must not run the first one's code.
TEST_F(HealRequestTest, RamCodeReplacedAtTheSameAddressIsHealedAgain) {
    if (!tcc_present()) GTEST_SKIP() << "tcc is not installed";
    ram_heals(true);
    init();
    constexpr std::uint32_t kAt = 0x03001000u;
    struct Routine {
        std::uint16_t insns[3];  // movs r0, #n; adds r0, r1; bx lr
        std::uint32_t r0;
    };
    const Routine routines[] = {{{0x2005, 0x1840, 0x4770}, 5u + 100u},
                                {{0x2009, 0x1840, 0x4770}, 9u + 100u},
                                {{0x2005, 0x1A40, 0x4770}, 5u - 100u}};
    for (const Routine& r : routines) {
        for (int i = 0; i < 3; ++i) bus_write_u16(kAt + 2u * i, r.insns[i]);
        g_cpu.R[1] = 100;
        g_cpu.R[14] = 0x08000201u;
        g_cpu.cpsr |= CPSR_T_BIT;
        runtime_call_push_return(g_cpu.R[14]);
        if (healed_dispatch(kAt, 1) == 0) {
            ASSERT_EQ(runtime_heal_request(kAt, 1u) & 0xFF, 1u);
            ASSERT_EQ(healed_dispatch(kAt, 1), 1);
        }
        EXPECT_EQ(g_cpu.R[0], r.r0);
    }
}

}  // namespace
