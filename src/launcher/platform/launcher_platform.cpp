/*
 * Opens the launcher's SDL window with its OpenGL context, sizes it to the desktop and keeps the
 * scale the interface lays out with. platform_open fits the requested size, creates window and
 * context, measures the scale and then places the window, which measures again. The scale and
 * fitting rules are plain functions of their arguments, while environment variables can force the
 * scale or the usable area. Texture calls need the context to be current, so they belong between
 * platform_open and platform_close.
 */
#include "launcher/platform/launcher_platform.h"

#include <SDL_opengl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/platform/boot_timing.h"
#include "launcher/platform/launcher_picture.h"
#include "platform/env/env_switch.h"

namespace corvantel {

// While nonzero, platform_close and a failed platform_open also shut SDL down; set it to 0 when
// SDL must outlive the launcher window.
std::uint8_t g_launcher_quit_sdl = 1;

namespace {

// Taken once from each dimension, not once per side: a width of 1920 leaves 1856.
constexpr int kDesktopMargin = 64;

// When known is false the rectangle is all zero and mustn't be used for placing.
struct Area {
    bool known;
    SDL_Rect rect;
};

// ZUB_FORCE_USABLE_BOUNDS ("%dx%d", both above 0), else the display's
// usable bounds.
Area usable_area(int display) {
    if (const char* forced = runtime_env::nonempty_text("ZUB_FORCE_USABLE_BOUNDS")) {
        int w = 0, h = 0;
        // A value that doesn't parse, or has a side of 0, falls through to the display's own
        // bounds.
        if (std::sscanf(forced, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) return {true, {0, 0, w, h}};
    }
    SDL_Rect r;
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &r) == 0 && r.w > 0 && r.h > 0) return {true, r};
    return {false, {0, 0, 0, 0}};
}

void quit_sdl_if_owned() {
    if (g_launcher_quit_sdl) SDL_Quit();
}

// Both variables must be set, so ZUB_TEST_HIDDEN alone still shows the window.
bool hidden_window() {
    return runtime_env::nonempty_text("ZUB_SCRIPT") != nullptr &&
           runtime_env::nonempty_text("ZUB_TEST_HIDDEN") != nullptr;
}

// Resizes and centres the window for a request in logical units. It reads pixel_scale, so
// platform_update_scale must have run before.
void place_window(LauncherPlatform* p, int request_w, int request_h) {
    const float e = p->pixel_scale > 0 ? p->pixel_scale : 1.0f;
    const int target_w = static_cast<int>(request_w * e), target_h = static_cast<int>(request_h * e);
    const Area area = usable_area(SDL_GetWindowDisplayIndex(p->window));
    // Without a known area there is nothing to centre in or limit to, so only a scaled window is
    // resized and SDL does the centring.
    if (!area.known) {
        if (e != 1.0f) {
            SDL_SetWindowSize(p->window, target_w, target_h);
            SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            platform_update_scale(p);
        }
        return;
    }
    int top = 0, left = 0, bottom = 0, right = 0;
    // The borders stay 0 if the window system can't tell them.
    SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
    // 16 logical units on either side: 32 in all at scale 1, and 48 at scale 1.5.
    const int margin = 2 * static_cast<int>(16 * e);
    const int room_w = area.rect.w - left - right - margin, room_h = area.rect.h - top - bottom - margin;
    int w = target_w, h = target_h;
    bool maximise = false;
    // A request too big for the room in one direction is cut there and the window maximised; with
    // no room at all the size is left alone.
    if (room_w >= 1 && room_h >= 1 && (target_w > room_w || target_h > room_h)) {
        w = target_w < room_w ? target_w : room_w;
        h = target_h < room_h ? target_h : room_h;
        maximise = true;
    }
    SDL_SetWindowSize(p->window, w, h);
    // Centres the window together with its borders, while x and y name the inner area. With a
    // width of 1920 at x 0, borders of 8 and w 1000, x is 8 + (1920 - 1016) / 2 = 460.
    int x = area.rect.x + left + (area.rect.w - w - left - right) / 2;
    int y = area.rect.y + top + (area.rect.h - h - top - bottom) / 2;
    // An oversized window gives a negative offset; this keeps its left and top borders inside the
    // area.
    if (x < area.rect.x + left) x = area.rect.x + left;
    if (y < area.rect.y + top) y = area.rect.y + top;
    SDL_SetWindowPosition(p->window, x, y);
    // Done after the normal size and position are set, so that leaving the maximised state has a
    // fitting size to return to.
    if (maximise) SDL_MaximizeWindow(p->window);
    // The steps above changed the window's size, so the logical and drawable sizes must be taken
    // afresh.
    platform_update_scale(p);
}

}  // namespace

void launcher_platform_set_quit_sdl(std::uint8_t quit) { g_launcher_quit_sdl = quit; }

float launcher_forced_scale() {
    const char* text = runtime_env::nonempty_text("ZUB_FORCE_SCALE");
    if (text == nullptr) return 0.0f;
    const float value = std::strtof(text, nullptr);
    // 1 itself gives 0, meaning nothing is forced, as does text that isn't a number.
    return (value > 1.0f && value <= 4.0f) ? value : 0.0f;
}

// Shrinks a request to the area less the margin, keeping its proportions. 1280x800 in 1024x768 has
// room for 960x704; the factors are 0.75 and 0.88, the smaller wins, and the result is 960x600. A
// request that fits, or an area of 0, returns the request unchanged.
LauncherSize launcher_fit_request(int width, int height, int area_width, int area_height) {
    LauncherSize size{width, height};
    const int room_w = area_width - kDesktopMargin, room_h = area_height - kDesktopMargin;
    if (width > 0 && height > 0 && room_w > 0 && room_h > 0 && (width > room_w || height > room_h)) {
        const float sw = static_cast<float>(room_w) / width, sh = static_cast<float>(room_h) / height;
        const float s = sw < sh ? sw : sh;
        if (s > 0.0f && s < 1.0f) {
            int h = static_cast<int>(height * s);
            if (h > room_h && room_h >= 1) h = room_h;
            int w = static_cast<int>(width * s);
            if (w > room_w && room_w > 0) w = room_w;
            // Below 820x600 a side is raised again where the room allows, at the cost of the
            // proportions: 1600x900 in 1000x700 scales to a height of 526, which becomes 600.
            if (w <= 819 && room_w > 819) w = 820;
            if (h < 600 && room_h > 599) h = 600;
            size = {w, h};
        }
    }
    return size;
}

// Derives the interface scale from the ratio of drawable to window, falling back on DPI against a
// base of 96.
LauncherScale launcher_scale_rule(int w, int h, int dw, int dh, float dpi, float forced) {
    float s;
    if (w > 0 && dw > 0) {
        s = static_cast<float>(dw) / w;
        // A ratio of about 1 means the window system doesn't scale by itself, so a higher DPI
        // decides: 144 gives 1.5.
        if (s <= 1.001f && dpi > 0.0f && dpi / 96.0f > s) s = dpi / 96.0f;
    } else {
        s = dpi > 0.0f ? (dpi / 96.0f > 1.0f ? dpi / 96.0f : 1.0f) : 1.0f;
    }
    if (s <= 0.0f) s = 1.0f;
    const bool is_forced = forced > 1.0f && forced <= 4.0f;
    if (is_forced) s = forced;
    LauncherScale out{s, 1.0f, w, h};
    // Logical units shrink only if window units are real pixels or the scale is forced. A 1920
    // window with a 1920 drawable at 1.5 gets a logical width of 1280 and pixel_scale 1.5; a 1280
    // window with a 2560 drawable has scale 2 but keeps 1280 and pixel_scale 1.
    if (s > 1.0f && w > 0 && (w == dw || is_forced)) {
        out.logical_width = static_cast<int>(dw / s);
        out.logical_height = static_cast<int>(dh / s);
        // Divided by the truncated logical width, so that logical width times pixel_scale comes
        // back to the window width.
        if (out.logical_width > 0) out.pixel_scale = static_cast<float>(w) / out.logical_width;
    }
    return out;
}

int platform_open(LauncherPlatform* p, const char* title, int width, int height) {
    if (p == nullptr) return 0;
    *p = LauncherPlatform{};
    launcher_boot_mark("vui:platform_open:begin");
    // Needed before SDL_Init when the program's main isn't wrapped by SDL. The hints below must
    // also come before it, as they are read while the subsystems start.
    SDL_SetMainReady();
    // The Windows DPI hints have no effect here; set all the same so the
    // process asks the same of SDL everywhere.
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint("SDL_WINDOWS_DPI_SCALING", "0");
    // Default priority lets a value from the environment win.
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5, "1", SDL_HINT_DEFAULT);
    SDL_SetHintWithPriority(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1", SDL_HINT_DEFAULT);
    SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0", SDL_HINT_DEFAULT);
    // Without a display SDL falls back to drivers no one sees, and the
    // window would wait unseen; the launcher then leaves the start to the
    // session, which says why. An explicit SDL_VIDEODRIVER is taken as asked.
    const bool chosen = runtime_env::nonempty_text("SDL_VIDEODRIVER") != nullptr;
    const bool x11 = runtime_env::nonempty_text("DISPLAY") != nullptr;
    const bool wayland = runtime_env::nonempty_text("WAYLAND_DISPLAY") != nullptr;
    if (!chosen && !wayland)
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, x11 ? "x11,KMSDRM" : "KMSDRM", SDL_HINT_OVERRIDE);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        // With no display named, failing is the expected outcome and stays silent.
        if (chosen || x11 || wayland) std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
        return 0;
    }
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!chosen && driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        quit_sdl_if_owned();
        return 0;
    }
    SDL_version v;
    SDL_GetVersion(&v);
    std::fprintf(stderr, "[launcher] SDL runtime %u.%u.%u (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());
    // These attributes apply to windows created afterwards, so they must stay ahead of
    // SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

    const bool valid_request = width > 0 && height > 0;
    LauncherSize fitted{width, height};
    if (valid_request) {
        // No window exists yet to ask for its display, so the first display stands in;
        // place_window later uses the window's own.
        const Area area = usable_area(0);
        fitted = launcher_fit_request(width, height, area.known ? area.rect.w : 0, area.known ? area.rect.h : 0);
    }
    LauncherSize initial = fitted;
    const float forced = launcher_forced_scale();
    // A forced scale enlarges the original request, not the fitted one; place_window then brings
    // the window to the fitted size times pixel_scale.
    if (forced > 0.0f) initial = {static_cast<int>(width * forced), static_cast<int>(height * forced)};
    const bool hidden = hidden_window();
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (hidden) flags |= SDL_WINDOW_HIDDEN;
    p->window = SDL_CreateWindow(title ? title : "Launcher", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 initial.width, initial.height, flags);
    if (p->window == nullptr) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
        quit_sdl_if_owned();
        return 0;
    }
    p->gl = SDL_GL_CreateContext(p->window);
    if (p->gl == nullptr) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        // Failures undo what was already made, in reverse order, and leave null handles behind.
        SDL_DestroyWindow(p->window);
        p->window = nullptr;
        quit_sdl_if_owned();
        return 0;
    }
    SDL_GL_MakeCurrent(p->window, p->gl);
    SDL_GL_SetSwapInterval(1);
    if (!hidden) SDL_RaiseWindow(p->window);
    // Must run before place_window, which multiplies the size by pixel_scale.
    platform_update_scale(p);
    // The fitted size is the one placed, so a window fitted to a small
    // desktop is not grown back to the request.
    if (valid_request) place_window(p, fitted.width, fitted.height);
    launcher_boot_mark("vui:platform_open:window+gl_ready");
    return 1;
}

void platform_update_scale(LauncherPlatform* p) {
    if (p == nullptr || p->window == nullptr) return;
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(p->window, &w, &h);
    SDL_GL_GetDrawableSize(p->window, &dw, &dh);
    p->drawable_width = dw;
    p->drawable_height = dh;
    // Stays 0, meaning unknown, when the display or its DPI can't be read.
    float dpi = 0.0f;
    const int display = SDL_GetWindowDisplayIndex(p->window);
    float hdpi = 0.0f;
    if (display >= 0 && SDL_GetDisplayDPI(display, nullptr, &hdpi, nullptr) == 0 && hdpi > 0.0f) dpi = hdpi;
    const LauncherScale s = launcher_scale_rule(w, h, dw, dh, dpi, launcher_forced_scale());
    p->ui_scale = s.ui_scale;
    p->pixel_scale = s.pixel_scale;
    p->width = s.logical_width;
    p->height = s.logical_height;
}

void platform_set_icon(LauncherPlatform* p, const char* path) {
    if (p == nullptr || p->window == nullptr || path == nullptr) return;
    int w = 0, h = 0;
    unsigned char* pixels = launcher_image_load_rgba(path, &w, &h);
    if (pixels == nullptr) return;
    // The masks match R, G, B, A byte order on a little-endian machine. The surface borrows the
    // pixels without copying them, so they are freed only after the surface is gone.
    SDL_Surface* surface = SDL_CreateRGBSurfaceFrom(pixels, w, h, 32, w * 4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
    if (surface) {
        SDL_SetWindowIcon(p->window, surface);
        SDL_FreeSurface(surface);
    }
    launcher_image_free(pixels);
}

void platform_swap(LauncherPlatform* p) {
    if (p && p->window) SDL_GL_SwapWindow(p->window);
}

// The context goes before its window and SDL itself last. Resetting the attributes keeps this
// window's GL settings from reaching the next one.
void platform_close(LauncherPlatform* p) {
    if (p == nullptr) return;
    if (p->gl) SDL_GL_DeleteContext(p->gl);
    p->gl = nullptr;
    if (p->window) SDL_DestroyWindow(p->window);
    p->window = nullptr;
    SDL_GL_ResetAttributes();
    quit_sdl_if_owned();
}

// The top-left pixel always matches itself, so it ends up transparent. Only alpha is written; the
// colours stay.
void launcher_color_key(unsigned char* pixels, int width, int height, int tolerance) {
    if (pixels == nullptr || width <= 0 || height <= 0) return;
    if (tolerance < 0) tolerance = 0;
    const int r = pixels[0], g = pixels[1], b = pixels[2];
    const std::size_t count = static_cast<std::size_t>(width) * height;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned char* px = pixels + i * 4;
        // Each channel is compared by itself: with a key red of 200 and a tolerance of 10, reds
        // from 190 to 210 match.
        if (std::abs(px[0] - r) <= tolerance && std::abs(px[1] - g) <= tolerance && std::abs(px[2] - b) <= tolerance) {
            px[3] = 0;
        }
    }
}

namespace {

void texture_from_file(LauncherTexture* out, const char* path, bool keyed, int tolerance) {
    if (out == nullptr) return;
    *out = LauncherTexture{0, 0, 0};
    int w = 0, h = 0;
    unsigned char* pixels = launcher_image_load_rgba(path, &w, &h);
    if (pixels == nullptr) return;
    // Keyed before the upload, since the pixels are freed right after it.
    if (keyed) launcher_color_key(pixels, w, h, tolerance);
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // Only level 0 is uploaded, and the default minifying filter expects mipmaps, without which
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    launcher_image_free(pixels);
    *out = LauncherTexture{id, w, h};
}

}  // namespace

void launcher_texture_load(LauncherTexture* out, const char* path) { texture_from_file(out, path, false, 0); }

void launcher_texture_load_keyed(LauncherTexture* out, const char* path, int tolerance) {
    texture_from_file(out, path, true, tolerance);
}

void launcher_texture_free(LauncherTexture* texture) {
    if (texture == nullptr || texture->id == 0) return;
    const GLuint id = texture->id;
    glDeleteTextures(1, &id);
    // Cleared so that a second call doesn't delete an id GL may have handed out again.
    texture->id = 0;
}

}  // namespace corvantel
