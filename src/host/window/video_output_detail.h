#pragma once
// The window's video output: the SDL window and renderer, the streaming
// frame texture, the GPU renderer of high-resolution frames, the sharp
// scaler's target, the colour table, the Dear ImGui context, the view
// settings and the layout of the last presented frame.
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/colour/lcd_color_lut.h"
#include "host/gpu/hd_gpu_renderer.h"
#include "host/touch/pad_state.h"
#include "host/window/menu_text_dump.h"

struct ImGuiContext;

namespace corvantel {

class HostOverlay;

struct VideoOutput {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* frame_texture = nullptr;
    HdGpuRenderer::Holder hd_renderer;
    std::uint8_t hd_tried = 0;
    SDL_Texture* pending_hd_texture = nullptr;  // owned by hd_renderer
    std::uint32_t upload_format = SDL_PIXELFORMAT_RGB24;
    std::vector<std::uint32_t> packed_pixels;
    std::int32_t surface_width = 0;
    std::int32_t surface_height = 0;
    std::vector<std::uint8_t> downsampled_pixels;
    SDL_Texture* sharp_target = nullptr;
    std::int32_t sharp_target_width = 0;
    std::int32_t sharp_target_height = 0;
    std::uint8_t sharp_fallback_logged = 0;
    std::unique_ptr<LcdColorLut> lcd_lut;
    std::vector<std::uint8_t> lut_pixels;
    ImGuiContext* imgui_context = nullptr;
    std::uint8_t imgui_running = 0;
    MenuTextDump menu_text_dump{""};
    std::int32_t source_width = 240;
    std::int32_t source_height = 160;
    std::uint8_t non_native = 0;
    std::uint8_t resize_driven = 0;
    std::uint8_t resizable = 0;
    std::uint8_t linear_filter = 0;
    std::uint8_t sharp_scaler = 0;
    std::int32_t window_scale = 1;
    std::int32_t fullscreen_mode = 0;
    std::string base_title;
    float display_px_per_mm = kDefaultPxPerMm;
    std::int32_t safe_insets[4] = {};  // left, top, right, bottom
    std::uint8_t insets_from_env = 0;
    std::int32_t view_margins[4] = {};  // left, right, top, bottom
    std::int32_t drawable_w = 0;
    std::int32_t drawable_h = 0;
    std::int32_t image_x = 0;
    std::int32_t image_y = 0;
    std::int32_t image_w = 0;
    std::int32_t image_h = 0;
    std::int32_t image_scale = 0;
    std::uint8_t top_aligned = 0;
    std::function<void(const HostOverlay&)> overlay_hook;
};

// Drawable pixels to the game's source pixels; false outside the picture
// or while the layout is empty.
bool drawable_to_source(const VideoOutput& v, float x, float y, float& vx, float& vy);

}  // namespace corvantel
