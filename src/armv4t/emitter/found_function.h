#pragma once
// What the function finder hands the emitter: one discovered guest function
// and the address ranges its code occupies.
#include <cstdint>
#include <string>
#include <vector>

namespace armv4t {

// [start, end), end exclusive.
struct CodeRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
};

struct FoundFunction {
    std::uint32_t entry = 0;
    std::uint32_t image_address = 0;  // 0 reads as `entry`
    std::uint8_t thumb = 0;           // 1 Thumb; any other value ARM
    std::string name;
    std::uint32_t end = 0;  // main body is [entry, end)
    std::vector<std::uint32_t> call_targets;
    std::vector<std::uint32_t> resume_points;
    std::vector<CodeRange> extra_ranges;
    std::uint8_t absorbed = 0;
};

}  // namespace armv4t
