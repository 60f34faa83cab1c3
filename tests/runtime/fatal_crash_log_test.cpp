// raise_fatal and crash.log in the diagnostics folder; the SIGABRT handler
// that writes the reports a last time.
#include <csignal>

#include "dispatch_test_support.h"
#include "platform/file_crash_child.h"
#include "runtime/fatal/fatal.h"

namespace {

// Checks what a fatal stop leaves behind: the message on stderr, the message with the miss summary
// in crash.log, and miss reports written on SIGABRT. The fixture resets the core's globals, points
// the log to a temporary folder, and swaps the miss bridge for a probe that ignores its arguments
// and returns 1, so that misses can be raised without running guest code. Code that ends the
// process runs under EXPECT_DEATH or run_in_child, and the parent then judges it by its exit and
// by the files it wrote.
int bridge_probe(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t) { return 1; }

class FatalTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_test::reset_core_state();
        // Has to follow the reset, which puts bridge_run back in this slot.
        g_runtime_miss_bridge = bridge_probe;
        // The session names the log; a test's own folder, never the build's.
        crash_log = log_dir.file("crash.log");
        runtime_set_crash_log_path(crash_log);
    }
    void TearDown() override {
        core_test::reset_core_state();
        // Takes the log path off log_dir, whose folder is deleted along with the fixture.
        runtime_set_crash_log_path(runtime_crash_log_path_for(""));
    }
    std::string appended() const { return core_test::read_text(crash_log); }

    // gtest builds a new fixture for each test, so each test gets its own folder and finds no
    // entries from another.
    core_test::TempDir log_dir;
    std::string crash_log;
};

TEST(CrashLogPathTest, DiagnosticsFolderOfTheExecutableWhateverItsLength) {
    EXPECT_EQ(runtime_crash_log_path_for("/opt/game/OrrivaneQuenlo"), "/opt/game/diagnostics/crash.log");
    // A backslash ends the folder part as well, while the piece added behind it uses '/'.
    EXPECT_EQ(runtime_crash_log_path_for("C:\\games\\q.exe"), "C:\\games\\diagnostics/crash.log");
    EXPECT_EQ(runtime_crash_log_path_for("OrrivaneQuenlo"), "");
    // The input is 305 characters long (1 + 300 + 4), and the folder part must come back uncut.
    const std::string deep = "/" + std::string(300, 'd') + "/exe";
    EXPECT_EQ(runtime_crash_log_path_for(deep), "/" + std::string(300, 'd') + "/diagnostics/crash.log");
}

TEST_F(FatalTest, FatalMessageGoesToStderrAndCrashLogWithTheMisses) {
    // With the T bit set, address 0x08000201 is listed as 0x08000200 (thumb), and the two calls
    // become one entry with count=2. The bit is cleared again before the third miss so that it is
    // listed as arm.
    g_cpu.cpsr |= CPSR_T_BIT;
    testing::internal::CaptureStderr();
    dispatch_miss(0x08000201);
    dispatch_miss(0x08000201);
    g_cpu.cpsr &= ~CPSR_T_BIT;
    dispatch_miss(0x08000100);
    testing::internal::GetCapturedStderr();
    // In the log the lower address comes first, although it was missed last.
    EXPECT_DEATH(raise_fatal("runtime_arm: test fatal %d\n", 42),
                 "runtime_arm: test fatal 42\nruntime_trace: last 0 event\\(s\\)");
    // Other test processes may append beside us: look for the whole entry.
    EXPECT_NE(appended().find("runtime_arm: test fatal 42\n"
                              "session dispatch misses: 2 distinct PCs\n"
                              "  pc=0x08000100 (arm) count=1\n"
                              "  pc=0x08000200 (thumb) count=2\n"
                              "\n"),
              std::string::npos)
        << appended();
}

TEST_F(FatalTest, LongMessagesAreCutAt1023Characters) {
    const std::string long_text(2000, 'x');
    // The cut message has no newline of its own, so the next text follows directly after the
    // 1023rd x.
    EXPECT_DEATH(raise_fatal("%s", long_text.c_str()), std::string(1023, 'x') + "runtime_trace");
    EXPECT_NE(appended().find(std::string(1023, 'x') + "session dispatch misses: 0 distinct PCs\n\n"),
              std::string::npos);
    // The search above would also succeed inside a longer run of x, so this check is what rules
    // out a 1024th character.
    EXPECT_EQ(appended().find(std::string(1024, 'x')), std::string::npos);
}

TEST_F(FatalTest, UnimplementedOpNamesTheGap) {
    EXPECT_DEATH(runtime_unimplemented_op(nullptr, 0x0800ABCD),
                 "runtime_arm: unimplemented op \\(null\\) at pc=0x0800ABCD \\(a CODEGEN gap, not a dispatch miss .* "
                 "NOT self-healed\\). Add the lowering in src/armv4t/arm_codegen.\n");
    // Small addresses are padded to eight hex digits.
    EXPECT_DEATH(runtime_unimplemented_op("MCR", 4), "unimplemented op MCR at pc=0x00000004");
}

TEST_F(FatalTest, AbortWritesTheReportsOnceWithPhaseAbort) {
    core_test::TempDir dir;
    const std::string proposal = dir.file("m.frag");
    const std::string coverage = dir.file("c.json");
    // Static because a signal handler is a plain function pointer: the lambda given to std::signal
    // cannot capture, so it can only reach static storage.
    static int s_previous_calls;
    const auto outcome = corvantel::platform::run_in_child([&] {
        s_previous_calls = 0;
        // Installed before the miss reports, so that their handler finds this one as the previous
        // handler to pass the signal on to.
        std::signal(SIGABRT, [](int) { ++s_previous_calls; });
        runtime_install_miss_reports(proposal.c_str(), coverage.c_str());
        testing::internal::CaptureStderr();
        dispatch_miss(0x08000400);
        testing::internal::GetCapturedStderr();
        runtime_flush_miss_reports();
        // The flush has just written both files. Deleting them means that whatever exists after
        // the raise was written by the handler.
        std::filesystem::remove(proposal);
        std::filesystem::remove(coverage);
        std::raise(SIGABRT);  // handled, re-raised to the previous handler
        if (s_previous_calls != 1) throw std::runtime_error("previous handler not reached");
        if (!std::filesystem::exists(proposal)) throw std::runtime_error("no proposal");
        if (core_test::read_text(coverage).find("\"phase\":\"abort\"") == std::string::npos)
            throw std::runtime_error("no abort coverage");
        // Deleted again so that a second write would be seen as the file coming back.
        std::filesystem::remove(coverage);
        std::raise(SIGABRT);  // second time: the reports are not written again
        if (s_previous_calls != 2 || std::filesystem::exists(coverage)) throw std::runtime_error("written twice");
    });
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exit_code, 0);
}

TEST_F(FatalTest, FatalStopWritesAbortReportsThroughTheHandler) {
    core_test::TempDir dir;
    const std::string coverage = dir.file("c.json");
    const auto outcome = corvantel::platform::run_in_child([&] {
        runtime_install_miss_reports("", coverage.c_str());
        runtime_flush_miss_reports();
        // Removes the flushed report, so the text read by the parent below can only come from the
        // fatal stop.
        std::filesystem::remove(coverage);
        testing::internal::CaptureStderr();
        raise_fatal("runtime_arm: stop\n");
    });
    EXPECT_TRUE(outcome.killed);
    // The child must still die of SIGABRT after the handler has run, not exit normally.
    EXPECT_EQ(outcome.signal, SIGABRT);
    const std::string text = core_test::read_text(coverage);
    EXPECT_NE(text.find("\"phase\":\"abort\""), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
