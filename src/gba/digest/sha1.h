#pragma once
// SHA-1 (FIPS 180) of a byte range: the identity of BIOS, cartridge and
// save-state images.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gba {

// Bytes in the standard big-endian output order.
using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(const void* data, std::size_t size);

// 40 lower-case hexadecimal digits, two per byte in digest order.
std::string sha1_hex(const Sha1Digest& digest);

}  // namespace gba
