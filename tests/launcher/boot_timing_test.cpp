// Boot-timing marks: decided once per process, so each case runs in a child
// whose standard error is read back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/platform/boot_timing.h"

namespace corvantel {
namespace {

// Two tests hand a pair of environment values and a list of tags to one helper. It forks, sets or
// unsets the variables in the child, makes the marks there and returns the text the child wrote.
// The first test parses that text line by line, while the second only asks whether there was
// output at all. A null member means the variable is unset.
struct Env {
    const char* psx;
    const char* zub;
};

std::string marks_in_child(const Env& env, const std::vector<const char*>& tags) {
    int fds[2];
    if (pipe(fds) != 0) return "(pipe failed)";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        env.psx ? setenv("PSX_LAUNCHER_BOOT_TIMING", env.psx, 1) : unsetenv("PSX_LAUNCHER_BOOT_TIMING");
        env.zub ? setenv("ZUB_BOOT_TIMING", env.zub, 1) : unsetenv("ZUB_BOOT_TIMING");
        for (const char* tag : tags) launcher_boot_mark(tag);
        // _exit skips the exit handlers and the stdio flush, so output buffered in the parent
        // before the fork is not printed twice.
        _exit(0);
    }
    // The parent's own write end has to go first, or read would never see the end of the pipe.
    close(fds[1]);
    std::string out;
    char buffer[512];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    // Waiting comes after reading: a child blocked on a full pipe would never exit.
    waitpid(child, nullptr, 0);
    return out;
}

TEST(BootTimingTest, OneLinePerMarkInOrderWithRisingTotals) {
    const std::vector<const char*> tags = {"vui:run_window:enter", "vui:platform_open:begin", nullptr, "",
                                           "vui:first_swap"};
    const std::string out = marks_in_child({nullptr, "1"}, tags);
    std::istringstream lines(out);
    const std::regex form(R"(\[boot-timing\] \+ *([0-9]+\.[0-9]) ms  total *([0-9]+\.[0-9]) ms  (.*))");
    const char* want[] = {"vui:run_window:enter", "vui:platform_open:begin", "?", "?", "vui:first_swap"};
    std::string line;
    // Below any printed total, so the first line passes the comparison.
    double last_total = -1;
    int count = 0;
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        ASSERT_LT(count, 5);
        EXPECT_EQ(m[3].str(), want[count]);
        const double total = std::stod(m[2].str());
        EXPECT_GE(total, last_total);
        if (count == 0) {
            EXPECT_EQ(m[1].str(), "0.0");
            EXPECT_EQ(m[2].str(), "0.0");
        }
        last_total = total;
        ++count;
    }
    EXPECT_EQ(count, 5);
}

TEST(BootTimingTest, TheSwitchRules) {
    struct Case {
        Env env;
        bool prints;
    };
    // The first variable wins when it is "1" or "0"; the second decides when the first is unset.
    // "00" counts as off, "yes" as on.
    const Case cases[] = {
        {{nullptr, nullptr}, false}, {{nullptr, "0"}, false}, {{nullptr, "00"}, false}, {{nullptr, ""}, false},
        {{nullptr, "yes"}, true},    {{"1", "0"}, true},      {{"0", "1"}, false},      {{"", "1"}, true},
    };
    for (const Case& c : cases) {
        const std::string out = marks_in_child(c.env, {"a", "b"});
        EXPECT_EQ(!out.empty(), c.prints) << (c.env.psx ? c.env.psx : "-") << " " << (c.env.zub ? c.env.zub : "-");
    }
}

}  // namespace
}  // namespace corvantel
