#pragma once
// CRC-32 as in IEEE 802.3 (the ZIP and PNG CRC): reflected polynomial
// 0xEDB88320, initial value and final XOR 0xFFFFFFFF.
#include <cstddef>
#include <cstdint>

namespace gba {

std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

}  // namespace gba
