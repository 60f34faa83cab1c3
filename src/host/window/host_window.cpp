// Creation and shutdown of the host window: the video output is made here,
// the other parts are opened by their own files.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/window/host_window_detail.h"
#include "host/window/sdl_setup.h"
#include "host/window/window_messages.h"
#include "platform/env/env_switch.h"

namespace corvantel {
namespace {

// Opens the SDL window, renderer, frame texture, ImGui context, input devices, audio output and
// colour table in one fixed sequence, and takes them down again. create fills a record held by a
// local owner and publishes it once the last step that can fail is past, so a failed create leaves
// the object as it was. Later steps read what earlier ones stored: pixel density needs the window,
// and the colour table needs the pixel format settled with the texture. shutdown goes from the
// audio device to the window, and the destructor runs it too.
HostWindow* g_current_host_window = nullptr;

// The defaults creation sets after clearing the record.
void set_creation_defaults(HostWindow::Impl& m, std::int32_t scale) {
    m.video.upload_format = SDL_PIXELFORMAT_RGB24;
    m.input.controller.id = -1;
    m.menu.menu_held_action = -1;
    m.pad.touch_px_per_mm = kDefaultPxPerMm;
    m.video.display_px_per_mm = kDefaultPxPerMm;
    m.audio.direct_rate = 65536;
    m.input.assist_tools = 1;
    m.input.fast_forward_multiplier = 4;
    m.audio.volume = 100;
    m.input.assist_rewind_key = 30;
    m.input.assist_fast_key = 31;
    m.input.assist_rewind_pad = 109;
    m.input.assist_fast_pad = 111;
    m.video.window_scale = scale;
}

// "%d,%d,%d,%d" with all four numbers; negative insets become 0.
void read_safe_insets(HostWindow::Impl& m) {
    const char* text = runtime_env::text("CORVANTEL_SAFE_INSETS");
    if (!text) return;
    int v[4] = {};
    // All four numbers or nothing: "10,20" leaves the insets and insets_from_env untouched, while
    // "-4,24,0,12" stores 0, 24, 0, 12 and sets the flag.
    if (std::sscanf(text, "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) != 4) return;
    for (int i = 0; i < 4; ++i) m.video.safe_insets[i] = v[i] < 0 ? 0 : v[i];
    m.video.insets_from_env = 1;
}

void set_default_keys(HostWindow::Impl& m) {
    std::memcpy(m.input.key_map, kDefaultKeyScancodes.data(), sizeof m.input.key_map);
    for (int i = 0; i < kHotkeyCount; ++i)
        m.input.hotkeys[i] = unpack_hotkey(parse_hotkey(kHotkeyDefaults[i], sdl_keycode_of_name));
}

// Sets two densities, one for the display and one for touch, and needs the window to exist to know
// its display. A reported 160 dpi gives 160 / 25.4 = 6.3 pixels per mm for both.
// CORVANTEL_TOUCH_DPI replaces the touch value alone.
void read_pixel_density(HostWindow::Impl& m) {
    float dpi = 96.0f;
    const int display = SDL_GetWindowDisplayIndex(m.video.window);
    float diagonal = 0.0f;
    // A reading below 40 dpi counts as no reading; the touch density then falls back to 96 dpi,
    // about 3.78 pixels per mm.
    if (display >= 0 && SDL_GetDisplayDPI(display, &diagonal, nullptr, nullptr) == 0 && diagonal >= 40.0f) {
        dpi = diagonal;
        m.video.display_px_per_mm = dpi / 25.4f;
    } else {
        m.video.display_px_per_mm = kDefaultPxPerMm;
    }
    const char* override_text = runtime_env::nonempty_text("CORVANTEL_TOUCH_DPI");
    // strtod gives 0 for text that doesn't begin with a number, which the 40 dpi floor then
    // rejects like an unset variable.
    const double override_dpi = override_text ? std::strtod(override_text, nullptr) : 0.0;
    if (override_dpi >= 40.0) {
        m.pad.touch_dpi_override = 1;
        m.pad.touch_px_per_mm = static_cast<float>(override_dpi / 25.4);
    } else {
        m.pad.touch_px_per_mm = dpi / 25.4f;
    }
}

void report_renderer(const HostWindow::Impl& m) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(m.video.renderer, &info) == 0) {
        const char* scaler = m.video.sharp_scaler ? "sharp" : m.video.linear_filter ? "linear" : "nearest";
        window_say("host_window: renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n", info.name ? info.name : "unknown",
                   static_cast<unsigned>(info.flags), (info.flags & SDL_RENDERER_PRESENTVSYNC) ? "yes" : "no",
                   m.video.resize_driven ? " (adaptive)" : "", scaler);
    }
    const int display = SDL_GetWindowDisplayIndex(m.video.window);
    SDL_DisplayMode mode;
    if (SDL_GetWindowDisplayMode(m.video.window, &mode) == 0)
        window_say("host_window: %s display=%d mode=%dx%d@%dHz\n", "open", display, mode.w, mode.h, mode.refresh_rate);
}

// ARGB8888 when the renderer lists it, else ABGR8888, else RGB24.
std::uint32_t choose_upload_format(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0) return SDL_PIXELFORMAT_RGB24;
    bool argb = false;
    bool abgr = false;
    for (Uint32 i = 0; i < info.num_texture_formats; ++i) {
        argb |= info.texture_formats[i] == SDL_PIXELFORMAT_ARGB8888;
        abgr |= info.texture_formats[i] == SDL_PIXELFORMAT_ABGR8888;
    }
    return argb ? SDL_PIXELFORMAT_ARGB8888 : abgr ? SDL_PIXELFORMAT_ABGR8888 : SDL_PIXELFORMAT_RGB24;
}

bool create_frame_texture(HostWindow::Impl& m) {
    m.video.upload_format = choose_upload_format(m.video.renderer);
    m.video.frame_texture = SDL_CreateTexture(m.video.renderer, m.video.upload_format, SDL_TEXTUREACCESS_STREAMING,
                                              m.video.source_width, m.video.source_height);
    // Being listed doesn't guarantee that creation succeeds, so a packed format gets one retry as
    // RGB24. upload_format changes with it, because build_colour_table later derives its packing
    // from that field.
    if (!m.video.frame_texture && m.video.upload_format != SDL_PIXELFORMAT_RGB24) {
        m.video.upload_format = SDL_PIXELFORMAT_RGB24;
        m.video.frame_texture = SDL_CreateTexture(m.video.renderer, m.video.upload_format, SDL_TEXTUREACCESS_STREAMING,
                                                  m.video.source_width, m.video.source_height);
    }
    if (!m.video.frame_texture) {
        window_say("host_window: SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetTextureBlendMode(m.video.frame_texture, SDL_BLENDMODE_NONE);
    const Uint32 flags = SDL_GetWindowFlags(m.video.window);
    window_say("host_window: upload_format=%s packing=%u hidden=%u focused=%u\n",
               SDL_GetPixelFormatName(m.video.upload_format), m.video.upload_format != SDL_PIXELFORMAT_RGB24 ? 1u : 0u,
               (flags & SDL_WINDOW_HIDDEN) ? 1u : 0u, (flags & SDL_WINDOW_INPUT_FOCUS) ? 1u : 0u);
    // Overrides the filter the texture took from the scale quality hint: with both linear and
    // sharp requested the hint says linear, but linear_filter is off and the texture is set to
    // nearest.
    SDL_SetTextureScaleMode(m.video.frame_texture, m.video.linear_filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return true;
}

// Applies the profile argument first and CORVANTEL_SCREEN second, so a valid variable wins; a name
// that doesn't parse leaves the earlier choice, or the config's default, in place. Must follow
// create_frame_texture, which can still change upload_format.
void build_colour_table(HostWindow::Impl& m, const char* screen_profile) {
    LcdLutConfig config;
    ScreenProfile profile = ScreenProfile::raw;
    if (screen_profile && parse_screen_profile(screen_profile, std::strlen(screen_profile), &profile))
        config.profile = profile;
    if (const char* env = runtime_env::text("CORVANTEL_SCREEN");
        env && parse_screen_profile(env, std::strlen(env), &profile))
        config.profile = profile;
    const std::int32_t order = m.video.upload_format == SDL_PIXELFORMAT_ARGB8888   ? 1
                               : m.video.upload_format == SDL_PIXELFORMAT_ABGR8888 ? 2
                                                                                   : 0;
    auto lut = std::make_unique<LcdColorLut>();
    LcdColorLut::build(lut.get(), config, order);
    m.video.lcd_lut = std::move(lut);
    // Order 0 is the RGB24 case, which gets a buffer of three bytes per source pixel: 240 x 160 x
    // 3 = 115200. The cast makes the product size_t from the first factor on.
    if (m.video.lcd_lut->packed_order() == 0)
        m.video.lut_pixels.resize(static_cast<std::size_t>(m.video.source_width) * m.video.source_height * 3);
}

}  // namespace

HostWindow* current_host_window() { return g_current_host_window; }

HostWindow::HostWindow() = default;

HostWindow::~HostWindow() { shutdown(); }

bool HostWindow::supported() { return true; }

// A second call on a created window returns true and ignores its arguments. Failing video, window,
// renderer, texture or ImGui ends creation; failing audio doesn't.
bool HostWindow::create(std::int32_t scale, std::int32_t source_width, std::int32_t source_height, const char* title,
                        const char* screen_profile, bool linear, bool sharp, bool resize_driven, bool resizable) {
    if (created) return true;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !sdl_start_video(kWindowTag)) return false;
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        window_say("host_window: SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
    if (scale < 1) scale = 1;
    if (source_width < 1) source_width = 240;
    if (source_height < 1) source_height = 160;
    sdl_start_controllers(kWindowTag);

    // The local owner frees the record on an early return; the SDL handles made so far are
    // destroyed by hand on each path, newest first.
    auto owned = std::make_unique<Impl>();
    Impl& m = *owned;
    set_creation_defaults(m, scale);
    m.video.source_width = source_width;
    m.video.source_height = source_height;
    m.video.non_native = source_width != 240 || source_height != 160;
    m.video.resize_driven = resize_driven;
    m.video.resizable = resizable;
    m.video.sharp_scaler = sharp;
    m.video.linear_filter = linear && !sharp;
    m.video.base_title = title ? title : "corvantel";
    // Unset leaves both pad fields at their initial values; a variable that is set forces both, on
    // or off.
    if (runtime_env::present("CORVANTEL_TOUCH_CONTROLS")) {
        const bool on = runtime_env::switch_on("CORVANTEL_TOUCH_CONTROLS");
        m.pad.touch_controls = on;
        m.pad.pad_visible = on;
    }
    read_safe_insets(m);
    set_default_keys(m);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "linear" : "nearest");

    Uint32 window_flags = runtime_env::switch_on("CORVANTEL_WINDOW_HIDDEN") ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (m.video.non_native || m.video.resize_driven || m.video.resizable) window_flags |= SDL_WINDOW_RESIZABLE;
    m.video.window = SDL_CreateWindow(m.video.base_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                      scale * source_width, scale * source_height, window_flags);
    if (!m.video.window) {
        window_say("host_window: SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    read_pixel_density(m);

    const bool vsync = runtime_env::switch_on("CORVANTEL_VSYNC") && !runtime_env::switch_on("CORVANTEL_NO_VSYNC");
    // prefer_opengl is read here, so it has to be set before create to take effect.
    m.video.renderer = sdl_open_renderer(m.video.window, prefer_opengl != 0, vsync, kWindowTag);
    if (!m.video.renderer) {
        SDL_DestroyWindow(m.video.window);
        return false;
    }
    report_renderer(m);
    start_cadence_recording(m.stats);
    // At 240 x 160 with a fixed view SDL scales through the logical size; other sizes and the
    // resize-driven view leave it unset and get a black draw colour instead.
    if (m.video.non_native || m.video.resize_driven) SDL_SetRenderDrawColor(m.video.renderer, 0, 0, 0, 255);
    else SDL_RenderSetLogicalSize(m.video.renderer, 240, 160);
    if (!create_frame_texture(m)) {
        SDL_DestroyRenderer(m.video.renderer);
        SDL_DestroyWindow(m.video.window);
        return false;
    }
    m.video.imgui_context = imgui_start(m.video.window, m.video.renderer, kWindowTag);
    if (!m.video.imgui_context) {
        SDL_DestroyTexture(m.video.frame_texture);
        SDL_DestroyRenderer(m.video.renderer);
        SDL_DestroyWindow(m.video.window);
        return false;
    }
    m.video.imgui_running = 1;
    if (const char* path = runtime_env::nonempty_text("CORVANTEL_MENU_TEXT_DUMP"))
        m.video.menu_text_dump = MenuTextDump(path);
    open_input_devices(m.input);
    // In callback mode SDL keeps the address of m.audio and calls from its own thread, so the
    // record has to stay where it is; release below hands over the pointer without moving it.
    open_audio_output(m.audio);
    build_colour_table(m, screen_profile);

    impl = owned.release();
    created = 1;
    g_current_host_window = this;
    return true;
}

void HostWindow::shutdown() {
    if (impl) {
        Impl& m = *impl;
        if (m.stats.cadence_enabled && m.stats.present_count != 0) write_cadence_csv(m.stats);
        // Closing the device first ends the callback, so the report reads audio state that the
        // callback no longer changes, and the bridge can then be freed.
        stop_audio_device(m.audio);
        report_session_health(m.stats.health, m.audio, "exit");
        close_audio_output(m.audio);
        close_input_devices(m.input);
        // A later window may have taken the pointer; it is left alone in that case.
        if (g_current_host_window == this) g_current_host_window = nullptr;
        if (m.video.imgui_running) {
            imgui_stop(m.video.imgui_context);
            m.video.imgui_context = nullptr;
            m.video.imgui_running = 0;
        }
        // Textures go before their renderer, since SDL_DestroyRenderer frees the textures that
        // remain and would leave these pointers stale.
        if (m.video.sharp_target) SDL_DestroyTexture(m.video.sharp_target);
        m.video.sharp_target = nullptr;
        HdGpuRenderer::destroy(m.video.hd_renderer);
        if (m.video.frame_texture) SDL_DestroyTexture(m.video.frame_texture);
        if (m.video.renderer) SDL_DestroyRenderer(m.video.renderer);
        if (m.video.window) SDL_DestroyWindow(m.video.window);
        delete impl;
        impl = nullptr;
    }
    created = 0;
}

void HostWindow::set_title(const char* title) {
    if (!created || !impl || !title) return;
    impl->video.base_title = title;
    sdl_set_window_title(impl->video.window, title);
}

}  // namespace corvantel
