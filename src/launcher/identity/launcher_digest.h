#pragma once
// The launcher's image digests: CRC-32 and SHA-1 are the console model's,
// SHA-256 (FIPS 180-4) is the launcher's own.
#include <cstddef>
#include <cstdint>

namespace corvantel {

// CRC-32 of IEEE 802.3 over the whole range; 0 for an empty range.
std::uint32_t crc32_update(const void* data, std::size_t size);
void sha256_buffer(const void* data, std::size_t size, std::uint8_t out[32]);
// The same digest without the processor's SHA extensions, which
// sha256_buffer uses where they exist.
void sha256_buffer_portable(const void* data, std::size_t size, std::uint8_t out[32]);
void sha1_buffer(const void* data, std::size_t size, std::uint8_t out[20]);
// 40 lower-case hexadecimal digits and a terminator.
void sha1_hex(const std::uint8_t digest[20], char out[41]);

}  // namespace corvantel
