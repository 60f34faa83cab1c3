/*
 * Runs a text script against the launcher, one command per drawn frame, so pages can be opened,
 * input synthesised and frames saved with no user present. launcher_script_load splits the text
 * once into g_script; after that a tick per frame calls launcher_script_step, which first settles
 * what earlier commands left over (a key release, a wait) and then hands the next command to
 * run_command. Mouse, key and text commands go through SDL's event queue, so the launcher receives
 * them as it would real input. A return of 1 asks the caller to quit, and running off the end of
 * the script asks for the same.
 */
#include "launcher/script/launcher_script.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/input/launcher_input.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "platform/env/env_switch.h"
#include "platform/folder_write.h"

namespace corvantel {
namespace {

// The entries of commands point into text, so the two belong together: text must stay unchanged
// while a script runs, and a reset has to clear both.
struct Script {
    char text[kLauncherScriptBytes];
    char* commands[kLauncherScriptCommands];
    std::int32_t count;
    bool active;
    std::int32_t next;
    std::int32_t wait;
    char text_buffer[256];
};

Script g_script;

bool starts(const char* command, const char* prefix) { return std::strncmp(command, prefix, std::strlen(prefix)) == 0; }

// Lists the commands that run_command carries out through the model without a null check. A new
// command that dereferences the model has to be added here, or a frame without one would crash on
// it.
bool needs_model(const char* c) {
    return starts(c, "view:") || starts(c, "player:") || starts(c, "capbtn:") || starts(c, "caphk:");
}

void run_view(LauncherModel* m, const char* name) {
    static constexpr struct {
        const char* name;
        std::int32_t view;
    } kViews[] = {{"dashboard", 0}, {"settings", 1},     {"controller", 2}, {"assist_tools", 5},
                  {"credits", 6},   {"netplay_mode", 8}, {"netplay", 3},    {"lobby", 7}};
    for (const auto& v : kViews) {
        if (std::strcmp(name, v.name) != 0) continue;
        // Cleared before the switch, so the page starts with 0. launcher_view_set clears it only
        // when the netplay view is left.
        if (v.view == kLauncherViewNetplay) m->netplay_autostart = 0;
        launcher_view_set(m, v.view);
        return;
    }
}

// Answers 0, which SDL gives to no window, when there is no window yet.
std::uint32_t window_id(LauncherPlatform* platform) {
    return platform != nullptr && platform->window != nullptr ? SDL_GetWindowID(platform->window) : 0;
}

// Sends one left click as motion, press and release, all in the same frame. Fractions are cut off,
// so "12.9,40.2" clicks at 12,40; text that does not give two numbers does nothing.
void run_click(LauncherPlatform* platform, const char* arg) {
    float fx = 0, fy = 0;
    if (std::sscanf(arg, "%f,%f", &fx, &fy) != 2) return;
    const int x = static_cast<int>(fx);
    const int y = static_cast<int>(fy);
    // Moves the pointer itself as well, so code that asks SDL for the mouse position agrees with
    // the events that follow.
    if (platform != nullptr && platform->window != nullptr) SDL_WarpMouseInWindow(platform->window, x, y);
    const std::uint32_t id = window_id(platform);
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id;
    e.motion.x = x;
    e.motion.y = y;
    SDL_PushEvent(&e);
    for (const bool down : {true, false}) {
        SDL_Event b{};
        b.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        b.button.windowID = id;
        b.button.button = 1;
        b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        b.button.clicks = 1;
        b.button.x = x;
        b.button.y = y;
        SDL_PushEvent(&b);
    }
}

// The key whose release is still owed; SDLK_UNKNOWN means none. launcher_script_step sends it
// before anything else, so a "key:" command takes two frames.
SDL_Keycode g_pending_release = SDLK_UNKNOWN;

void push_key(SDL_Keycode key, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = KMOD_NONE;
    SDL_PushEvent(&e);
}

void run_key(const char* name) {
    const SDL_Keycode key = std::strcmp(name, "escape") == 0 ? SDLK_ESCAPE : SDL_GetKeyFromName(name);
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "[dbg] unknown key: %s\n", name);
        return;
    }
    push_key(key, true);
    // The release comes a frame later: a press and its release in one
    // frame never reach ImGui as a press.
    g_pending_release = key;
}

// The text cannot hold a ';', since that ends the command. The buffer keeps up to 255 bytes for
// launcher_script_state, more than the event can carry.
void run_text(const char* text) {
    std::snprintf(g_script.text_buffer, sizeof g_script.text_buffer, "%s", text);
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The event carries the first 31 bytes.
    const std::size_t n = std::min(std::strlen(g_script.text_buffer), sizeof e.text.text - 1);
    std::memcpy(e.text.text, g_script.text_buffer, n);
    e.text.text[n] = '\0';
    SDL_PushEvent(&e);
}

// Carries out one command and answers 1 only for "quit". A malformed or unknown command still uses
// up its frame, and the script goes on.
int run_command(LauncherPlatform* platform, LauncherModel* m, const char* c) {
    if (starts(c, "view:")) {
        run_view(m, c + 5);
    } else if (starts(c, "player:")) {
        // atoi gives 0 for text that is no number, so "player:x" picks player 0 and "player:12" is
        // held to 7.
        m->current_player = std::clamp(std::atoi(c + 7), 0, 7);
    } else if (starts(c, "capbtn:")) {
        launcher_capture_key_begin(m, std::atoi(c + 7));
    } else if (starts(c, "caphk:")) {
        launcher_capture_hotkey_begin(m, std::atoi(c + 6));
    } else if (starts(c, "size:")) {
        int w = 0, h = 0;
        if (std::sscanf(c + 5, "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && platform != nullptr &&
            platform->window != nullptr) {
            SDL_SetWindowSize(platform->window, w, h);
            platform_update_scale(platform);
        }
    } else if (starts(c, "click:")) {
        run_click(platform, c + 6);
    } else if (starts(c, "key:")) {
        run_key(c + 4);
    } else if (starts(c, "text:")) {
        run_text(c + 5);
    } else if (starts(c, "wait:")) {
        // "wait:n" holds the script for n frames, its own frame the first of
        // them: a script's frame count is the sum of its commands' frames.
        const int frames = std::atoi(c + 5);
        g_script.wait = frames > 1 ? frames - 1 : 0;
    } else if (starts(c, "shot:")) {
        // The drawable size is used, not the window size, because the shot reads framebuffer
        // pixels and the two differ on scaled displays.
        const int w = platform != nullptr ? platform->drawable_width : 0;
        const int h = platform != nullptr ? platform->drawable_height : 0;
        launcher_script_shot(c + 5, w, h);
    } else if (std::strcmp(c, "quit") == 0) {
        return 1;
    } else {
        std::fprintf(stderr, "[dbg] unknown command: %s\n", c);
    }
    return 0;
}

// Appends whatever the encoder hands over, so it does not matter in how many pieces the PNG
// arrives.
void append_png(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

void launcher_script_load() {
    g_script = Script{};
    g_pending_release = SDLK_UNKNOWN;
    const char* value = runtime_env::nonempty_text("ZUB_SCRIPT");
    if (value == nullptr) return;
    // A copy is needed because strtok_r writes NULs into the text it splits. Anything past
    // kLauncherScriptBytes - 1 bytes is cut off.
    std::snprintf(g_script.text, sizeof g_script.text, "%s", value);
    char* save = nullptr;
    for (char* piece = strtok_r(g_script.text, ";", &save); piece != nullptr; piece = strtok_r(nullptr, ";", &save)) {
        while (*piece == ' ') ++piece;
        // Blank pieces are not counted: "view:settings; ;wait:10;quit" gives three commands.
        if (*piece == '\0') continue;
        if (g_script.count == kLauncherScriptCommands) break;
        g_script.commands[g_script.count++] = piece;
    }
    g_script.active = g_script.count > 0;
    if (g_script.active) std::fprintf(stderr, "[dbg] script: %d commands\n", g_script.count);
}

int launcher_script_step(LauncherPlatform* platform, LauncherModel* m) {
    if (!g_script.active || (m != nullptr && m->exit_action != 0)) return 0;
    // The release goes first and takes the whole frame, so the next command never shares a frame
    // with it.
    if (g_pending_release != SDLK_UNKNOWN) {
        push_key(g_pending_release, false);
        g_pending_release = SDLK_UNKNOWN;
        return 0;
    }
    if (g_script.wait > 0) {
        --g_script.wait;
        return 0;
    }
    // A script without "quit" therefore still ends the launcher once its last command and wait are
    // done.
    if (g_script.next >= g_script.count) return 1;
    const char* command = g_script.commands[g_script.next];
    // next is not advanced, so the same command is tried again next frame and the order of the
    // script is kept.
    if (m == nullptr && needs_model(command)) return 0;
    ++g_script.next;
    return run_command(platform, m, command);
}

int launcher_script_tick(LauncherPlatform* platform, LauncherModel* m) {
    const int quit = launcher_script_step(platform, m);
    // Once exit_action is set, launcher_script_step answers 0, so the request is made a single
    // time.
    if (quit == 1 && m != nullptr) m->exit_action = 2;
    return quit;
}

int launcher_script_tick_bare(LauncherPlatform* platform) { return launcher_script_step(platform, nullptr); }

int launcher_script_shot(const char* path, int width, int height) {
    if (width < 1 || height < 1) return 0;
    const char* shown = path != nullptr ? path : "";
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> png;
    try {
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", shown);
        return 0;
    }
    // Rows must follow each other without padding for the i * 4 indexing below. With an alignment
    // of 8, a row of 3 pixels would take 16 bytes instead of 12.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    // Packs RGBA to RGB in place. Going forward, a pixel lands at or before its old position
    // (pixel 2 moves from byte 8 to byte 6), so none is overwritten before it is read; memmove is
    // needed because source and target can overlap.
    for (std::size_t i = 0; i < count; ++i) std::memmove(&pixels[i * 3], &pixels[i * 4], 3);
    // GL rows start at the bottom.
    std::vector<unsigned char> swap(row);
    // In a frame of 5 rows, 0 and 4 then 1 and 3 change places, and row 2 stays.
    for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        unsigned char* a = &pixels[static_cast<std::size_t>(top) * row];
        unsigned char* b = &pixels[static_cast<std::size_t>(bottom) * row];
        std::memcpy(swap.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, swap.data(), row);
    }
    const bool encoded =
        stbi_write_png_to_func(append_png, &png, width, height, 3, pixels.data(), static_cast<int>(row)) != 0;
    // The file is written only after the whole PNG was encoded in memory.
    if (!encoded || path == nullptr || *path == '\0' ||
        platform::write_made_file(path, png.data(), png.size()) != platform::WriteStatus::ok) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", shown);
        return 0;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, width, height);
    return 1;
}

LauncherScriptState launcher_script_state() {
    return LauncherScriptState{g_script.active, g_script.count, g_script.next, g_script.wait, g_script.text_buffer};
}

}  // namespace corvantel
