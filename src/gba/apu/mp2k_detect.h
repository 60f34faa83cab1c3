#pragma once
// Finding the MP2K sound driver in a cartridge image.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace gba {

struct Mp2kDriverMatch {
    std::uint64_t offset = 0;   // where in the image the match was found
    std::uint32_t address = 0;  // the driver's RAM mixing routine; bit 0 = Thumb
    std::uint8_t pad[4] = {};
};
static_assert(sizeof(Mp2kDriverMatch) == 16);

// At most four distinct routine addresses from the driver's literal pool;
// failing that, at most one from the checksum of the routine's first bytes.
std::vector<Mp2kDriverMatch> find_mp2k_sound_drivers(const std::uint8_t* rom, std::size_t size);

}  // namespace gba
