// The real program entry with a scripted outside world: a thread plays the
// lines of QUENLO_DRIVER_SCRIPT ("<ms> <action>", one a line, times from
// the start of SDL's event system) through SDL, so that a test can plug a
// controller in and out, press its buttons and send the application
// lifecycle events that no desktop test server makes.
// Actions: plug, unplug, press <button>, release <button> (SDL's controller
// button names), background, foreground, terminate.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program_main.h"

namespace {

struct Step {
    long ms;
    std::string action;
    std::string argument;
};

std::vector<Step> read_script(const char* text) {
    std::vector<Step> steps;
    std::istringstream lines(text != nullptr ? text : "");
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        Step step{};
        if (words >> step.ms >> step.action) {
            words >> step.argument;
            steps.push_back(step);
        }
    }
    return steps;
}

void push(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    SDL_PushEvent(&e);
}

void play(std::vector<Step> steps) {
    using namespace std::chrono;
    while (SDL_WasInit(SDL_INIT_EVENTS) == 0) std::this_thread::sleep_for(milliseconds(5));
    const auto start = steady_clock::now();
    int device = -1;
    SDL_Joystick* joystick = nullptr;
    for (const Step& step : steps) {
        std::this_thread::sleep_until(start + milliseconds(step.ms));
        if (step.action == "plug") {
            device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                               SDL_CONTROLLER_BUTTON_MAX, 0);
            joystick = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
        } else if (step.action == "unplug" && joystick != nullptr) {
            SDL_JoystickClose(joystick);
            SDL_JoystickDetachVirtual(device);
            joystick = nullptr;
        } else if ((step.action == "press" || step.action == "release") && joystick != nullptr) {
            const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(step.argument.c_str());
            SDL_JoystickSetVirtualButton(joystick, button, step.action == "press" ? 1 : 0);
        } else if (step.action == "background") {
            push(SDL_APP_WILLENTERBACKGROUND);
            push(SDL_APP_DIDENTERBACKGROUND);
        } else if (step.action == "foreground") {
            push(SDL_APP_DIDENTERFOREGROUND);
        } else if (step.action == "terminate") {
            push(SDL_APP_TERMINATING);
        }
        std::fprintf(stderr, "driver: %s %s\n", step.action.c_str(), step.argument.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No window of this test has the input focus; SDL would drop the presses.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    std::thread(play, read_script(std::getenv("QUENLO_DRIVER_SCRIPT"))).detach();
    return program_main(argc, argv);
}
