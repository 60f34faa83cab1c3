/*
 * Checks that a fatal signal during a session writes one line with the guest's state to standard
 * error and still ends the process by that same signal. Every fault happens in a child process,
 * because it kills the process it occurs in; the child sends its standard error to a scratch file,
 * and the parent then checks how the child ended and what the file holds. The line is tied to the
 * life of a CrashLineScope: the last test closes the scope first and expects an empty file.
 */
#include "host/session/crash_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "platform/file_crash_child.h"
#include "runtime/cpu/cpu_state.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::CrashLineScope;
using corvantel::platform::ChildOutcome;
using corvantel::platform::run_in_child;

// Being volatile, it has to be read at each level, so the compiler cannot assume how the
// comparison with n turns out.
volatile std::uint64_t g_never = ~std::uint64_t{0};

// Each level keeps a frame of its own, and the compiler cannot see that the
// recursion never ends.
[[gnu::noinline]] std::uint64_t deeper(std::uint64_t n) {
    volatile char pad[256];
    pad[0] = static_cast<char>(n);
    if (n == g_never) return 0;
    // Reading pad after the inner call keeps this frame in use, so the recursion cannot be turned
    // into a loop that uses no stack.
    return deeper(n + 1) + static_cast<std::uint64_t>(pad[0]);
}

// Runs `fault` in a child whose standard error goes to `log`, inside a
// session's crash scope, with the guest stopped at a known place.
ChildOutcome crash_in_child(const std::string& log, void (*fault)()) {
    // A child that is not killed leaves a reason in its exit code: 90 when the log could not be
    // set up, 91 when the fault came back.
    return run_in_child([&] {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(90);
        // These two values reappear as text in line_for, so the two places must change together.
        g_cpu.R[15] = 0x08000118;
        g_cpu.cpsr = 0x92;
        const CrashLineScope scope;
        fault();
        ::_exit(91);
    });
}

// Registers are printed as eight hex digits, so a cpsr of 0x92 appears as 0x00000092.
std::string line_for(const char* name, int signal) {
    return std::string("[corvantel:runtime] crashed on ") + name + " (signal " + std::to_string(signal) +
           ") at guest pc=0x08000118 cpsr=0x00000092 irq_depth=0 call_depth=0\n";
}

TEST(CrashLineTest, HostStackOverflowPrintsTheLineAndEndsBySignal) {
    quenlo_test::ScratchDir dir;
    const ChildOutcome out = crash_in_child(dir / "stderr", [] {
        // A small stack overflows soon; the handler has a stack of its own.
        const rlimit limit{512 * 1024, 512 * 1024};
        ::setrlimit(RLIMIT_STACK, &limit);
        // With at least 256 bytes a level, 512 KiB is used up within 2048 levels.
        deeper(0);
    });
    ASSERT_TRUE(out.killed) << "exit " << out.exit_code;
    EXPECT_EQ(out.signal, SIGSEGV);
    EXPECT_EQ(quenlo_test::read_text(dir / "stderr").value_or("<none>"), line_for("SIGSEGV", SIGSEGV));
}

TEST(CrashLineTest, EveryFaultSignalIsNamedAndStillEndsTheProcess) {
    struct Case {
        int signal;
        const char* name;
        void (*raise)();
    };
    // Lambdas without captures convert to the plain function pointer that crash_in_child takes.
    const Case cases[] = {
        {SIGSEGV, "SIGSEGV", [] { std::raise(SIGSEGV); }},
        {SIGBUS, "SIGBUS", [] { std::raise(SIGBUS); }},
        {SIGILL, "SIGILL", [] { std::raise(SIGILL); }},
        {SIGFPE, "SIGFPE", [] { std::raise(SIGFPE); }},
    };
    for (const Case& c : cases) {
        quenlo_test::ScratchDir dir;
        const ChildOutcome out = crash_in_child(dir / "stderr", c.raise);
        ASSERT_TRUE(out.killed) << c.name << ": exit " << out.exit_code;
        EXPECT_EQ(out.signal, c.signal) << c.name;
        EXPECT_EQ(quenlo_test::read_text(dir / "stderr").value_or("<none>"), line_for(c.name, c.signal)) << c.name;
    }
}

TEST(CrashLineTest, AfterTheSessionAFaultIsTheSystemsAgain) {
    quenlo_test::ScratchDir dir;
    const ChildOutcome out = run_in_child([&] {
        const int fd = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(90);
        { const CrashLineScope scope; }
        std::raise(SIGBUS);
        ::_exit(91);
    });
    ASSERT_TRUE(out.killed);
    EXPECT_EQ(out.signal, SIGBUS);
    EXPECT_EQ(quenlo_test::read_text(dir / "stderr").value_or("<none>"), "");
}

}  // namespace
