#pragma once
// The user's console BIOS: 16 KiB, checked by size and SHA-1 before the
// bus serves it at 0x00000000-0x00003FFF.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gba {

class BiosImage {
public:
    static constexpr std::size_t kSize = 0x4000;

    BiosImage();
    ~BiosImage();

    // The loaders return false with a message in *error (when error is not
    // null); they never throw. An empty expected SHA-1 accepts any image of
    // the right size.
    bool load_from_memory(const void* data, std::size_t size, std::string_view expected_sha1, std::string* error);
    bool load_from_file(const std::string& path, std::string_view expected_sha1, std::string* error);

    // Hashes `image` into `sha1_text` and compares it, exactly, with the
    // expected digest text.
    bool verify(std::string_view expected_sha1, std::string* error);

    // Little-endian reads at a byte offset; 0 out of range or before a load.
    std::uint32_t read8(std::uint32_t offset) const;
    std::uint32_t read16(std::uint32_t offset) const;
    std::uint32_t read32(std::uint32_t offset) const;

    std::uint8_t loaded = 0;
    std::array<std::uint8_t, kSize> image{};
    std::string sha1_text;  // 40 lower-case hex digits once hashed
};

}  // namespace gba
