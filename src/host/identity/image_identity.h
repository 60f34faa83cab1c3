#pragma once
// Reading a user-supplied image (console BIOS, cartridge) whole and checking
// it against the size, SHA-1 and CRC-32 that the caller expects.
#include <cstdint>
#include <string>
#include <vector>

namespace corvantel {

// What an image check asks for. The caller owns the texts.
struct ImagePickerSpec {
    const char* label = nullptr;            // name of the image in messages
    const char* filter = nullptr;           // picker filter: NUL-ended texts, extra NUL at the end
    const char* dialog_title = nullptr;     // picker caption
    const char* remembered_file = nullptr;  // name of the remembered-path file
    std::uint64_t expected_size = 0;        // 0 = no size test
    const char* expected_sha1 = nullptr;    // 40 hex digits, either case; null/empty = no test
    std::uint32_t expected_crc32 = 0;       // 0 = no test
    bool strict = false;                    // a digest mismatch refuses the image
    bool remember = false;                  // use the remembered-path file
    std::uint64_t largest_size = 0;         // larger files are refused unread; 0 = kLargestImageFile
};

struct ImageLoadResult {
    bool ok = false;                  // the image may be used
    std::string path;                 // the path that was checked
    std::vector<std::uint8_t> bytes;  // the whole file; empty when unreadable
    std::string sha1;                 // lower-case hex; empty when not hashed
    std::uint32_t crc32 = 0;          // 0 when not hashed
    std::string warning;              // accepted but not the expected image
    std::string error;                // why the image was refused
    std::string remember_error;       // why the accepted path could not be remembered
};

// Largest file read_whole_file takes (2 GiB - 1, the largest 32-bit file
// position). Images are at most tens of MiB; anything of 2 GiB or more is
// refused before memory is allocated for it.
inline constexpr std::uint64_t kLargestImageFile = 0x7FFFFFFFu;

// The whole file, or an empty list with `error` (when given) set to
// "open failed: ", "ftell failed: " or "short read: " followed by the path,
// ": " and the system's reason. A file above `max_size` bytes is refused by
// its size before anything is read ("file too large: " with the path and
// the size); `size` (when given) receives the size once it is known.
std::vector<std::uint8_t> read_whole_file(const std::string& path, std::string* error = nullptr,
                                          std::uint64_t max_size = kLargestImageFile, std::uint64_t* size = nullptr);

// Reads and checks one image. Never throws for file or identity problems.
ImageLoadResult load_checked_image(const std::string& path, const ImagePickerSpec& spec);

}  // namespace corvantel
