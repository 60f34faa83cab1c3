/*
 * Decodes a picture file to RGBA through stb_image, checking the size in the header first. The
 * caller owns the pixels and gives them back through launcher_image_free.
 */
#include "launcher/platform/launcher_picture.h"

#include <stb_image.h>

#include <cstdio>

namespace corvantel {

unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height) {
    // Zeroed first, so a failed load never leaves old sizes behind.
    if (width) *width = 0;
    if (height) *height = 0;
    if (path == nullptr || path[0] == '\0') return nullptr;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return nullptr;
    int w = 0, h = 0, channels = 0;
    // The header first: a picture claiming 16k x 16k would ask for a gigabyte.
    const bool sized = stbi_info_from_file(file, &w, &h, &channels) != 0 && w > 0 && h > 0 &&
                       w <= kLauncherPictureSideLimit && h <= kLauncherPictureSideLimit;
    // The header check puts the file position back, so decoding starts at the beginning. The 4
    // forces four channels whatever the file holds.
    unsigned char* pixels = sized ? stbi_load_from_file(file, &w, &h, &channels, 4) : nullptr;
    std::fclose(file);
    if (pixels == nullptr) return nullptr;
    if (width) *width = w;
    if (height) *height = h;
    return pixels;
}

void launcher_image_free(unsigned char* pixels) {
    if (pixels) stbi_image_free(pixels);
}

}  // namespace corvantel
