/*
 * Brings up the SDL and ImGui parts a window needs, and falls back or reports through window_say
 * when one fails. Video has to start first, since the renderer needs a window and ImGui needs
 * both. imgui_stop undoes imgui_start in reverse order. GameControllerSlot holds at most one open
 * controller and follows plug and unplug events, moving on to another connected controller when
 * its own is removed.
 */
#include "host/window/sdl_setup.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/window/window_messages.h"
#include "platform/env/env_switch.h"

namespace corvantel {
namespace {

// Looks up the OpenGL driver's index by name when it is preferred. If it is missing or fails to
// open, index -1 lets SDL choose, which is also how SDL_RENDER_DRIVER gets its say.
SDL_Renderer* create_renderer(SDL_Window* window, bool prefer_opengl, bool vsync) {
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
            if (SDL_Renderer* r = SDL_CreateRenderer(window, opengl, flags)) return r;
        }
    }
    return SDL_CreateRenderer(window, -1, flags);
}

}  // namespace

// SDL falls back to its invisible drivers when no display answers, and the
// session would run unseen until killed; an explicit SDL_VIDEODRIVER is
// taken as asked. Wayland is tried only when its variable names a
// compositor, and without any display variable only the console's own
// display (KMSDRM).
bool sdl_start_video(const char* tag) {
    const bool chosen = runtime_env::nonempty_text("SDL_VIDEODRIVER") != nullptr;
    const bool x11 = runtime_env::nonempty_text("DISPLAY") != nullptr;
    const bool wayland = runtime_env::nonempty_text("WAYLAND_DISPLAY") != nullptr;
    // Override priority is needed because SDL lets an environment variable of the same name win
    // over a weaker hint. The drivers in the list are tried from left to right.
    if (!chosen && !wayland)
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, x11 ? "x11,KMSDRM" : "KMSDRM", SDL_HINT_OVERRIDE);
    const bool ok = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    const char* driver = ok ? SDL_GetCurrentVideoDriver() : nullptr;
    const bool invisible = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    if (!chosen && (!ok || invisible)) {
        // An invisible driver counts as a successful start, so it has to be shut down again before
        // failure is returned.
        if (ok) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        window_say(
            "%s: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset or unreachable); "
            "run with --no-window for a headless session\n",
            tag);
        return false;
    }
    if (!ok) {
        window_say("%s: SDL_InitSubSystem(VIDEO) failed: %s\n", tag, SDL_GetError());
        return false;
    }
    return true;
}

// Sets a title with non-ASCII characters under a UTF-8 character locale, switching only if the
// current one isn't UTF-8. Plain ASCII titles leave the locale alone.
void sdl_set_window_title(SDL_Window* window, const char* title) {
    if (window == nullptr || title == nullptr) return;
    bool ascii = true;
    for (const char* p = title; *p != '\0'; ++p) ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
    const char* current = std::setlocale(LC_CTYPE, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string it returned.
    const std::string before = current != nullptr ? current : "C";
    const bool utf8 = before.find("UTF-8") != std::string::npos || before.find("utf8") != std::string::npos;
    // The two spellings cover systems that name the locale differently. If neither exists the
    // title is set under the current locale and there is nothing to restore.
    const bool switched =
        !ascii && !utf8 &&
        (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr || std::setlocale(LC_CTYPE, "C.utf8") != nullptr);
    SDL_SetWindowTitle(window, title);
    // The locale belongs to the whole process, so it is put back right after the call.
    if (switched) std::setlocale(LC_CTYPE, before.c_str());
}

void sdl_start_controllers(const char* tag) {
    // Both subsystems must be running to skip the start. SDL counts each start, so repeating it
    // would need as many stops.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) == (SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR)) return;
    // The hints come before the start, so that the controller drivers see them as they come up.
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5_RUMBLE", "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0)
        window_say("%s: SDL controller/sensor init failed: %s\n", tag, SDL_GetError());
}

// Tries up to three steps: the renderer as asked, an accelerated one without vsync if vsync was
// asked for, then software. The result is null only when all of them fail. Each message is printed
// before the next attempt, which could replace SDL's error text.
SDL_Renderer* sdl_open_renderer(SDL_Window* window, bool prefer_opengl, bool vsync, const char* tag) {
    SDL_Renderer* renderer = create_renderer(window, prefer_opengl, vsync);
    if (!renderer && vsync) {
        window_say("%s: synchronized renderer unavailable; falling back to unsynchronized presentation: %s\n", tag,
                   SDL_GetError());
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!renderer) {
        window_say("%s: accelerated renderer failed: %s\n", tag, SDL_GetError());
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!renderer) window_say("%s: SDL_CreateRenderer failed: %s\n", tag, SDL_GetError());
    return renderer;
}

// ImGui 1.86: the SDL2 platform back end takes only the window, and the
// renderer back end is ImGui_ImplSDLRenderer.
ImGuiContext* imgui_start(SDL_Window* window, SDL_Renderer* renderer, const char* tag) {
    IMGUI_CHECKVERSION();
    ImGuiContext* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files into the working directory.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsDark();
    bool ok = ImGui_ImplSDL2_InitForSDLRenderer(window);
    if (!ok) {
        window_say("%s: ImGui SDL2 platform initialization failed\n", tag);
    } else if (!(ok = ImGui_ImplSDLRenderer_Init(renderer))) {
        window_say("%s: ImGui SDL_Renderer2 initialization failed\n", tag);
        // Here only the platform back end is up, so it alone is shut down before the context goes.
        ImGui_ImplSDL2_Shutdown();
    }
    if (!ok) {
        ImGui::DestroyContext(context);
        return nullptr;
    }
    return context;
}

void imgui_stop(ImGuiContext* context) {
    if (context == nullptr) return;
    // The shutdown calls work on the current context, which may be another one by now.
    ImGui::SetCurrentContext(context);
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(context);
}

bool GameControllerSlot::attached() const { return device != nullptr && SDL_GameControllerGetAttached(device); }

// Overwrites device without closing it, so callers make sure the slot is empty first. The index is
// only a place in SDL's present device list; the instance id stored here is what removal events
// carry.
bool GameControllerSlot::take(int index, const char* tag) {
    device = SDL_GameControllerOpen(index);
    if (device == nullptr) return false;
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(device);
    id = joystick != nullptr ? SDL_JoystickInstanceID(joystick) : -1;
    // gyro is set only if the sensor was really switched on, and close relies on it to switch the
    // sensor off.
    if (SDL_GameControllerHasSensor(device, SDL_SENSOR_GYRO) &&
        SDL_GameControllerSetSensorEnabled(device, SDL_SENSOR_GYRO, SDL_TRUE) == 0)
        gyro = 1;
    const char* name = SDL_GameControllerName(device);
    window_say("%s: controller=%s id=%d gyro=%s\n", tag, name != nullptr ? name : "unknown", id,
               gyro ? "enabled" : "unavailable");
    std::fflush(stderr);
    return true;
}

void GameControllerSlot::close() {
    if (device == nullptr) return;
    // The sensor goes off first, since the device handle is invalid once closed.
    if (gyro) SDL_GameControllerSetSensorEnabled(device, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(device);
    device = nullptr;
    gyro = 0;
    id = -1;
}

void GameControllerSlot::open_first(const char* tag) {
    // The loop ends at the first controller that opens; one that fails to open leaves device null
    // and the next is tried.
    for (int i = 0; i < SDL_NumJoysticks() && device == nullptr; ++i) {
        if (SDL_IsGameController(i)) take(i, tag);
    }
}

// Returns true for every plug or unplug event, even one that changes nothing, such as a second
// controller arriving while one is held.
bool GameControllerSlot::follow_device_event(const SDL_Event& e, const char* tag) {
    if (e.type == SDL_CONTROLLERDEVICEADDED) {
        if (device == nullptr && SDL_IsGameController(e.cdevice.which)) take(e.cdevice.which, tag);
        return true;
    }
    if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
        // In a removal event which is an instance id, while in an added event it is a device
        // index, hence the comparison with id here.
        if (device != nullptr && e.cdevice.which == id) {
            close();
            open_first(tag);
        }
        return true;
    }
    return false;
}

}  // namespace corvantel
