#pragma once
// The machine every whole-frame bench runs: the CPU-bound test cartridge on
// the test BIOS, reset and attached.
#include <cstdio>
#include <string>

#include "fixtures/fixture_files.h"
#include "runtime/harness/machine_harness.h"

namespace quenlo::bench {

// False after a line on stderr naming `bench` and the reason.
inline bool boot_cpu_bound(runtime_harness::Machine& machine, const char* bench) {
    runtime_harness::power_on_reset();
    std::string error;
    if (!machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                      quenlo::fixtures::read_fixture("cart_cpu_bound.gba"), &error)) {
        std::fprintf(stderr, "%s bench: %s\n", bench, error.c_str());
        return false;
    }
    machine.attach();
    return true;
}

}  // namespace quenlo::bench
