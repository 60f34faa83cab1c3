// Creation and shutdown of the host window.
#include "host/window/host_window.h"
#include "host/window/window_messages.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/window/host_config_file.h"
#include "platform/env/env_switch.h"

namespace corvantel {
namespace {

HostWindow* g_current_host_window = nullptr;

constexpr float kDefaultPxPerMm = 3.7795277f;  // 96 dots per inch

// SDL falls back to its invisible drivers when no display answers, and the
// session would run unseen until killed; an explicit SDL_VIDEODRIVER is
// taken as asked. Wayland is tried only when its variable names a
// compositor, and without any display variable only the console's own
// display (KMSDRM).
bool init_video() {
    const bool chosen = runtime_env::nonempty_text("SDL_VIDEODRIVER") != nullptr;
    const bool x11 = runtime_env::nonempty_text("DISPLAY") != nullptr;
    const bool wayland = runtime_env::nonempty_text("WAYLAND_DISPLAY") != nullptr;
    if (!chosen && !wayland)
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, x11 ? "x11,KMSDRM" : "KMSDRM", SDL_HINT_OVERRIDE);
    const bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    const char* driver = ok ? SDL_GetCurrentVideoDriver() : nullptr;
    const bool invisible = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (!chosen && (!ok || invisible)) {
        if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        window_say(
            "host_window: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset or unreachable); "
            "run with --no-window for a headless session\n");
        return false;
    }
    if (!ok) {
        window_say("host_window: SDL_InitSubSystem(VIDEO) failed: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

// The defaults creation sets after clearing the record.
void set_creation_defaults(HostWindow::Impl& m, std::int32_t scale) {
    m.upload_format = SDL_PIXELFORMAT_RGB24;
    m.controller_id = -1;
    m.menu_held_action = -1;
    m.touch_px_per_mm = kDefaultPxPerMm;
    m.display_px_per_mm = kDefaultPxPerMm;
    m.direct_rate = 65536;
    m.assist_tools = 1;
    m.fast_forward_multiplier = 4;
    m.volume = 100;
    m.assist_rewind_key = 30;
    m.assist_fast_key = 31;
    m.assist_rewind_pad = 109;
    m.assist_fast_pad = 111;
    m.window_scale = scale;
}

// "%d,%d,%d,%d" with all four numbers; negative insets become 0.
void read_safe_insets(HostWindow::Impl& m) {
    const char* text = runtime_env::text("CORVANTEL_SAFE_INSETS");
    if (!text) return;
    int v[4] = {};
    if (std::sscanf(text, "%d,%d,%d,%d", &v[0], &v[1], &v[2], &v[3]) != 4) return;
    for (int i = 0; i < 4; ++i) m.safe_insets[i] = v[i] < 0 ? 0 : v[i];
    m.insets_from_env = 1;
}

void set_default_keys(HostWindow::Impl& m) {
    static constexpr std::int32_t kKeys[10] = {27, 29, 229, 40, 79, 80, 82, 81, 25, 6};
    std::memcpy(m.key_map, kKeys, sizeof kKeys);
    for (int i = 0; i < kHotkeyCount; ++i) m.hotkeys[i] = unpack_hotkey(parse_hotkey(kHotkeyDefaults[i]));
}

void read_pixel_density(HostWindow::Impl& m) {
    float dpi = 96.0f;
    const int display = SDL_GetWindowDisplayIndex(m.window);
    float diagonal = 0.0f;
    if (display >= 0 && SDL_GetDisplayDPI(display, &diagonal, nullptr, nullptr) == 0 && diagonal >= 40.0f) {
        dpi = diagonal;
        m.display_px_per_mm = dpi / 25.4f;
    } else {
        m.display_px_per_mm = kDefaultPxPerMm;
    }
    const char* override_text = runtime_env::nonempty_text("CORVANTEL_TOUCH_DPI");
    const double override_dpi = override_text ? std::strtod(override_text, nullptr) : 0.0;
    if (override_dpi >= 40.0) {
        m.touch_dpi_override = 1;
        m.touch_px_per_mm = static_cast<float>(override_dpi / 25.4);
    } else {
        m.touch_px_per_mm = dpi / 25.4f;
    }
}

SDL_Renderer* create_renderer(HostWindow::Impl& m, bool prefer_opengl, bool vsync) {
    const Uint32 flags = SDL_RENDERER_ACCELERATED | (vsync ? Uint32{SDL_RENDERER_PRESENTVSYNC} : Uint32{0});
    // The "direct3d11" driver hint has no meaning off Windows, so no hint is
    // set and the OpenGL choice depends only on the variable being unset.
    if (prefer_opengl && !runtime_env::present("SDL_RENDER_DRIVER")) {
        int opengl = -1;
        for (int i = 0, n = SDL_GetNumRenderDrivers(); i < n; ++i) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && std::strcmp(info.name, "opengl") == 0)
                opengl = i;
        }
        if (opengl >= 0) {
            if (SDL_Renderer* r = SDL_CreateRenderer(m.window, opengl, flags)) return r;
        }
    }
    return SDL_CreateRenderer(m.window, -1, flags);
}

// The renderer with its fallbacks: without vsync, then in software.
bool open_renderer(HostWindow::Impl& m, bool prefer_opengl, bool vsync) {
    m.renderer = create_renderer(m, prefer_opengl, vsync);
    if (!m.renderer && vsync) {
        window_say("host_window: synchronized renderer unavailable; falling back to unsynchronized presentation: %s\n",
                   SDL_GetError());
        m.renderer = SDL_CreateRenderer(m.window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!m.renderer) {
        window_say("host_window: accelerated renderer failed: %s\n", SDL_GetError());
        m.renderer = SDL_CreateRenderer(m.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!m.renderer) {
        window_say("host_window: SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return false;
    }
    return true;
}

void report_renderer(const HostWindow::Impl& m) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(m.renderer, &info) == 0) {
        const char* scaler = m.sharp_scaler ? "sharp" : m.linear_filter ? "linear" : "nearest";
        window_say("host_window: renderer=%s flags=0x%08x vsync=%s%s scaler=%s\n", info.name ? info.name : "unknown",
                   static_cast<unsigned>(info.flags), (info.flags & SDL_RENDERER_PRESENTVSYNC) ? "yes" : "no",
                   m.resize_driven ? " (adaptive)" : "", scaler);
    }
    const int display = SDL_GetWindowDisplayIndex(m.window);
    SDL_DisplayMode mode;
    if (SDL_GetWindowDisplayMode(m.window, &mode) == 0)
        window_say("host_window: %s display=%d mode=%dx%d@%dHz\n", "open", display, mode.w, mode.h, mode.refresh_rate);
}

void start_cadence_recording(HostWindow::Impl& m) {
    if (!runtime_env::switch_on("CORVANTEL_PRESENT_CADENCE")) return;
    m.cadence_enabled = 1;
    m.cadence_ring.assign(kCadenceRingSize, PresentCadenceRecord{});
    m.perf_frequency = SDL_GetPerformanceFrequency();
    const char* path = runtime_env::nonempty_text("CORVANTEL_PRESENT_CADENCE_DUMP");
    m.cadence_path = path ? path : "_present_cadence.csv";
    // dwm_timing_query stays empty: the compositor counter is a Windows call.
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
    m.upload_format = choose_upload_format(m.renderer);
    m.frame_texture =
        SDL_CreateTexture(m.renderer, m.upload_format, SDL_TEXTUREACCESS_STREAMING, m.source_width, m.source_height);
    if (!m.frame_texture && m.upload_format != SDL_PIXELFORMAT_RGB24) {
        m.upload_format = SDL_PIXELFORMAT_RGB24;
        m.frame_texture = SDL_CreateTexture(m.renderer, m.upload_format, SDL_TEXTUREACCESS_STREAMING, m.source_width,
                                            m.source_height);
    }
    if (!m.frame_texture) {
        window_say("host_window: SDL_CreateTexture failed: %s\n", SDL_GetError());
        return false;
    }
    SDL_SetTextureBlendMode(m.frame_texture, SDL_BLENDMODE_NONE);
    const Uint32 flags = SDL_GetWindowFlags(m.window);
    window_say("host_window: upload_format=%s packing=%u hidden=%u focused=%u\n",
               SDL_GetPixelFormatName(m.upload_format), m.upload_format != SDL_PIXELFORMAT_RGB24 ? 1u : 0u,
               (flags & SDL_WINDOW_HIDDEN) ? 1u : 0u, (flags & SDL_WINDOW_INPUT_FOCUS) ? 1u : 0u);
    SDL_SetTextureScaleMode(m.frame_texture, m.linear_filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return true;
}

// ImGui 1.86: the SDL2 platform back end takes only the window, and the
// renderer back end is ImGui_ImplSDLRenderer.
bool start_imgui(HostWindow::Impl& m) {
    IMGUI_CHECKVERSION();
    m.imgui_context = ImGui::CreateContext();
    ImGui::SetCurrentContext(m.imgui_context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    bool ok = ImGui_ImplSDL2_InitForSDLRenderer(m.window);
    if (!ok) {
        window_say("host_window: ImGui SDL2 platform initialization failed\n");
    } else if (!(ok = ImGui_ImplSDLRenderer_Init(m.renderer))) {
        window_say("host_window: ImGui SDL_Renderer2 initialization failed\n");
        ImGui_ImplSDL2_Shutdown();
    }
    if (!ok) {
        ImGui::DestroyContext(m.imgui_context);
        m.imgui_context = nullptr;
    }
    return ok;
}

void open_device_gyro(HostWindow::Impl& m) {
    if (m.device_gyro) return;
    for (int i = 0, n = SDL_NumSensors(); i < n; ++i) {
        if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_GYRO) continue;
        m.device_gyro = SDL_SensorOpen(i);
        if (m.device_gyro) {
            const char* name = SDL_SensorGetName(m.device_gyro);
            window_say("host_window: device gyro=%s\n", name ? name : "available");
        }
        break;
    }
}

void build_colour_table(HostWindow::Impl& m, const char* screen_profile) {
    LcdLutConfig config;
    ScreenProfile profile = ScreenProfile::raw;
    if (screen_profile && parse_screen_profile(screen_profile, std::strlen(screen_profile), &profile))
        config.profile = profile;
    if (const char* env = runtime_env::text("CORVANTEL_SCREEN");
        env && parse_screen_profile(env, std::strlen(env), &profile))
        config.profile = profile;
    const std::int32_t order = m.upload_format == SDL_PIXELFORMAT_ARGB8888   ? 1
                               : m.upload_format == SDL_PIXELFORMAT_ABGR8888 ? 2
                                                                             : 0;
    auto lut = std::make_unique<LcdColorLut>();
    LcdColorLut::build(lut.get(), config, order);
    m.lcd_lut = std::move(lut);
    if (m.lcd_lut->packed_order() == 0)
        m.lut_pixels.resize(static_cast<std::size_t>(m.source_width) * m.source_height * 3);
}

void write_cadence_csv(const HostWindow::Impl& m) {
    std::FILE* f = std::fopen(m.cadence_path.c_str(), "w");
    if (!f) {
        window_say("[present-cadence] cannot write %s\n", m.cadence_path.c_str());
        return;
    }
    const std::uint64_t n = m.present_count < kCadenceRingSize ? m.present_count : kCadenceRingSize;
    const std::uint64_t first = m.present_count - n;
    std::fputs("idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen\n", f);
    const std::uint64_t t0 = m.cadence_ring[first % kCadenceRingSize].start_counter;
    std::uint64_t previous_refresh = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const PresentCadenceRecord& r = m.cadence_ring[(first + i) % kCadenceRingSize];
        const double t_ms = m.perf_frequency ? static_cast<double>(r.start_counter - t0) * 1000.0 /
                                                   static_cast<double>(m.perf_frequency)
                                             : 0.0;
        long long delta = -1;
        if (r.dwm_refresh != 0) {
            if (previous_refresh != 0) delta = static_cast<long long>(r.dwm_refresh - previous_refresh);
            previous_refresh = r.dwm_refresh;
        }
        std::fprintf(f, "%llu,%.3f,%u,%u,%llu,%lld,%u\n", static_cast<unsigned long long>(first + i), t_ms, r.gap_us,
                     r.block_us, static_cast<unsigned long long>(r.dwm_refresh), delta, r.fullscreen ? 1u : 0u);
    }
    std::fclose(f);
    window_say("[present-cadence] dumped %llu presents -> %s\n", static_cast<unsigned long long>(n),
               m.cadence_path.c_str());
}

}  // namespace

HostWindow* current_host_window() { return g_current_host_window; }

HostWindow::HostWindow() = default;

HostWindow::~HostWindow() { shutdown(); }

bool HostWindow::supported() { return true; }

bool HostWindow::create(std::int32_t scale, std::int32_t source_width, std::int32_t source_height, const char* title,
                        const char* screen_profile, bool linear, bool sharp, bool resize_driven, bool resizable) {
    if (created) return true;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !init_video()) return false;
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        window_say("host_window: SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
    if (scale < 1) scale = 1;
    if (source_width < 1) source_width = 240;
    if (source_height < 1) source_height = 160;
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != (SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR)) {
        SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
        SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");
        if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0)
            window_say("host_window: SDL controller/sensor init failed: %s\n", SDL_GetError());
    }

    auto owned = std::make_unique<Impl>();
    Impl& m = *owned;
    set_creation_defaults(m, scale);
    m.source_width = source_width;
    m.source_height = source_height;
    m.non_native = source_width != 240 || source_height != 160;
    m.resize_driven = resize_driven;
    m.resizable = resizable;
    m.sharp_scaler = sharp;
    m.linear_filter = linear && !sharp;
    m.base_title = title ? title : "corvantel";
    if (runtime_env::present("CORVANTEL_TOUCH_CONTROLS")) {
        const bool on = runtime_env::switch_on("CORVANTEL_TOUCH_CONTROLS");
        m.touch_controls = on;
        m.pad_visible = on;
    }
    read_safe_insets(m);
    set_default_keys(m);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, linear ? "linear" : "nearest");

    Uint32 window_flags = runtime_env::switch_on("CORVANTEL_WINDOW_HIDDEN") ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (m.non_native || m.resize_driven || m.resizable) window_flags |= SDL_WINDOW_RESIZABLE;
    m.window = SDL_CreateWindow(m.base_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                scale * source_width, scale * source_height, window_flags);
    if (!m.window) {
        window_say("host_window: SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    read_pixel_density(m);

    const bool vsync = runtime_env::switch_on("CORVANTEL_VSYNC") && !runtime_env::switch_on("CORVANTEL_NO_VSYNC");
    if (!open_renderer(m, prefer_opengl != 0, vsync)) {
        SDL_DestroyWindow(m.window);
        return false;
    }
    report_renderer(m);
    start_cadence_recording(m);
    if (m.non_native || m.resize_driven) SDL_SetRenderDrawColor(m.renderer, 0, 0, 0, 255);
    else SDL_RenderSetLogicalSize(m.renderer, 240, 160);
    if (!create_frame_texture(m)) {
        SDL_DestroyRenderer(m.renderer);
        SDL_DestroyWindow(m.window);
        return false;
    }
    if (!start_imgui(m)) {
        SDL_DestroyTexture(m.frame_texture);
        SDL_DestroyRenderer(m.renderer);
        SDL_DestroyWindow(m.window);
        return false;
    }
    m.imgui_running = 1;
    open_first_controller(m);
    open_device_gyro(m);
    open_audio_output(m);
    build_colour_table(m, screen_profile);

    impl = owned.release();
    created = 1;
    g_current_host_window = this;
    return true;
}

void HostWindow::shutdown() {
    if (impl) {
        Impl& m = *impl;
        if (m.cadence_enabled && m.present_count != 0) write_cadence_csv(m);
        if (m.audio_device != 0) {
            SDL_CloseAudioDevice(m.audio_device);
            m.audio_device = 0;
        }
        report_session_health(m, "exit");
        if (m.bridge_ready) AudioBridge::destroy(&m.bridge);
        if (m.bridge_mutex) SDL_DestroyMutex(m.bridge_mutex);
        m.bridge_mutex = nullptr;
        if (m.controller) {
            if (m.controller_gyro) SDL_GameControllerSetSensorEnabled(m.controller, SDL_SENSOR_GYRO, SDL_FALSE);
            SDL_GameControllerClose(m.controller);
            m.controller = nullptr;
            m.controller_gyro = 0;
            m.controller_id = -1;
        }
        if (m.device_gyro) SDL_SensorClose(m.device_gyro);
        m.device_gyro = nullptr;
        if (m.haptic) SDL_HapticClose(m.haptic);
        m.haptic = nullptr;
        if (g_current_host_window == this) g_current_host_window = nullptr;
        if (m.imgui_running) {
            ImGui::SetCurrentContext(m.imgui_context);
            ImGui_ImplSDLRenderer_Shutdown();
            ImGui_ImplSDL2_Shutdown();
            ImGui::DestroyContext(m.imgui_context);
            m.imgui_context = nullptr;
            m.imgui_running = 0;
        }
        if (m.sharp_target) SDL_DestroyTexture(m.sharp_target);
        m.sharp_target = nullptr;
        HdGpuRenderer::destroy(m.hd_renderer);
        if (m.frame_texture) SDL_DestroyTexture(m.frame_texture);
        if (m.renderer) SDL_DestroyRenderer(m.renderer);
        if (m.window) SDL_DestroyWindow(m.window);
        delete impl;
        impl = nullptr;
    }
    created = 0;
}

void HostWindow::set_title(const char* title) {
    if (!created || !impl || !title) return;
    impl->base_title = title;
    SDL_SetWindowTitle(impl->window, title);
}

}  // namespace corvantel
