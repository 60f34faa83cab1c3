#pragma once
// The set-up the heal tests share: healing's switches cleared, the tcc
// backend with a scratch cache, the test BIOS and the CPU-bound cartridge in
// a freshly reset machine; afterwards the worker stopped, the heal service
// and the registry emptied and the core's options as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fixtures/fixture_files.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/heal/heal_service.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/options/runtime_options.h"
#include "selfheal/toolchain/overlay_toolchain.h"
#include "selfheal/worker/heal_worker.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace heal_test {

// bound_thumb and bound_step of the CPU-bound cartridge.
constexpr std::uint32_t kBoundThumb = 0x0800011Cu;
constexpr std::uint32_t kBoundStep = 0x08000138u;

inline bool tcc_present() {
    std::string program, why;
    return selfheal::resolve_overlay_compiler(1, program, why);
}

class HealFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* k : {"CORVANTEL_STRICT_STATIC", "CORVANTEL_SELFHEAL_RECOMPILE", "CORVANTEL_HEAL_TCC"})
            env_.unset(k);
        env_.set("CORVANTEL_HEAL_BACKEND", "tcc");
        env_.set("CORVANTEL_HEAL_CACHE", (dir_ / "cache").c_str());
        saved_options_ = runtime_options();
        runtime_set_options(RuntimeOptions{});
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(machine_.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                                  quenlo::fixtures::read_fixture("cart_cpu_bound.gba"), &error))
            << error;
        machine_.attach();
    }
    void TearDown() override {
        selfheal_shutdown();
        g_heal_service.reset();
        selfheal_registry_reset();
        runtime_set_options(saved_options_);
    }
    // selfheal_init's stdout.
    std::string init() {
        ::testing::internal::CaptureStdout();
        selfheal_init("", "0123456789abcdef0123456789abcdef01234567", nullptr);
        return ::testing::internal::GetCapturedStdout();
    }
    // Work-RAM code healed from snapshots, as CORVANTEL_RAM_OVERLAY_HEAL asks.
    static void ram_heals(bool on) {
        RuntimeOptions options = runtime_options();
        options.ram_overlay_heal = on;
        runtime_set_options(options);
    }
    quenlo_test::ScratchDir dir_;
    EnvGuard env_;
    runtime_harness::Machine machine_;

private:
    RuntimeOptions saved_options_;
};

}  // namespace heal_test
