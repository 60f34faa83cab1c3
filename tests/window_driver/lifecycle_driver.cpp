// The real program entry with a scripted outside world: a thread plays the
// lines of QUENLO_DRIVER_SCRIPT ("<ms> <action> [argument] [=0xKEYS]", one
// a line) through SDL, so that a test can plug a controller in and out,
// press its buttons and send the application lifecycle events that no
// desktop test server makes.
// Actions: plug, unplug, press <button>, release <button> (SDL's controller
// button names), background, foreground, terminate.
// With CORVANTEL_INPUT_RECORD set the times count from the session's first
// key-trace line (its window is up and pumping input), so nothing is pressed
// before the session runs however slowly it starts. A step ending in =0xKEYS
// then waits, up to a deadline, until the trace's latest key word is KEYS,
// and the steps after it keep their spacing from there: a loaded machine
// cannot drop a short press between two frames. A wait that runs out is a
// "driver: no key word" line, for the test to see.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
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
    std::optional<unsigned long> keys;  // the key word the trace shows once the step took effect
};

// The last key-trace line's word, if the trace holds one yet.
std::optional<unsigned long> latest_key_word(const std::string& trace) {
    std::ifstream file(trace);
    std::string line, last;
    while (std::getline(file, line))
        if (!line.empty() && line[0] != '#' && line.find(',') != std::string::npos) last = line;
    if (last.empty()) return std::nullopt;
    return std::strtoul(last.c_str() + last.find(',') + 1, nullptr, 16);
}

// Waits until the trace's latest word satisfies `done`; false at the deadline.
template <typename Done>
bool wait_for_trace(const std::string& trace, std::chrono::seconds limit, Done done) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + limit;
    while (!done(latest_key_word(trace))) {
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(milliseconds(2));
    }
    return true;
}

std::vector<Step> read_script(const char* text) {
    std::vector<Step> steps;
    std::istringstream lines(text != nullptr ? text : "");
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        Step step{};
        if (words >> step.ms >> step.action) {
            std::string word;
            while (words >> word) {
                if (word[0] == '=') step.keys = std::strtoul(word.c_str() + 1, nullptr, 16);
                else step.argument = word;
            }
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
    const char* record = std::getenv("CORVANTEL_INPUT_RECORD");
    const std::string trace = record != nullptr ? record : "";
    if (!trace.empty() && !wait_for_trace(trace, seconds(30), [](auto word) { return word.has_value(); }))
        std::fprintf(stderr, "driver: no key trace line within 30 s\n");
    auto start = steady_clock::now();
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
        if (step.keys && !trace.empty()) {
            const unsigned long want = *step.keys;
            if (!wait_for_trace(trace, seconds(10), [want](auto word) { return word == want; }))
                std::fprintf(stderr, "driver: no key word 0x%03lx within 10 s after %s %s\n", want, step.action.c_str(),
                             step.argument.c_str());
            start = steady_clock::now() - milliseconds(step.ms);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // No window of this test has the input focus; SDL would drop the presses.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    std::thread(play, read_script(std::getenv("QUENLO_DRIVER_SCRIPT"))).detach();
    return program_main(argc, argv);
}
