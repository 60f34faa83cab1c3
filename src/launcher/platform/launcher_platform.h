#pragma once
// The launcher window's host services: its SDL window with an OpenGL 3.3
// core context fitted to the desktop, the window icon, textures from
// picture files, and up to eight game controllers. Main thread only.
#include <SDL.h>

#include <cstdint>

namespace corvantel {

struct LauncherPlatform {
    SDL_Window* window;
    SDL_GLContext gl;
    std::int32_t width;  // logical size the interface lays out in
    std::int32_t height;
    std::int32_t drawable_width;
    std::int32_t drawable_height;
    float ui_scale;
    float pixel_scale;  // window units per logical unit
};

extern std::uint8_t g_launcher_quit_sdl;
void launcher_platform_set_quit_sdl(std::uint8_t quit);

// 1 when the window and its GL context are ready.
int platform_open(LauncherPlatform* platform, const char* title, int width, int height);
void platform_update_scale(LauncherPlatform* platform);
void platform_set_icon(LauncherPlatform* platform, const char* path);
void platform_swap(LauncherPlatform* platform);
void platform_close(LauncherPlatform* platform);

// The sizes platform_open starts from: the request fitted to a usable area
// (both sides > 0). Exposed for the tables.
struct LauncherSize {
    int width;
    int height;
};
LauncherSize launcher_fit_request(int width, int height, int area_width, int area_height);

// The scale rule of platform_update_scale over given sizes: window (w, h),
// drawable (dw, dh), horizontal DPI (0: unknown), forced scale (0: none).
struct LauncherScale {
    float ui_scale;
    float pixel_scale;
    int logical_width;
    int logical_height;
};
LauncherScale launcher_scale_rule(int w, int h, int dw, int dh, float dpi, float forced);

// The value of ZUB_FORCE_SCALE when it is above 1 and at most 4, else 0.
float launcher_forced_scale();

struct LauncherTexture {
    std::uint32_t id;  // 0: none
    std::int32_t width;
    std::int32_t height;
};

void launcher_texture_load(LauncherTexture* out, const char* path);
// Pixels whose red, green and blue each lie within `tolerance` of the
// top-left pixel become transparent.
void launcher_texture_load_keyed(LauncherTexture* out, const char* path, int tolerance);
void launcher_texture_free(LauncherTexture* texture);
// The keying alone, on RGBA pixels.
void launcher_color_key(unsigned char* pixels, int width, int height, int tolerance);

}  // namespace corvantel
