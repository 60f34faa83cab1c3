/*
 * Takes a 16 KiB console BIOS from memory, a file or an open stream and serves little-endian reads
 * from it. Every loader first drops the loaded flag and the old digest, then checks the size,
 * fills the image and ends in the hash check, the one place that sets the flag again. Reads depend
 * on that flag, so bytes left behind by a failed load are never returned.
 */
#include "gba/cart/bios_image.h"

#include <cstring>
#include <vector>

#include "gba/cart/bios_image_stream.h"
#include "gba/digest/sha1.h"
#include "platform/file_io.h"

namespace gba {
namespace {

void set_error(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

std::string size_mismatch(std::string_view got) {
    std::string text = "BIOS size mismatch: expected 16384 bytes, got ";
    text += got;
    return text;
}

}  // namespace

BiosImage::BiosImage() = default;
BiosImage::~BiosImage() = default;

bool BiosImage::load_from_memory(const void* data, std::size_t size, std::string_view expected_sha1,
                                 std::string* error) {
    loaded = 0;
    sha1_text.clear();
    // The size is tested before the pointer, so a null pointer with size 0 is reported as a size
    // mismatch; the null message needs a size of exactly 16384.
    if (size != kSize) {
        set_error(error, size_mismatch(std::to_string(size)));
        return false;
    }
    if (data == nullptr) {
        set_error(error, "null BIOS image");
        return false;
    }
    std::memcpy(image.data(), data, kSize);
    return verify(expected_sha1, error);
}

bool BiosImage::load_from_file(const std::string& path, std::string_view expected_sha1, std::string* error) {
    loaded = 0;
    sha1_text.clear();
    // Sized on its descriptor before anything is read; a pipe never waits
    // and a device is never read.
    std::vector<std::uint8_t> bytes;
    corvantel::platform::ReadReport report;
    switch (corvantel::platform::read_file(path, bytes, kSize, &report)) {
        case corvantel::platform::ReadStatus::ok: break;
        case corvantel::platform::ReadStatus::too_large:
            set_error(error, size_mismatch(std::to_string(report.size)));
            return false;
        case corvantel::platform::ReadStatus::short_read:
            set_error(error, "short read from BIOS file: " + path);
            return false;
        default: set_error(error, "open failed: " + path); return false;
    }
    // The copy below takes kSize bytes whatever the vector holds, so a shorter file has to be
    // turned away here.
    if (bytes.size() != kSize) {
        set_error(error, size_mismatch(std::to_string(bytes.size())));
        return false;
    }
    std::memcpy(image.data(), bytes.data(), kSize);
    return verify(expected_sha1, error);
}

namespace detail {

bool load_bios_from_stream(BiosImage& bios, std::istream& in, std::string_view path, std::string_view expected_sha1,
                           std::string* error) {
    bios.loaded = 0;
    bios.sha1_text.clear();
    // The full 64-bit length: a file of 4 GiB + 16 KiB must not pass as 16 KiB.
    in.seekg(0, std::ios::end);
    // A failed seek or tellg becomes -1, which gets its own message instead of being printed as a
    // length.
    const std::streamoff length = in ? static_cast<std::streamoff>(in.tellg()) : std::streamoff{-1};
    if (length < 0) {
        set_error(error, size_mismatch("<seek failed>"));
        return false;
    }
    if (length != static_cast<std::streamoff>(BiosImage::kSize)) {
        set_error(error, size_mismatch(std::to_string(length)));
        return false;
    }
    // Measuring left the position at the end, so without this rewind the read would get nothing.
    // If the rewind fails, got stays 0 and the load ends as a short read.
    in.seekg(0, std::ios::beg);
    std::streamsize got = 0;
    if (in) {
        in.read(reinterpret_cast<char*>(bios.image.data()), static_cast<std::streamsize>(BiosImage::kSize));
        got = in.gcount();
    }
    // The read goes straight into the image, so an early end leaves it partly overwritten; loaded
    // is still 0, which keeps those bytes from being read.
    if (got != static_cast<std::streamsize>(BiosImage::kSize)) {
        std::string text = "short read from BIOS file: ";
        text += path;
        set_error(error, std::move(text));
        return false;
    }
    return bios.verify(expected_sha1, error);
}

}  // namespace detail

// Only ever raises loaded and never clears it, which is why the loaders clear it before calling.
// After a mismatch sha1_text keeps the digest actually computed, so it can be compared with the
// expected one.
bool BiosImage::verify(std::string_view expected_sha1, std::string* error) {
    sha1_text = sha1_hex(sha1(image.data(), image.size()));
    if (expected_sha1.empty() || expected_sha1 == sha1_text) {
        loaded = 1;
        return true;
    }
    std::string text = "BIOS SHA-1 mismatch: got ";
    text += sha1_text;
    text += " expected ";
    text += expected_sha1;
    set_error(error, std::move(text));
    return false;
}

std::uint32_t BiosImage::read8(std::uint32_t offset) const {
    if (!loaded || offset > kSize - 1) return 0;
    // Bytes are served as stored, with no regard to who is asking; the image itself applies no
    // BIOS read protection.
    return image[offset];
}

std::uint32_t BiosImage::read16(std::uint32_t offset) const {
    // Compared in 64 bits so that an offset near 2^32 cannot wrap into range.
    if (!loaded || std::uint64_t{offset} + 1 > kSize - 1) return 0;
    // Built from single bytes, so odd offsets work; the last offset accepted is 0x3FFE.
    return std::uint32_t{image[offset]} | (std::uint32_t{image[offset + 1]} << 8);
}

std::uint32_t BiosImage::read32(std::uint32_t offset) const {
    // All four bytes must lie inside, so 0x3FFC is the last offset accepted. The 64-bit sum
    // matters here too: 0xFFFFFFFD + 3 would wrap to 0 in 32 bits.
    if (!loaded || std::uint64_t{offset} + 3 > kSize - 1) return 0;
    return std::uint32_t{image[offset]} | (std::uint32_t{image[offset + 1]} << 8) |
           (std::uint32_t{image[offset + 2]} << 16) | (std::uint32_t{image[offset + 3]} << 24);
}

}  // namespace gba
