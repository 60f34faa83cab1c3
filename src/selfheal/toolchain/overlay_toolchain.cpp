/*
 * Finds a compiler for overlays, puts the headers that overlays include into the cache folder, and
 * runs the compiler as a child process. A caller settles the backend through
 * choose_overlay_backend, gets the include folder from overlay_include_dirs, joins both into an
 * argument vector with overlay_compile_argv and hands that to run_compiler. The first element of
 * that vector matters twice, since its folder also goes to the front of the child's PATH. Failures
 * come back as text or in the returned struct, not as exceptions thrown here.
 */
#include "selfheal/toolchain/overlay_toolchain.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/child_process.h"
#include "platform/file_io.h"
#include "platform/private_files.h"
#include "platform/process_info.h"
#include "quenlo/overlay_headers.h"
#include "selfheal/cache/selfheal_cache.h"

// Written only by the PATH probe in resolve_overlay_compiler, so it stays -1 while
// CORVANTEL_HEAL_CXX names the compiler. A later probe overwrites the earlier answer.
int g_gcc_on_path = -1;

namespace {

// "/usr/bin/tcc" gives "/usr/bin", "/tcc" gives "/" and a bare "tcc" gives an empty string, which
// callers take as no known folder.
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

// `a` must not be empty, because back() on an empty string is undefined; callers test for that
// first.
std::string join(const std::string& a, const std::string& b) { return a + (a.back() == '/' ? "" : "/") + b; }

// An unset variable and one set to nothing both give an empty string, so callers treat them alike.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

std::string executable_dir() { return parent_of(corvantel::platform::executable_path()); }

std::string find_overlay_tcc() {
    const std::string dir = executable_dir();
    if (dir.empty()) return {};
    const std::string candidate = join(dir, "overlay_toolchain/tcc/tcc");
    // The candidate already carries its folder, so no search path is passed.
    return corvantel::platform::find_program(candidate, "");
}

bool overlay_tcc_available() { return !find_overlay_tcc().empty(); }

namespace selfheal {
namespace {

// True when `path` is a private file holding exactly `header`'s bytes.
bool header_in_place(const std::string& path, const quenlo::build::OverlayHeader& header) {
    std::string why;
    if (!corvantel::platform::check_private_file(path, why)) return false;
    std::vector<std::uint8_t> bytes;
    if (corvantel::platform::read_file(path, bytes, header.size) != corvantel::platform::ReadStatus::ok) return false;
    // The sizes are compared first, so memcmp never runs past the end of a shorter file's bytes.
    return bytes.size() == header.size && std::memcmp(bytes.data(), header.text, header.size) == 0;
}

// Writes the header beside its name first, so a compile that runs at the
// same time never reads half of it.
bool put_header(const std::string& path, const quenlo::build::OverlayHeader& header, std::string& error) {
    // The process id keeps two programs sharing the cache apart, and the counter keeps two threads
    // or two calls of one program apart, so no two writers pick the same temporary name.
    static std::atomic<std::uint64_t> counter{0};
    const std::string tmp =
        path + "." + std::to_string(corvantel::platform::process_id()) + "." + std::to_string(counter++) + ".tmp";
    std::string why;
    if (corvantel::platform::write_new_file_synced(tmp, header.text, header.size, 0600, &why) !=
        corvantel::platform::WriteStatus::ok) {
        corvantel::platform::remove_file(tmp);
        error = "cannot write " + tmp + ": " + why;
        return false;
    }
    if (!corvantel::platform::rename_file(tmp, path, &why)) {
        corvantel::platform::remove_file(tmp);
        error = "cannot rename " + tmp + " to " + path + ": " + why;
        return false;
    }
    return true;
}

}  // namespace

bool overlay_include_dirs(const std::string& cache_dir, std::vector<std::string>& dirs, std::string& error) {
    // Cleared at the start, so a failed call leaves no folders from an earlier one.
    dirs.clear();
    if (cache_dir.empty()) {
        error = "no cache folder for the overlay headers";
        return false;
    }
    const std::string root = join(cache_dir, kOverlayIncludeFolder);
    for (const quenlo::build::OverlayHeader& header : quenlo::build::kOverlayHeaders) {
        const std::string name = header.name;
        const std::size_t slash = name.find_last_of('/');
        // A header named "a/b.h" needs the folder "include/a", while a plain "b.h" needs only
        // "include".
        const std::string below = slash == std::string::npos
                                      ? std::string(kOverlayIncludeFolder)
                                      : std::string(kOverlayIncludeFolder) + "/" + name.substr(0, slash);
        if (!corvantel::platform::ensure_private_directory_tree(cache_dir, below, error)) return false;
        const std::string path = join(root, name);
        // The write happens only when the copy in place fails its check, so an intact cache is
        // read but not rewritten.
        if (!header_in_place(path, header) && !put_header(path, header, error)) return false;
        // What the compiler will read is checked after the write too.
        if (!corvantel::platform::check_private_file(path, error)) return false;
    }
    // One folder is enough: header names keep their subfolders below it.
    dirs = {root};
    return true;
}

std::string probe_gcc_compatible(const std::string& path) {
    std::size_t start = 0;
    // With "/a:/b" (size 5) the first pass takes "/a" and sets start to 3, the second takes "/b"
    // and sets start to 6, which ends the loop. An empty path makes one pass over an empty entry
    // and finds nothing.
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        if (colon == std::string::npos) colon = path.size();
        const std::string entry = path.substr(start, colon - start);
        start = colon + 1;
        // By convention an empty PATH entry means the working folder, which must not supply a
        // compiler.
        if (entry.empty() || entry.size() > 479) continue;
        // Folder order comes before name order: a clang in the first folder wins over a g++ in the
        // second.
        for (const char* name : {"g++", "gcc", "cc", "clang"}) {
            const std::string found = corvantel::platform::find_program(name, entry);
            if (!found.empty()) return found;
        }
    }
    return {};
}

bool resolve_overlay_compiler(int backend, std::string& program, std::string& error) {
    const std::string path = env_text("PATH");
    const char* variable = backend == 1 ? "CORVANTEL_HEAL_TCC" : "CORVANTEL_HEAL_CXX";
    const std::string named = env_text(variable);
    // A program named by the variable is final: when it cannot be found the call fails and does
    // not fall back to the search below.
    if (!named.empty()) {
        program = corvantel::platform::find_program(named, path);
        // Its folder leads the child's PATH, so it must not be a relative one.
        if (!program.empty() && program[0] != '/')
            program = std::filesystem::absolute(program).lexically_normal().string();
        if (program.empty()) error = std::string(variable) + "=\"" + named + "\" is no executable program";
        return !program.empty();
    }
    if (backend == 1) {
        program = find_overlay_tcc();
        if (program.empty()) program = corvantel::platform::find_program("tcc", path);
        if (program.empty()) error = "no tcc next to the program or on PATH";
    } else {
        program = probe_gcc_compatible(path);
        g_gcc_on_path = program.empty() ? 0 : 1;
        if (program.empty()) error = "no gcc-compatible compiler (g++, gcc, cc, clang) on PATH";
    }
    return !program.empty();
}

// An unknown or missing word leaves `wanted` at -1 and leads to the automatic choice. A backend
// asked for by name is not replaced by the other one; on failure `backend` stays -1 and `error`
// says why.
BackendChoice choose_overlay_backend() {
    BackendChoice choice;
    const std::string word = env_text("CORVANTEL_HEAL_BACKEND");
    int wanted = -1;
    if (word == "gcc") wanted = 0;
    else if (word == "tcc" || word == "auto-no-gcc") wanted = 1;
    if (wanted >= 0) {
        if (resolve_overlay_compiler(wanted, choice.program, choice.error)) choice.backend = wanted;
        else choice.error = std::string(heal_backend_name(wanted)) + " backend asked for, but " + choice.error;
        return choice;
    }
    // Kept apart so that, when both searches fail, the message gives both reasons.
    std::string tcc_error, gcc_error;
    // tcc's code runs slower than interpreting it (bench_heal_program), so
    // it is only taken, shipped or on PATH, when no g++ can be had.
    if (resolve_overlay_compiler(0, choice.program, gcc_error)) {
        choice.backend = 0;
    } else if (resolve_overlay_compiler(1, choice.program, tcc_error)) {
        choice.backend = 1;
    } else {
        choice.error = tcc_error + "; " + gcc_error;
    }
    return choice;
}

std::vector<std::string> overlay_compile_argv(int backend, const std::string& program,
                                              const std::vector<std::string>& include_dirs,
                                              const std::string& library_tmp, const std::string& source) {
    std::vector<std::string> argv = {program};
    if (backend == 1) {
        argv.push_back("-shared");
    } else {
        // The options the program's own emitted code is compiled with
        // (cmake/QuenloTargets.cmake): store motion and load-after-store
        // removal keep the CPU record's fields in registers between calls.
        for (const char* flag : {"-O2", "-std=gnu++17", "-fno-exceptions", "-fno-rtti", "-shared", "-fPIC", "-fgcse-sm",
                                 "-fgcse-las", "--param=max-jump-thread-duplication-stmts=100"})
            argv.push_back(flag);
    }
    for (const std::string& dir : include_dirs) argv.push_back("-I" + dir);
    argv.push_back("-o");
    argv.push_back(library_tmp);
    // The probe may return gcc or cc, which go by the file's suffix; -x c++ fixes the language. It
    // acts only on inputs after it, so it must come before the source.
    if (backend != 1) {
        argv.push_back("-x");
        argv.push_back("c++");
    }
    argv.push_back(source);
    return argv;
}

CompilerRun run_compiler(const std::vector<std::string>& argv, const std::string& log_path, int time_limit_ms,
                         const std::atomic<bool>* cancel) {
    corvantel::platform::ChildSpec spec;
    spec.argv = argv;
    spec.output_path = log_path;
    spec.output_limit = kCompileLogLimit;
    spec.time_limit_ms = time_limit_ms;
    spec.cancel = cancel;
    // The compiler finds its own helpers (as, ld, cc1) beside itself first.
    const std::string dir = argv.empty() ? std::string() : parent_of(argv[0]);
    // A bare program name has no folder, and then spec.environment is not set here.
    if (!dir.empty()) {
        std::vector<std::string> env;
        const char* old = std::getenv("PATH");
        // No trailing ':' when PATH was unset: an empty entry is the working folder.
        env.push_back("PATH=" + dir + (old && *old ? std::string(":") + old : std::string()));
        // The inherited PATH is dropped so that the child sees just the one built above. For
        // /opt/x/g++ and an old PATH of /bin that is "PATH=/opt/x:/bin".
        for (const std::string& e : corvantel::platform::current_environment())
            if (e.compare(0, 5, "PATH=") != 0) env.push_back(e);
        spec.environment = std::move(env);
    }
    const corvantel::platform::ChildResult r = corvantel::platform::run_child(spec);
    CompilerRun run;
    run.log_cut = r.output_cut;
    // Exactly one cause is recorded. Death by a signal follows the shell's convention, so signal
    // 11 gives 139; a timeout, a cancel or a failed start leaves exit_code at -1.
    switch (r.outcome) {
        case corvantel::platform::ChildOutcome::exited: run.exit_code = r.exit_code; break;
        case corvantel::platform::ChildOutcome::signalled: run.exit_code = 128 + r.signal; break;
        case corvantel::platform::ChildOutcome::timed_out: run.timed_out = true; break;
        case corvantel::platform::ChildOutcome::cancelled: run.cancelled = true; break;
        case corvantel::platform::ChildOutcome::start_failed: run.start_error = r.error; break;
    }
    return run;
}

// Pass the same time limit that run_compiler was given, since the text quotes it: a timeout at the
// default reads "exit -1" and ends in "(killed after 60000 ms)".
std::string compile_failure_message(int backend, const CompilerRun& run, const std::string& source,
                                    const std::string& log, int time_limit_ms) {
    std::string text = std::string(heal_backend_name(backend)) + " exit " + std::to_string(run.exit_code) +
                       " compiling " + source + " \xE2\x80\x94 see " + log;
    if (run.timed_out) text += " (killed after " + std::to_string(time_limit_ms) + " ms)";
    else if (run.cancelled) text += " (stopped at shutdown)";
    else if (!run.start_error.empty()) text += " (cannot start: " + run.start_error + ")";
    return text;
}

}  // namespace selfheal
