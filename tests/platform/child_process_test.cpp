/*
 * Starts real child processes through run_child and checks what reached them, how they ended and
 * what was kept of their output. Most tests run a fake compiler that is steered by FAKE_CC_*
 * variables and writes what it saw to a record file; the test reads that file back by line prefix.
 * The tests that stop a child also follow the process it started, through /proc, so they need
 * Linux. Program lookup is tested apart from that, with small scripts and a changed working
 * directory. Scratch directories keep the records of separate runs from mixing.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/scratch_dir.h"

namespace {

using corvantel::platform::ChildOutcome;
using corvantel::platform::ChildResult;
using corvantel::platform::ChildSpec;
using corvantel::platform::find_program;
using corvantel::platform::run_child;

// The lines of the fake compiler's record that begin with `prefix`, prefix cut.
std::vector<std::string> recorded(const std::string& record, const std::string& prefix) {
    std::vector<std::string> out;
    // A record that does not exist yet gives an empty list and no error; the cancel test relies on
    // this while it polls for the child's start.
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

// The fake compiler with only the given FAKE_CC_* settings in its environment.
ChildSpec fake(const quenlo_test::ScratchDir& dir, std::vector<std::string> env, std::vector<std::string> args = {}) {
    ChildSpec spec;
    spec.argv.push_back(QUENLO_FAKE_COMPILER);
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    // The / binds before the +, so the path is joined first. The entry goes last, which is the
    // order the environment test expects.
    env.push_back("FAKE_CC_RECORD=" + dir / "record");
    spec.environment = env;
    spec.output_path = dir / "out.log";
    // Ends a stuck child so that the test run does not hang; the tests about stopping set their
    // own limit.
    spec.time_limit_ms = 20000;
    return spec;
}

void make_executable(const std::string& path) {
    quenlo_test::write_text(path, "#!/bin/sh\nexit 0\n");
    ::chmod(path.c_str(), 0755);
}

TEST(ChildProcessTest, ArgumentsArriveOneEachWithNoShellInBetween) {
    quenlo_test::ScratchDir dir;
    // Each of these would be split, expanded or run by a shell.
    const std::vector<std::string> args = {"a b",        "\"quoted\"", "'single'", "$(touch " + dir / "ran" + ")",
                                           "*",          "x;y",        "",         "back\\slash",
                                           "> redirect", "$HOME",      "-o",       dir / "with space.so"};
    const ChildResult r = run_child(fake(dir, {}, args));
    ASSERT_EQ(r.outcome, ChildOutcome::exited) << r.error;
    // The program's own name is recorded as the first argument. The empty string in the list must
    // arrive as an argument too, not vanish.
    std::vector<std::string> expected = {QUENLO_FAKE_COMPILER};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(recorded(dir / "record", "arg:"), expected);
    // The file would exist if a shell had expanded the $(touch ...) argument.
    EXPECT_FALSE(quenlo_test::exists(dir / "ran"));
}

TEST(ChildProcessTest, ExitCodesComeBackUnchanged) {
    // 255 is the largest code a process can hand back through its 8-bit exit status.
    for (const int code : {0, 1, 2, 77, 255}) {
        quenlo_test::ScratchDir dir;
        const ChildResult r = run_child(fake(dir, {"FAKE_CC_EXIT=" + std::to_string(code)}));
        EXPECT_EQ(r.outcome, ChildOutcome::exited) << code;
        EXPECT_EQ(r.exit_code, code);
    }
}

TEST(ChildProcessTest, EnvironmentIsExactlyTheOneGiven) {
    quenlo_test::ScratchDir dir;
    const ChildResult r = run_child(fake(dir, {"PATH=/opt/x:/usr/bin", "ONE=1"}));
    ASSERT_EQ(r.outcome, ChildOutcome::exited);
    // The whole list is compared, so a variable leaking in from the test's own environment would
    // fail it.
    EXPECT_EQ(recorded(dir / "record", "env:"),
              (std::vector<std::string>{"PATH=/opt/x:/usr/bin", "ONE=1", "FAKE_CC_RECORD=" + dir / "record"}));
}

TEST(ChildProcessTest, ChildInheritsOnlyTheStandardDescriptors) {
    quenlo_test::ScratchDir dir;
    // Opened the careless way, as a save file or a socket might be.
    const int file = ::open((dir / "save.sav").c_str(), O_WRONLY | O_CREAT, 0600);
    // Neither descriptor is marked close-on-exec, so a plain fork and exec would pass both on.
    // They stay open until run_child has returned.
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(sock, 0);
    const ChildResult r = run_child(fake(dir, {}));
    ::close(file);
    ::close(sock);
    ASSERT_EQ(r.outcome, ChildOutcome::exited);
    EXPECT_EQ(recorded(dir / "record", "fd:"), std::vector<std::string>{});
    // Reading from /dev/null gives end of file at once, so a child that asks for input can't wait
    // on the terminal.
    EXPECT_EQ(recorded(dir / "record", "stdin:"), std::vector<std::string>{"/dev/null"});
}

// An hour: a child or grandchild still there at the end was not stopped.
constexpr const char* kSleepsOn = "FAKE_CC_SLEEP_MS=3600000";

// Waits for `done` up to a generous deadline; false when it never came.
bool wait_until(const std::function<bool()>& done) {
    // The steady clock is not moved by changes to the system time. Sixty seconds is also far below
    // the hour the child sleeps, so a process that ends on its own can't pass for a stopped one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Gone, or a zombie waiting for its new parent: not running on.
bool ended(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string number, name, state;
    // The stat line begins with the process id, the name in brackets and the state, as in "812
    // (cc) Z". If the file is gone the read fails, which counts as ended. Reading the name as one
    // word relies on a program name without spaces.
    return !(stat >> number >> name >> state) || state == "Z";
}

TEST(ChildProcessTest, HungChildIsKilledAtTheLimitWithWhatItStarted) {
    quenlo_test::ScratchDir dir;
    ChildSpec spec = fake(dir, {kSleepsOn, "FAKE_CC_CHILD=1"});
    // Long enough for the child to start its grandchild on a loaded machine.
    spec.time_limit_ms = 2000;
    const ChildResult r = run_child(spec);
    EXPECT_EQ(r.outcome, ChildOutcome::timed_out);
    EXPECT_EQ(recorded(dir / "record", "arg:"), std::vector<std::string>{QUENLO_FAKE_COMPILER});
    const auto grandchild = recorded(dir / "record", "grandchild:");
    // Without this entry the test would prove nothing: the grandchild must have started before the
    // limit struck.
    ASSERT_EQ(grandchild.size(), 1u);
    // Polled, because the grandchild is not a child of this process and can't be waited for; it
    // may take a moment to disappear after run_child returns.
    EXPECT_TRUE(wait_until([&] { return ended(grandchild[0]); })) << "grandchild " << grandchild[0] << " still runs";
}

TEST(ChildProcessTest, CancelEndsTheChildEarly) {
    quenlo_test::ScratchDir dir;
    std::atomic<bool> cancel{false};
    ChildSpec spec = fake(dir, {kSleepsOn, "FAKE_CC_CHILD=1"});
    // With 0 the child is not timed out at once; it runs until the cancel flag ends it.
    spec.time_limit_ms = 0;
    spec.cancel = &cancel;
    // Cancelled once the child is known to run, with its grandchild.
    bool started = false;
    // run_child blocks this thread until the child ends, so the flag has to be set from another
    // one.
    std::thread stopper([&] {
        started = wait_until([&] { return recorded(dir / "record", "grandchild:").size() == 1; });
        // Set even if the wait failed; otherwise run_child would have no reason to return and the
        // join below would never be reached.
        cancel = true;
    });
    const ChildResult r = run_child(spec);
    // The join comes before started is read, since that is a plain bool written by the other
    // thread.
    stopper.join();
    ASSERT_TRUE(started) << "the child never recorded its start";
    EXPECT_EQ(r.outcome, ChildOutcome::cancelled);
    const auto grandchild = recorded(dir / "record", "grandchild:");
    ASSERT_EQ(grandchild.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return ended(grandchild[0]); })) << "grandchild " << grandchild[0] << " still runs";
}

TEST(ChildProcessTest, OutputIsKeptUpToTheLimitAndTheRestDrained) {
    struct Case {
        long printed;
        std::uint64_t limit;
    };
    // Nothing printed, less than the limit, exactly the limit (not counted as cut) and far more.
    // In the last case 8388608 bytes are counted and 65536 kept. That is more than a pipe holds,
    // so if the rest were not read the child would block while writing and run into the time
    // limit.
    for (const Case c : {Case{0, 100}, Case{1000, 4096}, Case{4096, 4096}, Case{8 << 20, 65536}}) {
        quenlo_test::ScratchDir dir;
        ChildSpec spec = fake(dir, {"FAKE_CC_PRINT=" + std::to_string(c.printed)});
        spec.output_limit = c.limit;
        const ChildResult r = run_child(spec);
        ASSERT_EQ(r.outcome, ChildOutcome::exited) << c.printed;
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output_bytes, static_cast<std::uint64_t>(c.printed));
        EXPECT_EQ(r.output_cut, static_cast<std::uint64_t>(c.printed) > c.limit);
        EXPECT_EQ(std::filesystem::file_size(dir / "out.log"),
                  std::min<std::uint64_t>(static_cast<std::uint64_t>(c.printed), c.limit));
    }
}

TEST(ChildProcessTest, OutputFileIsNewPrivateAndNeverFollowsALink) {
    quenlo_test::ScratchDir dir;
    // Longer than the new output, so a file that was overwritten but not shortened would still
    // show the old tail.
    quenlo_test::write_text(dir / "out.log", "old text that is longer than the new one");
    ChildResult r = run_child(fake(dir, {"FAKE_CC_PRINT=3"}));
    ASSERT_EQ(r.outcome, ChildOutcome::exited);
    EXPECT_EQ(quenlo_test::read_text(dir / "out.log"), "xxx");

    quenlo_test::write_text(dir / "victim", "keep");
    std::filesystem::remove(dir / "out.log");
    std::filesystem::create_symlink(dir / "victim", dir / "out.log");
    r = run_child(fake(dir, {"FAKE_CC_PRINT=3"}));
    // Failing to open the output file does not stop the child or change its outcome; it is
    // reported only through output_file_failed.
    EXPECT_EQ(r.outcome, ChildOutcome::exited);
    EXPECT_TRUE(r.output_file_failed);
    EXPECT_EQ(quenlo_test::read_text(dir / "victim"), "keep");

    std::filesystem::remove(dir / "out.log");
    // The child prints nothing here, yet the file is still created, readable and writable by its
    // owner alone.
    r = run_child(fake(dir, {}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ChildProcessTest, ProgramThatCannotStartIsReportedNotRun) {
    quenlo_test::ScratchDir dir;
    quenlo_test::write_text(dir / "not-executable", "#!/bin/sh\n");
    // A missing file, a file without the execute bit, a directory and an empty name: each must
    // come back as start_failed with an error text, not as an exit code of some child.
    for (const std::string& program : {dir / "missing", dir / "not-executable", dir.str(), std::string()}) {
        ChildSpec spec;
        spec.argv = {program};
        const ChildResult r = run_child(spec);
        EXPECT_EQ(r.outcome, ChildOutcome::start_failed) << program;
        EXPECT_FALSE(r.error.empty()) << program;
    }
}

TEST(ProgramSearchTest, OnlyAbsoluteEntriesAreSearched) {
    quenlo_test::ScratchDir dir;
    const std::string abs = dir / "abs";
    std::filesystem::create_directories(abs);
    std::filesystem::create_directories(dir / "rel");
    // A directory that is itself named cc. Directories can carry the execute bit too, so the
    // search must also check what kind of entry it found.
    std::filesystem::create_directories(dir / "dironly/cc");
    make_executable(abs + "/cc");
    make_executable(dir / "cc");
    make_executable(dir / "rel/cc");
    std::filesystem::create_directories(dir / "plain");
    quenlo_test::write_text(dir / "plain/cc", "not executable");
    const std::string cwd = std::filesystem::current_path().string();
    // The working directory now holds an executable cc and rel/cc, so a search that followed
    // empty, "." or relative entries would find one and fail the case.
    std::filesystem::current_path(dir.str());
    struct Case {
        std::string name, path, found;
    };
    // A name with a slash skips the search: "./cc" comes back as given, and plain/cc gives nothing
    // even though the path holds a usable cc. In a search, a cc that is not executable or is a
    // directory is passed over for the next entry, and a trailing slash on an entry is not doubled
    // in the result.
    const Case cases[] = {
        {"cc", "", ""},
        {"cc", ":", ""},
        {"cc", ".", ""},
        {"cc", "::.:rel", ""},
        {"cc", ".:" + abs, abs + "/cc"},
        {"cc", ":" + abs, abs + "/cc"},
        {"cc", "rel:" + abs + "/", abs + "/cc"},
        {"cc", dir / "plain" + ":" + dir / "dironly" + ":" + abs, abs + "/cc"},
        {"cc", dir / "plain", ""},
        {"./cc", "", "./cc"},
        {abs + "/cc", "", abs + "/cc"},
        {dir / "plain/cc", abs, ""},
        {"", abs, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(find_program(c.name, c.path), c.found) << c.name << " in " << c.path;
    // The working directory belongs to the whole process, so it is put back for the other tests
    // and before the scratch directory goes away.
    std::filesystem::current_path(cwd);
}

}  // namespace
