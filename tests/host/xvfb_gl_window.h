#pragma once
// A private Xvfb server (started here on a display it picks itself, stopped
// by its pid) and a hidden SDL window with a renderer on it: OpenGL on
// Mesa's software rasteriser, or any other SDL render driver by name.
#include <SDL.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace xvfb_test {

inline std::string read_all(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Server {
public:
    // `extra` goes on the server's command line as it is ("-dpi 192").
    Server(int width, int height, const std::string& extra = "") {
        dir_ = std::filesystem::temp_directory_path() / ("quenlo_xvfb_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        const auto number = dir_ / "display", pid = dir_ / "pid";
        const std::string cmd = "command -v Xvfb > /dev/null && { Xvfb -displayfd 3 -screen 0 " +
                                std::to_string(width) + "x" + std::to_string(height) + "x24 -nolisten tcp " + extra +
                                " 3> '" + number.string() + "' > /dev/null 2>&1 & echo $! > '" + pid.string() + "'; }";
        if (std::system(cmd.c_str()) != 0) return;
        pid_ = std::atoi(read_all(pid).c_str());
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            const std::string text = read_all(number);
            if (!text.empty() && text.back() == '\n') {
                display_ = std::atoi(text.c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Server() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool ok() const { return display_ >= 0; }
    std::string name() const { return ":" + std::to_string(display_); }

private:
    std::filesystem::path dir_;
    int pid_ = -1;
    int display_ = -1;
};

// SDL video on the server; the window and renderer live until destruction.
class Window {
public:
    Window(const Server& server, int width, int height, const char* driver = "opengl") {
        setenv("DISPLAY", server.name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        started_ = true;
        window = SDL_CreateWindow("quenlo test", 0, 0, width, height, SDL_WINDOW_HIDDEN | SDL_WINDOW_OPENGL);
        if (window == nullptr) return;
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, driver);
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
        if (renderer == nullptr) return;
        probe = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 240, 160);
    }
    ~Window() {
        if (probe) SDL_DestroyTexture(probe);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        if (started_) SDL_Quit();
    }
    bool ok() const { return probe != nullptr; }

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* probe = nullptr;

private:
    bool started_ = false;
};

}  // namespace xvfb_test
