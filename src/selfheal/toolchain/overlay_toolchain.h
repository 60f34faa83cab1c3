#pragma once
// Finding the overlay compiler and the headers overlays include, the exact
// argument vector of each backend, and running the compiler as a child with
// a time limit and its output in the entry's log file.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// -1 until the PATH probe has run, then 0 or 1; kept for the process.
extern int g_gcc_on_path;

// The folder of the running program; empty when the system cannot say.
std::string executable_dir();
// "overlay_toolchain/tcc/tcc" next to the program when it is an executable file.
std::string find_overlay_tcc();
bool overlay_tcc_available();

namespace selfheal {

inline constexpr int kCompileTimeLimitMs = 60000;
inline constexpr std::uint64_t kCompileLogLimit = 1u << 20;

// The folder name below a cache folder that holds the overlay headers.
inline constexpr const char kOverlayIncludeFolder[] = "include";

// The include folders of an overlay compile: the headers built into the
// program, written into `cache_dir`/include before use. That folder and
// every one below it are checked like the cache (the user's own, no group
// or other write bit, no symbolic link), and a header that is missing, not
// such a file or not the program's copy byte for byte is written again.
// Nothing from the build tree, the environment or the working folder is on
// the path. False with a reason when the folder cannot be had.
bool overlay_include_dirs(const std::string& cache_dir, std::vector<std::string>& dirs, std::string& error);

// The first of "g++", "gcc", "cc", "clang" in an absolute entry of `path`
// (entries longer than 479 characters are skipped); empty when none.
std::string probe_gcc_compatible(const std::string& path);

// The program that backend 1 (tcc) or any other (gcc-compatible) runs:
// CORVANTEL_HEAL_TCC / CORVANTEL_HEAL_CXX when set (one path; a bare name
// is searched on PATH), else the toolchain's tcc or the first tcc on PATH,
// else the gcc-compatible compiler the PATH probe finds. False with one
// line saying what is missing.
bool resolve_overlay_compiler(int backend, std::string& program, std::string& error);

struct BackendChoice {
    int backend = -1;     // -1: no usable compiler
    std::string program;  // what will run
    std::string error;    // why there is none
};
// CORVANTEL_HEAL_BACKEND "gcc" (0), "tcc" or "auto-no-gcc" (1), else the
// automatic choice: the toolchain's tcc, a gcc-compatible compiler on PATH,
// then tcc on PATH. The backend named is always the one whose compiler runs.
BackendChoice choose_overlay_backend();

// The compiler's arguments, program first, one element per argument.
std::vector<std::string> overlay_compile_argv(int backend, const std::string& program,
                                              const std::vector<std::string>& include_dirs,
                                              const std::string& library_tmp, const std::string& source);

struct CompilerRun {
    int exit_code = -1;  // -1 when it did not start or was killed
    bool timed_out = false;
    bool cancelled = false;
    bool log_cut = false;
    std::string start_error;  // why it did not start
};

// Runs argv[0] with `log_path` taking its output (at most kCompileLogLimit
// bytes), standard input from /dev/null, PATH led by the compiler's folder.
CompilerRun run_compiler(const std::vector<std::string>& argv, const std::string& log_path,
                         int time_limit_ms = kCompileTimeLimitMs, const std::atomic<bool>* cancel = nullptr);

// "<backend> exit <code> compiling <source> — see <log>", with the cause
// added when the compiler was killed or never started.
std::string compile_failure_message(int backend, const CompilerRun& run, const std::string& source,
                                    const std::string& log, int time_limit_ms = kCompileTimeLimitMs);

}  // namespace selfheal
