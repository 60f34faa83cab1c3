// Rebinds this game's controls as the launcher's controller and hotkey pages
// do, with SDL key events: A to S and Fast-forward to Ctrl+Tab, in the
// keybinds.ini and config.ini of the folder given. For the session test that
// then plays the game with those files.
#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/input/launcher_bind_files.h"
#include "launcher/input/launcher_input.h"
#include "launcher/records/launcher_records.h"

namespace {

void press(SDL_Keycode key, Uint16 mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    e.key.keysym.mod = mod;
    SDL_PushEvent(&e);
}

void pump(corvantel::LauncherModel* m) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) corvantel::launcher_capture_event(m, e);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace corvantel;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    // The video subsystem carries the key map that names the keys.
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    ConsoleProfile gba{};
    gba.id = "gba";
    gba.button_count = 10;
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->profile = &gba;
    const std::string dir = argv[1];
    const std::string config = dir + "/config.ini";
    const std::string keybinds = dir + "/keybinds.ini";
    launcher_bindings_load(m.get(), config.c_str(), keybinds.c_str());
    if (launcher_capture_key_begin(m.get(), 4) != 1) return 1;
    press(SDLK_s, KMOD_NONE);
    pump(m.get());
    launcher_capture_hotkey_begin(m.get(), 4);
    press(SDLK_LCTRL, KMOD_LCTRL);
    press(SDLK_TAB, KMOD_LCTRL);
    pump(m.get());
    std::printf("A: %s, Fast-forward: %s\n", m->key_labels[0][4], m->hotkey_text[4]);
    SDL_Quit();
    return std::strcmp(m->key_labels[0][4], "S") == 0 && std::strcmp(m->hotkey_text[4], "Ctrl+Tab") == 0 ? 0 : 1;
}
