/*
 * Builds an empty, formatted PlayStation memory card image in memory and writes it in one go,
 * returning 0 on success and -1 on failure. The first 64 frames of 128 bytes are filled in; the
 * rest stays 0xFF.
 */
#include "launcher/ports/psx_memcard.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/folder_write.h"

namespace corvantel {
namespace {

constexpr int kFrame = 128;

// Stores the XOR of the first 127 bytes in the last one, so it must run after the frame's other
// bytes are set.
void seal_frame(std::uint8_t* frame) {
    std::uint8_t x = 0;
    for (int i = 0; i < kFrame - 1; ++i) x ^= frame[i];
    frame[kFrame - 1] = x;
}

}  // namespace

int memcard_write_blank(const char* path) {
    if (!path || !*path) return -1;
    std::vector<std::uint8_t> image(kMemcardImageSize, 0xFF);
    std::uint8_t* header = image.data();
    std::memset(header, 0, kFrame);
    header[0] = 'M';
    header[1] = 'C';
    // The frame's XOR checksum, worked out by hand: 'M' (0x4D) ^ 'C' (0x43) = 0x0E.
    header[kFrame - 1] = 0x0E;
    for (int f = 1; f <= 15; ++f) {  // directory: every block free, no next block
        std::uint8_t* frame = image.data() + f * kFrame;
        std::memset(frame, 0, kFrame);
        frame[0] = 0xA0;
        frame[8] = 0xFF;
        frame[9] = 0xFF;
        seal_frame(frame);
    }
    for (int f = 16; f <= 35; ++f) {  // broken-sector list: no entries
        std::uint8_t* frame = image.data() + f * kFrame;
        std::memset(frame, 0, kFrame);
        std::memset(frame, 0xFF, 4);
        frame[8] = 0xFF;
        frame[9] = 0xFF;
        seal_frame(frame);
    }
    // Clears frames 36 to 62; frame 63 then takes a copy of the header.
    std::memset(image.data() + 36 * kFrame, 0, 27 * kFrame);
    std::memcpy(image.data() + 63 * kFrame, header, kFrame);
    return platform::write_made_file(path, image.data(), image.size()) == platform::WriteStatus::ok ? 0 : -1;
}

}  // namespace corvantel
