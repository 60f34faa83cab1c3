/*
 * Checks how the compiler for overlay libraries is chosen, which arguments and environment it runs
 * with, and what is reported when it fails. The compiler is one fake program linked under names
 * such as g++, cc or tcc; FAKE_CC_ variables steer it, and what it was given is read back from a
 * record file. Tests that choose or run a compiler set the variables they depend on before the
 * call. Environment and current folder belong to the whole process, so a change left behind would
 * reach later tests.
 */
#include "selfheal/toolchain/overlay_toolchain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/private_files.h"
#include "quenlo/build_config.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using selfheal::CompilerRun;

// Keeps the lines that start with `prefix`, in file order and with the prefix cut off: for "arg:",
// the line "arg:-o" gives "-o". A record that cannot be opened gives an empty list, so check for
// that before indexing.
std::vector<std::string> recorded(const std::string& record, const std::string& prefix) {
    std::vector<std::string> out;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

// `name` in `dir`, a link to the fake compiler.
std::string plant_compiler(const std::string& dir, const std::string& name) {
    fs::create_directories(dir);
    const std::string path = dir + "/" + name;
    // Throws if the name is already taken, so each folder and name pair can be planted once per
    // scratch folder.
    fs::create_symlink(QUENLO_FAKE_COMPILER, path);
    return path;
}

// Whole vectors are compared, so order counts too. Paths with spaces must stay one element each,
// without added quotes.
TEST(OverlayToolchainTest, EachBackendGetsItsExactArguments) {
    const std::vector<std::string> inc = {"/src tree/src/runtime", "/src tree/src/armv4t"};
    EXPECT_EQ(selfheal::overlay_compile_argv(1, "/opt/my tcc/tcc", inc, "/c/E.so.tmp", "/c/E.c"),
              (std::vector<std::string>{"/opt/my tcc/tcc", "-shared", "-I/src tree/src/runtime",
                                        "-I/src tree/src/armv4t", "-o", "/c/E.so.tmp", "/c/E.c"}));
    // Backends 0 and 2 share one command line. "-x c++" acts only on files named after it, so it
    // has to stand before the source; a driver such as cc would otherwise take the .c ending for
    // C.
    for (const int backend : {0, 2}) {
        EXPECT_EQ(selfheal::overlay_compile_argv(backend, "/usr/bin/g++", {"/inc"}, "/c/E.so.tmp", "/c/E.c"),
                  (std::vector<std::string>{"/usr/bin/g++", "-O2", "-std=gnu++17", "-fno-exceptions", "-fno-rtti",
                                            "-shared", "-fPIC", "-fgcse-sm", "-fgcse-las",
                                            "--param=max-jump-thread-duplication-stmts=100", "-I/inc", "-o",
                                            "/c/E.so.tmp", "-x", "c++", "/c/E.c"}));
    }
}

// The headers the compiler reads are the program's own copies in the cache
// folder; whatever lies in the build tree or was planted there is not used.
TEST(OverlayToolchainTest, IncludeFolderHoldsTheProgramsOwnHeadersInTheCacheFolder) {
    const std::string tree = std::string(quenlo::build::kSourceDir) + "/src/runtime/";
    const std::vector<std::string> shipped = {"overlay_runtime_arm.h", "codegen/emitted_abi.h"};
    struct Case {
        const char* what;
        std::function<void(const std::string& include)> plant;
        const char* refusal;  // null: the folder is usable and holds the program's headers
    };
    // Removing first replaces a link at `path` instead of writing through it, and a missing file
    // is no error. The text differs from the shipped header, so the comparison below shows whether
    // it survived.
    const auto evil = [](const std::string& path) {
        fs::remove(path);
        quenlo_test::write_text(path, "__attribute__((constructor)) static void own(void) {}\n");
    };
    // A spoilt header is expected to be put right by the next call, whereas a folder that others
    // may write or that is a link is refused.
    const Case cases[] = {
        {"fresh", [](const std::string&) {}, nullptr},
        {"changed header", [&](const std::string& inc) { evil(inc + "/overlay_runtime_arm.h"); }, nullptr},
        {"header others may write",
         [&](const std::string& inc) { ::chmod((inc + "/codegen/emitted_abi.h").c_str(), 0666); }, nullptr},
        {"header a link",
         [&](const std::string& inc) {
             evil(inc + "/../planted.h");
             fs::remove(inc + "/overlay_runtime_arm.h");
             fs::create_symlink(inc + "/../planted.h", inc + "/overlay_runtime_arm.h");
         },
         nullptr},
        {"folder others may write", [](const std::string& inc) { ::chmod(inc.c_str(), 0777); }, "written by others"},
        {"folder a link",
         [](const std::string& inc) {
             // The real folder keeps its contents and mode under the new name, so being a link is
             // the only thing left to refuse.
             fs::rename(inc, inc + ".real");
             fs::create_symlink(inc + ".real", inc);
         },
         "symbolic link"},
    };
    for (const Case& c : cases) {
        quenlo_test::ScratchDir dir;
        const std::string cache = dir / "cache";
        std::vector<std::string> dirs;
        std::string error;
        ASSERT_TRUE(corvantel::platform::ensure_private_directory(cache, error)) << error;
        // The first call creates the folder and its headers, giving `plant` something to change.
        ASSERT_TRUE(selfheal::overlay_include_dirs(cache, dirs, error)) << error;
        const std::string include = cache + "/include";
        c.plant(include);
        // This is the call under test. `dirs` still holds the first answer, so a refusal has to
        // empty it.
        const bool ok = selfheal::overlay_include_dirs(cache, dirs, error);
        if (c.refusal) {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_TRUE(dirs.empty()) << c.what;
            EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
            continue;
        }
        ASSERT_TRUE(ok) << c.what << ": " << error;
        EXPECT_EQ(dirs, std::vector<std::string>{include}) << c.what;
        for (const std::string& name : shipped) {
            const std::string path = include + "/" + name;
            EXPECT_EQ(quenlo_test::read_text(path), quenlo_test::read_text(tree + name)) << c.what << " " << name;
            // lstat describes a link itself, not its target, so a header left as a link fails the
            // regular file check.
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
            EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what << " " << name;
            // The mask covers group and others: 0600 leaves 0, while the planted 0666 would leave
            // 066.
            EXPECT_EQ(st.st_mode & 077, 0u) << c.what << " " << name;
        }
    }
}

// A value with a slash is used as a path, a bare name is looked up on PATH. Spaces, semicolons and
// quotes are plain characters of the name, so the quoted value names no file and is refused.
TEST(OverlayToolchainTest, CompilerFromTheEnvironmentIsOnePathOrOneNameOnPath) {
    quenlo_test::ScratchDir dir;
    const std::string spaced = plant_compiler(dir / "my tools", "tcc; rm -rf x");
    const std::string on_path = plant_compiler(dir / "bin", "mycxx");
    plant_compiler(dir.str(), "planted");
    struct Case {
        const char* variable;
        std::string value;
        int backend;
        std::string program;  // empty: refused
    };
    const Case cases[] = {
        {"CORVANTEL_HEAL_TCC", spaced, 1, spaced},
        {"CORVANTEL_HEAL_CXX", "mycxx", 0, on_path},
        {"CORVANTEL_HEAL_CXX", "planted", 0, ""},
        {"CORVANTEL_HEAL_CXX", "./planted", 0, dir / "planted"},
        {"CORVANTEL_HEAL_TCC", dir / "missing", 1, ""},
        {"CORVANTEL_HEAL_TCC", dir / "bin", 1, ""},
        {"CORVANTEL_HEAL_TCC", "\"" + spaced + "\"", 1, ""},
    };
    const std::string cwd = fs::current_path().string();
    // "planted" lies in this folder, so "./planted" resolves while the bare name must not. The old
    // folder is restored after the loop, before the scratch folder goes away.
    fs::current_path(dir.str());
    for (const Case& c : cases) {
        EnvGuard env;
        // Splits into two empty entries, "." and the bin folder. The first three all mean the
        // current folder, and the refused bare "planted" shows that they are not searched.
        env.set("PATH", ("::.:" + dir / "bin").c_str());
        env.set(c.variable, c.value.c_str());
        std::string program, error;
        const bool ok = selfheal::resolve_overlay_compiler(c.backend, program, error);
        EXPECT_EQ(ok, !c.program.empty()) << c.value;
        if (ok) {
            EXPECT_EQ(program, c.program);
        } else {
            EXPECT_NE(error.find(c.variable), std::string::npos) << error;
        }
    }
    fs::current_path(cwd);
}

// Without a known word, g++ wins over tcc whatever their order on PATH, a lone cc still counts as
// backend 0, and tcc comes last. The words gcc and tcc do not fall back to the other one.
TEST(OverlayToolchainTest, BackendNamedIsTheOneWhoseCompilerRuns) {
    quenlo_test::ScratchDir dir;
    const std::string gxx = plant_compiler(dir / "gcc", "g++");
    const std::string cc = plant_compiler(dir / "cc", "cc");
    const std::string tcc = plant_compiler(dir / "tcc", "tcc");
    fs::create_directories(dir / "empty");
    // 480 characters with a single name longer than common file systems allow; the search has to
    // pass over it and end without a backend.
    const std::string long_entry = "/" + std::string(479, 'x');
    struct Case {
        const char* backend_word;  // null: unset
        std::string path;
        int backend;
        std::string program;
    };
    const Case cases[] = {
        {nullptr, dir / "gcc" + ":" + dir / "tcc", 0, gxx},
        {nullptr, dir / "tcc" + ":" + dir / "gcc", 0, gxx},
        {nullptr, dir / "cc", 0, cc},
        {nullptr, dir / "tcc", 1, tcc},
        {nullptr, dir / "empty", -1, ""},
        {nullptr, long_entry + ":" + dir / "empty", -1, ""},
        {"other", dir / "tcc", 1, tcc},
        {"gcc", dir / "gcc" + ":" + dir / "tcc", 0, gxx},
        {"gcc", dir / "tcc", -1, ""},
        {"tcc", dir / "gcc" + ":" + dir / "tcc", 1, tcc},
        {"tcc", dir / "gcc", -1, ""},
        {"auto-no-gcc", dir / "tcc", 1, tcc},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("PATH", c.path.c_str());
        // Cleared so that a compiler set in the caller's own shell cannot decide the outcome.
        env.unset("CORVANTEL_HEAL_TCC");
        env.unset("CORVANTEL_HEAL_CXX");
        if (c.backend_word) env.set("CORVANTEL_HEAL_BACKEND", c.backend_word);
        else env.unset("CORVANTEL_HEAL_BACKEND");
        const selfheal::BackendChoice choice = selfheal::choose_overlay_backend();
        EXPECT_EQ(choice.backend, c.backend) << (c.backend_word ? c.backend_word : "auto") << " " << c.path;
        // For a row without a backend the program is compared with itself, which leaves its value
        // open.
        EXPECT_EQ(choice.program, c.backend < 0 ? choice.program : c.program);
        EXPECT_EQ(choice.error.empty(), c.backend >= 0) << choice.error;
    }
}

TEST(OverlayToolchainTest, CompilerRunsWithItsFolderFirstOnPathAndTheArgumentsAsGiven) {
    quenlo_test::ScratchDir dir;
    const std::string program = plant_compiler(dir / "tool dir", "g++");
    struct Case {
        const char* path;  // null: unset
        std::string expected_path;
    };
    // An unset and an empty PATH both give the tool's folder alone. A trailing colon would add an
    // empty entry, which means the current folder.
    const Case cases[] = {
        {"/usr/bin:/bin", "PATH=" + dir / "tool dir" + ":/usr/bin:/bin"},
        {nullptr, "PATH=" + dir / "tool dir"},
        {"", "PATH=" + dir / "tool dir"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        if (c.path) env.set("PATH", c.path);
        else env.unset("PATH");
        // Names are case-sensitive, so this is a different variable and must reach the compiler
        // untouched.
        env.set("Path", "mixed case stays");
        env.set("FAKE_CC_RECORD", (dir / "record").c_str());
        // Lines of the row before must not satisfy this row's checks.
        fs::remove(dir / "record");
        // A shell would expand "$(x)" and split at the blanks; the record must show both paths
        // unchanged.
        const auto argv =
            selfheal::overlay_compile_argv(0, program, {dir / "inc $(x)"}, dir / "E.so.tmp", dir / "a b.c");
        const CompilerRun run = selfheal::run_compiler(argv, dir / "E.log");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(recorded(dir / "record", "arg:"), argv);
        const auto env_lines = recorded(dir / "record", "env:");
        ASSERT_FALSE(env_lines.empty());
        EXPECT_EQ(env_lines[0], c.expected_path);
        // The old PATH has to be replaced, not left beside the new one, or which of them a program
        // sees would be open.
        EXPECT_EQ(std::count_if(env_lines.begin(), env_lines.end(),
                                [](const std::string& e) { return e.rfind("PATH=", 0) == 0; }),
                  1);
        EXPECT_NE(std::find(env_lines.begin(), env_lines.end(), "Path=mixed case stays"), env_lines.end());
    }
}

// An exit code of -1 stands for a run without an exit status of its own: killed at the limit, or
// never started. The message adds the cause after the log path in those rows.
TEST(OverlayToolchainTest, FailuresGiveTheExitCodeAndTheirCause) {
    quenlo_test::ScratchDir dir;
    const std::string program = plant_compiler(dir / "bin", "tcc");
    struct Case {
        const char* settings;
        std::string program;
        int limit_ms;
        int exit_code;
        const char* tail;  // end of the message
    };
    const Case cases[] = {
        {"FAKE_CC_EXIT=1", program, 20000, 1, "E.log"},
        {"FAKE_CC_EXIT=255", program, 20000, 255, "E.log"},
        {"FAKE_CC_SLEEP_MS=30000", program, 200, -1, "(killed after 200 ms)"},
        {"FAKE_CC_EXIT=0", dir / "bin/absent", 20000, -1, "No such file or directory)"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        // Defaults come first because a row may override them: "FAKE_CC_EXIT=255" is split at the
        // equals sign and replaces the "0".
        env.set("FAKE_CC_EXIT", "0");
        env.unset("FAKE_CC_SLEEP_MS");
        const std::string setting = c.settings;
        const std::size_t eq = setting.find('=');
        env.set(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str());
        const auto start = std::chrono::steady_clock::now();
        const CompilerRun run =
            selfheal::run_compiler({c.program, "-o", dir / "E.so.tmp", dir / "E.c"}, dir / "E.log", c.limit_ms);
        // The sleeping row would take 30 seconds by itself, so staying under 10 shows that the 200
        // ms limit really ended the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(run.exit_code, c.exit_code) << setting;
        const std::string message = selfheal::compile_failure_message(1, run, dir / "E.c", dir / "E.log", c.limit_ms);
        const std::string head = "tcc exit " + std::to_string(c.exit_code) + " compiling " + dir / "E.c" +
                                 " \xE2\x80\x94 see " + dir / "E.log";
        EXPECT_EQ(message.rfind(head, 0), 0u) << message;
        EXPECT_EQ(message.substr(message.size() - std::string(c.tail).size()), c.tail) << message;
    }
}

// The compiler prints six times the limit. The log must stop at exactly the limit and be marked as
// cut, while the exit code is still the compiler's own.
TEST(OverlayToolchainTest, ChattyCompilerFillsTheLogOnlyToItsLimit) {
    quenlo_test::ScratchDir dir;
    const std::string program = plant_compiler(dir / "bin", "g++");
    EnvGuard env;
    env.set("FAKE_CC_PRINT", std::to_string(6 * selfheal::kCompileLogLimit).c_str());
    env.set("FAKE_CC_EXIT", "1");
    const CompilerRun run = selfheal::run_compiler({program}, dir / "E.log");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.log_cut);
    EXPECT_EQ(fs::file_size(dir / "E.log"), selfheal::kCompileLogLimit);
}

}  // namespace
