#pragma once
// Runs the labelled cases of the interp_cases fixture (linked at 0x02000000)
// on a FlatBus that also holds a data area for the memory cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "fixtures/fixture_files.h"
#include "interpreter/machine.h"

namespace interp_test {

inline constexpr std::uint32_t kProgramBase = 0x02000000;
inline constexpr std::uint32_t kData = 0x02010000;  // scratch memory of the memory cases
inline constexpr std::size_t kBusSize = 0x20000;

inline const std::map<std::string, std::uint32_t>& case_symbols() {
    static const auto symbols = quenlo::fixtures::read_symbols("interp_cases");
    return symbols;
}

inline std::uint32_t sym(const std::string& name) {
    const auto& s = case_symbols();
    const auto it = s.find(name);
    if (it == s.end()) {
        ADD_FAILURE() << "no fixture label " << name;
        return 0;
    }
    return it->second;
}

class CaseTest : public ::testing::Test {
protected:
    Machine m{kProgramBase, kBusSize};

    void SetUp() override {
        const auto image = quenlo::fixtures::read_fixture("interp_cases.bin");
        ASSERT_FALSE(image.empty()) << "interp_cases.bin missing";
        m.bus.load(kProgramBase, image);
    }

    // Starts at the label in the given state and runs to the ending SWI.
    void run(const std::string& label, bool thumb = false) {
        m.cpu.r[15] = sym(label);
        m.set_thumb(thumb);
        m.steps.clear();
        m.bus.log.clear();
        const std::uint32_t status = m.run();
        EXPECT_EQ(status, armv4t::kExecSwi) << label << " did not reach its ending SWI";
        EXPECT_EQ(m.bus.outside, 0u) << label << " reached outside the bus";
    }
    // Runs exactly one instruction at the label.
    Step step(const std::string& label, bool thumb = false) {
        m.cpu.r[15] = sym(label);
        m.set_thumb(thumb);
        m.steps.clear();
        m.bus.log.clear();
        return m.step();
    }
};

}  // namespace interp_test
