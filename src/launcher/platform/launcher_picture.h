#pragma once
// Decoding the launcher's pictures (PNG, TGA, JPEG, BMP...) to 8-bit RGBA.

namespace corvantel {

// Sides above this are refused before any pixel is decoded.
inline constexpr int kLauncherPictureSideLimit = 8192;

// Pixels (free with launcher_image_free) or null for a null or empty path, a
// file that does not decode, a side of 0 or one above the limit.
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(unsigned char* pixels);

}  // namespace corvantel
