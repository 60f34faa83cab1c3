#pragma once
// A formatted, empty PlayStation memory card image for the save page's
// "Create new memory card".
namespace corvantel {

inline constexpr int kMemcardImageSize = 131072;  // 16 blocks of 64 frames of 128 bytes

// Writes the blank image at `path` whole (temporary file and rename); 0 on
// success, -1 on failure.
int memcard_write_blank(const char* path);

}  // namespace corvantel
