// The launcher window's remembered size, the launch-record reply and the
// mouse scale, without a window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_window.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

// Reads in binary so that line ends are compared as they are on disk. A file that cannot be opened
// gives an empty string, not an error.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// A dimension is a decimal number from 200 to 16384, both included. A space or plus sign before it
// and white space after it are accepted; other trailing text is refused, so "0x500" and "12 00"
// fail. The long row of nines checks overflow. Refusal is reported as 0, which lies outside the
// range.
TEST(LauncherWindowSizeTest, DimensionRule) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"1200", 1200}, {"1200 ", 1200}, {"1200\t\r\n", 1200}, {"200", 200},  {"16384", 16384},
        {"199", 0},     {"16385", 0},    {"150", 0},           {"1200px", 0}, {"", 0},
        {"  ", 0},      {"-300", 0},     {"12 00", 0},         {"0x500", 0},  {"99999999999999999999999", 0},
        {"+640", 640},  {" 640", 640},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_window_dimension(c.text), c.value) << '"' << c.text << '"';
    EXPECT_EQ(launcher_window_dimension(nullptr), 0);
}

// The file name replaces everything after the last separator of either kind, so "a/b\config.ini"
// keeps "a/b\". An empty result means that no size file is used.
TEST(LauncherWindowSizeTest, FileSitsBesideTheConfiguration) {
    EXPECT_EQ(launcher_window_size_path("/home/u/game/config.ini"), "/home/u/game/launcher-window.ini");
    EXPECT_EQ(launcher_window_size_path("C:\\games\\config.ini"), "C:\\games\\launcher-window.ini");
    EXPECT_EQ(launcher_window_size_path("a/b\\config.ini"), "a/b\\launcher-window.ini");
    EXPECT_EQ(launcher_window_size_path("config.ini"), "launcher-window.ini");
    EXPECT_EQ(launcher_window_size_path(""), "");
    EXPECT_EQ(launcher_window_size_path(nullptr), "");
    // Folder, name and NUL within 1,024 bytes; one more byte and no file is used.
    const std::string fits = std::string(1024 - 19 - 1 - 1, 'd') + "/";
    EXPECT_EQ(launcher_window_size_path((fits + "config.ini").c_str()), fits + "launcher-window.ini");
    const std::string over = std::string(1024 - 19 - 1, 'd') + "/";
    EXPECT_EQ(launcher_window_size_path((over + "config.ini").c_str()), "");
}

// Width and height stand or fall together: when either is missing or refused, the other is dropped
// too and 1100 by 880 comes back. With a width of 150 the good height of 700 is not used. A
// repeated key takes its last value, and unknown lines are skipped.
TEST(LauncherWindowSizeTest, ReadFallsBackToTheDefaultUnlessBothValuesHold) {
    quenlo_test::ScratchDir dir;
    const std::string path = dir / "launcher-window.ini";
    struct Case {
        const char* what;
        std::string text;
        int width;
        int height;
    };
    const Case cases[] = {
        {"both", "# c\nlogical_width=1300\nlogical_height=900\n", 1300, 900},
        {"no line end", "logical_width=1300\nlogical_height=900", 1300, 900},
        {"crlf", "logical_width=1300\r\nlogical_height=900\r\n", 1300, 900},
        {"later wins", "logical_width=1300\nlogical_height=900\nlogical_width=640\n", 640, 900},
        {"width refused", "logical_width=150\nlogical_height=700\n", 1100, 880},
        {"unit refused", "logical_width=1200px\nlogical_height=700\n", 1100, 880},
        {"height missing", "logical_width=1200\n", 1100, 880},
        {"other lines", "size=3\n[x]\nlogical_height=700\nlogical_width=1200 \n", 1200, 700},
        {"binary",
         std::string("\x00\xff\x13logical_width=\x00"
                     "1200\n\x7f\x80",
                     20),
         1100, 880},
    };
    for (const Case& c : cases) {
        spit(path, c.text);
        const LauncherWindowSize s = launcher_window_size_read(path);
        EXPECT_EQ(s.width, c.width) << c.what;
        EXPECT_EQ(s.height, c.height) << c.what;
    }
    // A huge file is not read at all.
    spit(path, "logical_width=1300\nlogical_height=900\n" + std::string(8u << 20, '#'));
    EXPECT_EQ(launcher_window_size_read(path).width, 1100);
    std::filesystem::remove(path);
    EXPECT_EQ(launcher_window_size_read(path).width, 1100);
    // A folder in its place.
    std::filesystem::create_directory(path);
    EXPECT_EQ(launcher_window_size_read(path).height, 880);
}

TEST(LauncherWindowSizeTest, WriteReplacesTheFileWithThreeLines) {
    quenlo_test::ScratchDir dir;
    const std::string path = dir / "launcher-window.ini";
    spit(path, "old contents that are much longer than the new ones\nlogical_width=5000\n");
    ASSERT_TRUE(launcher_window_size_write(path, 1300, 900));
    EXPECT_EQ(slurp(path), "# Launcher dimensions in logical UI units.\nlogical_width=1300\nlogical_height=900\n");
    EXPECT_EQ(launcher_window_size_read(path).width, 1300);
    // Out of range: the file stays as it was.
    EXPECT_FALSE(launcher_window_size_write(path, 199, 900));
    EXPECT_FALSE(launcher_window_size_write(path, 1300, 16385));
    EXPECT_EQ(launcher_window_size_read(path).height, 900);
    // A link at the name is replaced, never written through.
    const std::string target = dir / "elsewhere.txt";
    spit(target, "keep");
    std::filesystem::remove(path);
    std::filesystem::create_symlink(target, path);
    // Writing through the link would change the target, so the checks are that the target keeps
    // its text and that the name is no longer a link.
    ASSERT_TRUE(launcher_window_size_write(path, 800, 600));
    EXPECT_EQ(slurp(target), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(path));
}

// Quotes and backslashes get a backslash, the newline and the 0x01 byte become one space each, and
// UTF-8 bytes pass unchanged. The newline at the end is part of the reply: the short form is 11
// characters and that newline, 12 in all.
TEST(LauncherNetplayStatusTest, ReplyEscapesQuotesAndBlanksControls) {
    EXPECT_EQ(launcher_netplay_status_json(true, nullptr), "{\"ok\":true}\n");
    EXPECT_EQ(launcher_netplay_status_json(true, nullptr).size(), 12u);
    EXPECT_EQ(launcher_netplay_status_json(false, "say \"no\"\nnow\\\x01"),
              "{\"ok\":false,\"why\":\"say \\\"no\\\" now\\\\ \"}\n");
    EXPECT_EQ(launcher_netplay_status_json(false, "caf\xC3\xA9"), "{\"ok\":false,\"why\":\"caf\xC3\xA9\"}\n");
}

// SDL_Event is a union, so its type decides which fields are scaled: a button event has a
// position, a motion event also has relative steps. Results are whole numbers with the fraction
// cut off, so 401 / 2 gives 200 and a step of -3 gives -1.
TEST(LauncherMouseScaleTest, EventsAreDividedByTheCoordinateScale) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.x = 400;
    e.button.y = 300;
    launcher_scale_mouse_event(e, 2.0f);
    EXPECT_EQ(e.button.x, 200);
    EXPECT_EQ(e.button.y, 150);
    SDL_Event m{};
    m.type = SDL_MOUSEMOTION;
    m.motion.x = 401;
    m.motion.y = 301;
    m.motion.xrel = -3;
    m.motion.yrel = 5;
    launcher_scale_mouse_event(m, 2.0f);
    EXPECT_EQ(m.motion.x, 200);
    EXPECT_EQ(m.motion.y, 150);
    EXPECT_EQ(m.motion.xrel, -1);  // toward zero
    EXPECT_EQ(m.motion.yrel, 2);
    SDL_Event k{};
    k.type = SDL_MOUSEBUTTONUP;
    k.button.x = 400;
    launcher_scale_mouse_event(k, 1.0f);
    EXPECT_EQ(k.button.x, 400);
    EXPECT_EQ(launcher_to_logical(400, 2), 200);
    EXPECT_EQ(launcher_to_logical(301, 2), 150);
    EXPECT_EQ(launcher_to_logical(301, 1), 301);
}

}  // namespace
}  // namespace corvantel
