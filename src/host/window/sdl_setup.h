#pragma once
// The SDL and Dear ImGui set-up a window of this program starts with: the
// video driver choice, the controller and sensor subsystems, the renderer
// with its fallbacks, the ImGui context with its SDL back ends, and the one
// game controller in use with its hot-plug. The session window uses it; the
// launcher's window can open the same way. `tag` starts every line these
// print ("host_window" for the session window).
#include <SDL.h>

#include <cstdint>

struct ImGuiContext;

namespace corvantel {

// SDL's video subsystem on a display a user can see; false (with a line)
// when there is none or the start failed. An explicit SDL_VIDEODRIVER is
// taken as asked.
bool sdl_start_video(const char* tag);

// SDL_SetWindowTitle for a UTF-8 title. Xlib converts a title through the
// C library's character type before it sets WM_NAME and _NET_WM_NAME; in
// the "C" locale a title with an em dash is refused and the title bar keeps
// its old text. A title beyond ASCII is therefore set under a UTF-8
// character type (the locale is put back right after); an ASCII one as is,
// so that WM_NAME stays a plain string for every reader.
void sdl_set_window_title(SDL_Window* window, const char* title);
// The game controller and sensor subsystems, once per process.
void sdl_start_controllers(const char* tag);

// An accelerated renderer (OpenGL first when asked and SDL_RENDER_DRIVER is
// unset), else one without vsync, else a software one; null with a line.
SDL_Renderer* sdl_open_renderer(SDL_Window* window, bool prefer_opengl, bool vsync, const char* tag);

// A Dear ImGui context on the window and renderer, current on return; null
// with a line when a back end did not start.
ImGuiContext* imgui_start(SDL_Window* window, SDL_Renderer* renderer, const char* tag);
void imgui_stop(ImGuiContext* context);

// The one game controller in use: the first attached one, kept until it is
// removed; further controllers are ignored meanwhile.
struct GameControllerSlot {
    SDL_GameController* device = nullptr;
    std::int32_t id = -1;  // joystick instance id
    std::uint8_t gyro = 0;

    bool attached() const;
    // Opens the controller at a device index, with its gyro when it has one.
    bool take(int index, const char* tag);
    void close();
    void open_first(const char* tag);
    // Hot-plug: an added controller while none is in use, the removal of the
    // one in use (then the next attached one). True when the event was one.
    bool follow_device_event(const SDL_Event& e, const char* tag);
};

}  // namespace corvantel
