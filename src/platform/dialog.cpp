/*
 * Shows file choosers and message boxes by running zenity, or kdialog when zenity gave no answer,
 * and reading the exit status and standard output. A request becomes an argument vector;
 * run_program starts it, drains its pipes and reaps it; run_dialog sorts the result into an answer
 * or a failure text. On top, file_dialog and show_message_dialog go through the two programs until
 * one answers. The calling thread is blocked while the dialog is open.
 */
#include "platform/dialog.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace corvantel::platform {
namespace {

constexpr std::size_t kOutputLimit = 1u << 20;
constexpr std::size_t kErrorLimit = 64u << 10;

// Sole owner of a descriptor, with -1 for none. Copying is deleted because two owners would close
// the same number twice, and the second close could hit a descriptor opened in the meantime.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    // Close-on-exec, so the child keeps only the ends dup2 gives it.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

// Reads both pipes until the child closes them.
void drain(int out_fd, int err_fd, std::string& output, std::string& errors) {
    struct Stream {
        int fd;
        std::string* text;
        std::size_t limit;
    };
    // Both pipes are served in one loop: reading them one after the other could leave the child
    // blocked on a full second pipe while this side waits on the first. An fd of -1 marks a
    // finished stream.
    Stream streams[2] = {{out_fd, &output, kOutputLimit}, {err_fd, &errors, kErrorLimit}};
    int open_count = 2;
    char buffer[4096];
    while (open_count > 0) {
        pollfd polls[2];
        int n = 0;
        Stream* polled[2];
        for (Stream& s : streams) {
            if (s.fd < 0) continue;
            polls[n] = {s.fd, POLLIN, 0};
            polled[n++] = &s;
        }
        if (::poll(polls, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < n; ++i) {
            // A hang-up can be reported without POLLIN, so a read is made on any event; it then
            // returns 0 and ends the stream.
            if (polls[i].revents == 0) continue;
            const ssize_t got = ::read(polled[i]->fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                polled[i]->fd = -1;
                --open_count;
                continue;
            }
            // Past the limit the pipe is still emptied so the child never blocks.
            std::string& text = *polled[i]->text;
            // The inner min keeps the unsigned subtraction from wrapping. With 65000 of 65536
            // bytes held and 4096 read, room is 536 and the other 3560 are dropped.
            const std::size_t room = polled[i]->limit - std::min(polled[i]->limit, text.size());
            text.append(buffer, std::min(room, static_cast<std::size_t>(got)));
        }
    }
}

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Texts reach the program as argument entries of their own, never through a
// shell; control characters (a line feed would start a new kdialog filter
// line) are dropped.
std::string clean(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Plain char may be signed; without the cast, UTF-8 bytes from 0x80 up would be negative,
        // compare below 0x20 and be dropped.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

// Splits at semicolons, skips empty parts and joins the rest with the separator: "*.bin;;*.*" with
// a space gives "*.bin *". With nothing left the result is "*", so a filter without patterns
// matches all files.
std::string join_patterns(const std::string& raw_patterns, char separator) {
    const std::string patterns = clean(raw_patterns);
    std::string out;
    std::size_t start = 0;
    while (start <= patterns.size()) {
        const std::size_t end = std::min(patterns.find(';', start), patterns.size());
        std::string one = patterns.substr(start, end - start);
        // "*.*" is the Windows way of saying every file; here names need no dot.
        if (one == "*.*") one = "*";
        if (!one.empty()) {
            if (!out.empty()) out += separator;
            out += one;
        }
        start = end + 1;
    }
    return out.empty() ? "*" : out;
}

enum class DialogKind { open_file, save_file, folder };

std::vector<std::string> zenity_args(DialogKind kind, const OpenFileRequest& request) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + clean(request.title)};
    if (kind == DialogKind::save_file) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
    }
    if (kind == DialogKind::folder) {
        argv.push_back("--directory");
        return argv;
    }
    for (const FileFilter& f : request.filters) {
        // zenity splits the filter at " | "; a bar in the description must not
        // move the split.
        std::string description = clean(f.description);
        for (char& c : description) {
            if (c == '|') c = '/';
        }
        argv.push_back("--file-filter=" + description + " | " + join_patterns(f.patterns, ' '));
    }
    return argv;
}

std::vector<std::string> kdialog_args(DialogKind kind, const OpenFileRequest& request) {
    if (kind == DialogKind::folder) return {"kdialog", "--title", clean(request.title), "--getexistingdirectory", "."};
    std::string filter;
    for (const FileFilter& f : request.filters) {
        if (!filter.empty()) filter += '\n';
        // Here the patterns come first, the reverse of the zenity form, with one filter per line:
        // "*.bin *.rom|ROM images".
        filter += join_patterns(f.patterns, ' ') + "|" + clean(f.description);
    }
    if (filter.empty()) filter = "*|All Files";
    return {"kdialog",
            "--title",
            clean(request.title),
            kind == DialogKind::save_file ? "--getsavefilename" : "--getopenfilename",
            ".",
            filter};
}

// The outcome of one dialog program: it answered (exit 0 or 1), or it
// could not show anything and the next program may be tried.
struct DialogRun {
    bool answered = false;
    bool accepted = false;
    std::string output;
    std::string failure;  // why it could not show a dialog
};

// Runs one program to its end. Exit 0 is an accepted dialog and 1 normally a cancelled one; both
// count as answered, so the caller stops there. The other results fill failure and let the caller
// try the next program.
DialogRun run_dialog(const std::vector<std::string>& argv) {
    DialogRun run;
    const ProgramRun program = run_program(argv);
    const std::string& name = argv.front();
    if (!program.started) {
        run.failure = program.start_error == ENOENT
                          ? name + " is not installed"
                          : name + " could not be started (" + std::strerror(program.start_error) + ")";
        return run;
    }
    if (!program.exited) {
        run.failure = name + " was ended by signal " + std::to_string(program.signal);
        return run;
    }
    // zenity also exits with 1 when it cannot reach the display; that is not
    // a cancel.
    if (program.exit_status == 1 && program.errors.find("cannot open display") != std::string::npos) {
        run.failure = name + " could not open the display";
        return run;
    }
    if (program.exit_status != 0 && program.exit_status != 1) {
        run.failure = name + " failed (exit status " + std::to_string(program.exit_status) + ")";
        return run;
    }
    run.answered = true;
    run.accepted = program.exit_status == 0;
    run.output = program.output;
    return run;
}

std::string no_display_reason() { return "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"; }

// The answer is one path and a line feed; anything else (several lines,
// control bytes, nothing) is not a path this program takes.
bool one_path(std::string& output) {
    // One trailing line feed is removed: "/tmp/a\n" becomes "/tmp/a", while "/tmp/a\n/tmp/b\n"
    // still holds one inside and is refused.
    if (!output.empty() && output.back() == '\n') output.pop_back();
    if (output.empty() || output.front() != '/') return false;
    for (const char c : output) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

OpenFileResult file_dialog(DialogKind kind, const OpenFileRequest& request) {
    OpenFileResult result;
    if (!display_available()) {
        result.reason = no_display_reason();
        return result;
    }
    std::string failures;
    // The order sets the preference. With neither program installed the reason reads "zenity is
    // not installed, kdialog is not installed".
    for (const auto& argv : {zenity_args(kind, request), kdialog_args(kind, request)}) {
        DialogRun run = run_dialog(argv);
        if (!run.answered) {
            failures += (failures.empty() ? "" : ", ") + run.failure;
            continue;
        }
        if (!run.accepted) {
            result.status = DialogStatus::cancelled;
            return result;
        }
        std::string path = std::move(run.output);
        if (path.empty() || path == "\n") {
            result.status = DialogStatus::cancelled;
            return result;
        }
        // A malformed answer ends the search too: going on to the next program would ask the user
        // a second time.
        if (!one_path(path)) {
            result.reason = argv.front() + " answered with something that is not one path";
            return result;
        }
        result.status = DialogStatus::chosen;
        result.path = std::move(path);
        return result;
    }
    result.reason = failures;
    return result;
}

// Looks for an executable in the PATH entries. An empty entry stands for the working directory:
// "/usr/bin::/opt" probes /usr/bin, then ".", then /opt.
bool on_path(const std::string& program) {
    const std::string path = env_text("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string folder = end > start ? path.substr(start, end - start) : ".";
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A local X display (":N" or ":N.S") is there when its socket is; other
// forms are taken on trust.
bool display_reachable() {
    const std::string wayland = env_text("WAYLAND_DISPLAY");
    if (!wayland.empty()) {
        const std::string runtime = env_text("XDG_RUNTIME_DIR");
        // A Wayland display name is a socket under XDG_RUNTIME_DIR unless it is absolute. When
        // that socket is missing, the X display below is still tried.
        const std::string socket = wayland.front() == '/' ? wayland : runtime + "/" + wayland;
        if (::access(socket.c_str(), F_OK) == 0) return true;
    }
    const std::string display = env_text("DISPLAY");
    if (display.empty()) return false;
    if (display.front() != ':') return true;
    // For ":0.1" the dot is at index 2, so one character, "0", is taken. Without a dot, npos - 1
    // is a huge count and substr takes the rest.
    const std::string number = display.substr(1, display.find('.') - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    return ::access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0;
}

}  // namespace

ProgramRun run_program(const std::vector<std::string>& argv) {
    ProgramRun run;
    if (argv.empty()) {
        run.start_error = EINVAL;
        return run;
    }
    Fd out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
        run.start_error = errno;
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input, a child that reads it gets end of file instead of waiting
    // on this program's terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp returns its error number instead of reporting it through errno, hence rc. It
    // searches PATH for a bare name, and environ hands the child the display variables.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        run.start_error = rc;
        return run;
    }
    run.started = true;
    // The write ends held here must be closed before draining: while one stays open, read does not
    // report end of file and drain would not return.
    out_write.reset();
    err_write.reset();
    drain(out_read.get(), err_read.get(), run.output, run.errors);

    int status = 0;
    // Waiting comes after draining, since a child blocked on a full pipe could not exit. A caught
    // signal can interrupt waitpid, so EINTR repeats it.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return run;
    }
    if (WIFEXITED(status)) {
        run.exited = true;
        run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

bool display_available() { return !env_text("DISPLAY").empty() || !env_text("WAYLAND_DISPLAY").empty(); }

OpenFileResult open_file_dialog(const OpenFileRequest& request) { return file_dialog(DialogKind::open_file, request); }

OpenFileResult save_file_dialog(const OpenFileRequest& request) { return file_dialog(DialogKind::save_file, request); }

OpenFileResult folder_dialog(const std::string& title) {
    OpenFileRequest request;
    request.title = title;
    return file_dialog(DialogKind::folder, request);
}

// Answers without starting a program, and asks more than display_available, which looks at the
// variables alone.
bool dialog_program_available() { return (on_path("zenity") || on_path("kdialog")) && display_reachable(); }

// True means a program answered, whichever way the message was closed, as exit 1 counts too. The
// reason pointer may be null and is written only when false is returned.
bool show_message_dialog(MessageKind kind, const std::string& caption, const std::string& text, std::string* reason) {
    if (!display_available()) {
        if (reason) *reason = no_display_reason();
        return false;
    }
    const bool warning = kind == MessageKind::warning;
    // The --no-markup option keeps zenity from parsing the text as markup, where "<" or "&" has a
    // meaning. The caption is cleaned, while the text is passed as it is, line feeds included.
    const std::vector<std::string> zenity = {"zenity", warning ? "--warning" : "--error", "--no-markup",
                                             "--title=" + clean(caption), "--text=" + text};
    const std::vector<std::string> kdialog = {"kdialog", "--title", clean(caption), warning ? "--sorry" : "--error",
                                              text};
    std::string failures;
    for (const auto& argv : {zenity, kdialog}) {
        const DialogRun run = run_dialog(argv);
        if (run.answered) return true;
        failures += (failures.empty() ? "" : ", ") + run.failure;
    }
    if (reason) *reason = failures;
    return false;
}

}  // namespace corvantel::platform
