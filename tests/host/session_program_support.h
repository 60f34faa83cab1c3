#pragma once
// Runs the real OrrivaneQuenlo in a fresh working directory, stdin closed,
// under a time limit (a session that waited on a picker would hit it), and
// hands back its exit code, standard output and standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace session_test {

inline constexpr int kTimedOut = 124;

struct ProgramRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline std::string fixture(const char* name) { return std::string(QUENLO_FIXTURE_DIR) + "/" + name; }

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Single quotes with embedded quotes escaped, so paths pass unchanged.
inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The SHA-1 text of a file from the system's sha1sum, not from our code.
inline std::string sha1_of(const std::string& path) {
    const std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("h4sha1_" + std::to_string(getpid()));
    std::system(("sha1sum " + quoted(path) + " > " + quoted(tmp.string())).c_str());
    const std::string text = read_text(tmp);
    std::filesystem::remove(tmp);
    return text.substr(0, 40);
}

// How a run heals: off (the runs never depend on compile timing), or the
// default mode a user runs, healing on with a heal cache of the folder's own
// (cold at its first run, warm after).
enum class Healing { off, on };

class WorkDir {
public:
    explicit WorkDir(Healing healing = Healing::off) : healing_(healing) {
        char pattern[] = "/tmp/quenlo_session_XXXXXX";
        path_ = mkdtemp(pattern);
        // A copy of the program, so that its remembered-path files (beside
        // the executable) belong to this test alone.
        program_ = path_ / "OrrivaneQuenlo";
        std::filesystem::copy_file(QUENLO_PROGRAM_PATH, program_);
    }
    ~WorkDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    // This folder's copy of the program.
    const std::filesystem::path& program() const { return program_; }
    Healing healing() const { return healing_; }
    // The environment words (for env(1)) of the healing mode; a test's own
    // entries come after and win.
    std::string healing_env() const {
        if (healing_ == Healing::off) return "CORVANTEL_SELFHEAL_RECOMPILE=0";
        return "-u CORVANTEL_SELFHEAL_RECOMPILE -u CORVANTEL_HEAL_CACHE -u CORVANTEL_SYNC_OVERLAY_HEAL "
               "XDG_CACHE_HOME=" +
               quoted((path_ / "cache").string());
    }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

    // `env` entries are "NAME=value"; CORVANTEL_* of the caller are dropped.
    ProgramRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) const {
        std::string cmd = "cd " + quoted(path_.string()) +
                          " && env -u CORVANTEL_FORCE_INTERP -u CORVANTEL_DEMO_INPUT "
                          "-u CORVANTEL_INPUT_REPLAY -u CORVANTEL_INPUT_RECORD -u CORVANTEL_NO_LAUNCHER " +
                          healing_env();
        for (const std::string& e : env) cmd += " " + quoted(e);
        cmd += " timeout 60 " + quoted(program_.string());
        for (const std::string& a : args) cmd += " " + quoted(a);
        cmd += " > stdout.txt 2> stderr.txt < /dev/null";
        ProgramRun r;
        const int status = std::system(cmd.c_str());
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_text(path_ / "stdout.txt");
        r.err = read_text(path_ / "stderr.txt");
        return r;
    }

    // The same run in the background, sent `signal_name` (e.g. "TERM") once
    // `ready_text` shows in its standard output (at most 30 s later); the
    // code is the shell's: 128 + the signal for a death by it.
    ProgramRun run_signalled(const std::vector<std::string>& args, const std::string& signal_name,
                             const std::string& ready_text) const {
        std::string program = "env " + healing_env() + " " + quoted(program_.string());
        for (const std::string& a : args) program += " " + quoted(a);
        const std::string cmd = "cd " + quoted(path_.string()) + " && { " + program +
                                " > stdout.txt 2> stderr.txt < /dev/null & pid=$!; n=0; "
                                "while ! grep -qF -- " +
                                quoted(ready_text) +
                                " stdout.txt && [ $n -lt 300 ]; do sleep 0.1; n=$((n+1)); done; "
                                "kill -" +
                                signal_name + " $pid; wait $pid; echo $? > code.txt; }";
        std::system(cmd.c_str());
        ProgramRun r;
        r.code = std::atoi(read_text(path_ / "code.txt").c_str());
        r.out = read_text(path_ / "stdout.txt");
        r.err = read_text(path_ / "stderr.txt");
        return r;
    }

    // The run with `env` in the background until `ready_text` shows in
    // `ready_file` ("stdout.txt" or "stderr.txt"; at most `seconds` later),
    // then sent `signal_name`: a run that waits for what it checks instead
    // of guessing how long that takes on a loaded machine.
    ProgramRun run_until(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& ready_file, const std::string& ready_text, const std::string& signal_name,
                         int seconds = 120) const {
        std::string program =
            "env -u CORVANTEL_FORCE_INTERP -u CORVANTEL_DEMO_INPUT -u CORVANTEL_INPUT_REPLAY "
            "-u CORVANTEL_INPUT_RECORD -u CORVANTEL_NO_LAUNCHER " +
            healing_env();
        for (const std::string& e : env) program += " " + quoted(e);
        program += " " + quoted(program_.string());
        for (const std::string& a : args) program += " " + quoted(a);
        const std::string cmd = "cd " + quoted(path_.string()) + " && { " + program +
                                " > stdout.txt 2> stderr.txt < /dev/null & pid=$!; n=0; "
                                "while ! grep -qF -- " +
                                quoted(ready_text) + " " + quoted(ready_file) + " && [ $n -lt " +
                                std::to_string(seconds * 10) +
                                " ]; do sleep 0.1; n=$((n+1)); done; "
                                "kill -" +
                                signal_name + " $pid; wait $pid; echo $? > code.txt; }";
        std::system(cmd.c_str());
        ProgramRun r;
        r.code = std::atoi(read_text(path_ / "code.txt").c_str());
        r.out = read_text(path_ / "stdout.txt");
        r.err = read_text(path_ / "stderr.txt");
        return r;
    }

private:
    Healing healing_;
    std::filesystem::path path_;
    std::filesystem::path program_;
};

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The little-endian word at `offset` of a memory dump read as text.
inline std::uint32_t dump_word(const std::string& dump, std::size_t offset) {
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= std::uint32_t{static_cast<std::uint8_t>(dump[offset + b])} << (8 * b);
    return v;
}

// Runs a probe cartridge of ours for two frames on the test BIOS and hands
// back IWRAM as the program dumped it (the probes leave their results there
// from 0x03000100). `mode`: CORVANTEL_FORCE_INTERP's value ("1" forced, "0"
// the default mode with healing off), or "healing": the default mode a user
// runs, healing on, run cold and then warm from the cache the cold run left,
// which must dump the same.
inline std::string probe_iwram(WorkDir& dir, const char* cart, const std::string& mode = "1") {
    const auto once = [&](const char* dump) {
        std::vector<std::string> env = {std::string("CORVANTEL_IWRAM_DUMP=") + dump};
        if (dir.healing() == Healing::off) env.push_back("CORVANTEL_FORCE_INTERP=" + mode);
        const ProgramRun r =
            dir.run({"--no-launcher", "--bios", fixture("test_bios.bin"), "--bios-sha1",
                     sha1_of(fixture("test_bios.bin")), "--rom", fixture(cart), "--rom-sha1", sha1_of(fixture(cart)),
                     "--save", (dir.path() / "probe.sav").string(), "--frames", "2"},
                    env);
        if (r.code != 0) return "exit " + std::to_string(r.code) + ": " + r.err;
        if (dir.healing() == Healing::on && r.out.find("self_heal_recompile=ENABLED") == std::string::npos)
            return "healing is off: " + r.out;
        return read_text(dir.path() / dump);
    };
    if (mode != "healing") return once("iw.bin");
    if (dir.healing() == Healing::off) return "the folder of a healing run heals";
    const std::string cold = once("iw_cold.bin");
    const std::string warm = once("iw.bin");
    return cold == warm ? warm : "the warm run dumped other IWRAM than the cold run";
}

// The first `count` result words of a probe cartridge in `mode` (as for
// probe_iwram), or none (with a failure) when the run or its dump went wrong.
inline std::vector<std::uint32_t> probe_words(const char* cart, std::size_t count, const std::string& mode = "1") {
    WorkDir dir(mode == "healing" ? Healing::on : Healing::off);
    const std::string iwram = probe_iwram(dir, cart, mode);
    std::vector<std::uint32_t> words;
    if (iwram.size() != 32768u) {
        ADD_FAILURE() << cart << ": " << iwram.substr(0, 400);
        return words;
    }
    for (std::size_t i = 0; i < count; ++i) words.push_back(dump_word(iwram, 0x100 + 4 * i));
    return words;
}

}  // namespace session_test
