#pragma once
// The two CRC-32 engines behind gba::crc32, exposed so that tests can hold
// each of them against the reference. Both work on the raw register (the
// caller applies the initial value and the final XOR).
#include <cstddef>
#include <cstdint>

namespace gba::detail {

// Slicing-by-16 over the standard byte-wise table; any size.
std::uint32_t crc32_update_tables(std::uint32_t reg, const std::uint8_t* data, std::size_t size);

// Carry-less multiply folding (x86 PCLMULQDQ), when this CPU has it.
bool crc32_clmul_available();

// Needs crc32_clmul_available(); size a multiple of 16 and at least 64.
std::uint32_t crc32_update_clmul(std::uint32_t reg, const std::uint8_t* data, std::size_t size);

}  // namespace gba::detail
