#pragma once
// A console on the execution core for the whole-machine and BIOS-service
// tests: the test BIOS, a cartridge image (or none), guest memory helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/memory/memory.h"
#include "runtime/scheduler/scheduler.h"

namespace machine_test {

inline std::vector<std::uint8_t> test_bios() {
    return quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile);
}

// Powers on, loads and attaches; fails the test when the images are missing.
inline void boot(runtime_harness::Machine& machine, const std::vector<std::uint8_t>& rom) {
    runtime_harness::power_on_reset();
    std::string error;
    ASSERT_TRUE(machine.load(test_bios(), rom, &error)) << error;
    machine.attach();
}

inline void put_bytes(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) bus_write_u8(address + static_cast<std::uint32_t>(i), bytes[i]);
}

inline std::vector<std::uint8_t> get_bytes(std::uint32_t address, std::size_t count) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(bus_read_u8(address + static_cast<std::uint32_t>(i)));
    return out;
}

inline void fill(std::uint32_t address, std::size_t count, std::uint8_t value) {
    put_bytes(address, std::vector<std::uint8_t>(count, value));
}

// A machine with no cartridge, attached, for calls on guest memory.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override { boot(machine, {}); }
    runtime_harness::Machine machine;
};

}  // namespace machine_test
