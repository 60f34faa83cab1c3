#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/file_io.h"

extern char** environ;

namespace corvantel::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

bool executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Keeps the first `limit` bytes of the child's output in the file.
struct OutputSink {
    int fd = -1;
    std::uint64_t limit = 0;
    std::uint64_t seen = 0;

    void take(const char* data, std::size_t n) {
        const std::uint64_t before = seen;
        seen += n;
        if (fd < 0 || before >= limit) return;
        std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, limit - before));
        while (keep > 0) {
            const ssize_t w = ::write(fd, data, keep);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            data += w;
            keep -= static_cast<std::size_t>(w);
        }
    }
};

// Reads what is there now; false once the pipe reached its end or failed.
bool read_available(int fd, OutputSink& sink) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            sink.take(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
}

void wait_blocking(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

// Descriptors the watcher keeps, at these numbers: standard input, output
// and error of the compiler, the exec report, the program's life line and
// the watcher's own report.
constexpr int kWatcherFds = 6;
constexpr int kReportFd = 3;
constexpr int kAliveFd = 4;
constexpr int kStatusFd = 5;
// The watcher's report: how the compiler ended, and the code or signal.
constexpr int kEndedExit = 1;
constexpr int kEndedSignal = 2;
constexpr int kStartFailed = 3;

struct StartPlan {
    const char* program;
    char* const* argv;
    char* const* env;
};

void reset_signals() {
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void start_compiler(const StartPlan& plan) {
    ::close_range(kAliveFd, ~0u, 0);
    ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
    ::execve(plan.program, plan.argv, plan.env);
    const int code = errno;
    (void)!::write(kReportFd, &code, sizeof code);
    ::_exit(127);
}

// Whatever the compiler left running in the group is of no use once it
// ended, so the group goes with the watcher.
[[noreturn]] void report_and_exit(int kind, int value) {
    const int report[2] = {kind, value};
    (void)!::write(kStatusFd, report, sizeof report);
    ::kill(0, SIGKILL);
    ::_exit(0);
}

// The forked child: it leads a process group of its own, starts the
// compiler in it and waits. A compiler driver starts programs of its own
// (cc1plus, as) that a death signal set on the driver alone would not reach,
// so when this program ends (its life line closes, even after SIGKILL) the
// watcher kills the whole group, itself included. Only async-signal-safe
// calls: the program may have other threads.
[[noreturn]] void watch_child(const StartPlan& plan, const int (&kept)[kWatcherFds]) {
    ::setpgid(0, 0);
    reset_signals();
    // Copies far above the fixed numbers first, so no move overwrites
    // a descriptor that a later one still needs.
    int high[kWatcherFds];
    for (int i = 0; i < kWatcherFds; ++i) high[i] = ::fcntl(kept[i], F_DUPFD, 64);
    for (int i = 0; i < kWatcherFds; ++i) ::dup2(high[i], i);
    ::close_range(kWatcherFds, ~0u, 0);
    const pid_t compiler = ::fork();
    if (compiler == 0) start_compiler(plan);
    const int fork_error = errno;
    ::close(kReportFd);
    for (int fd = 0; fd < 3; ++fd) ::close(fd);
    if (compiler < 0) report_and_exit(kStartFailed, fork_error);
    const int compiler_fd = static_cast<int>(::syscall(SYS_pidfd_open, compiler, 0));
    for (;;) {
        pollfd watched[2] = {{kAliveFd, POLLIN, 0}, {compiler_fd, POLLIN, 0}};
        // Without a process descriptor (an old kernel) the compiler is looked at often.
        const int ready = ::poll(watched, compiler_fd >= 0 ? 2 : 1, compiler_fd >= 0 ? 1000 : 10);
        if (ready > 0 && watched[0].revents != 0) {
            ::kill(0, SIGKILL);
            ::_exit(127);
        }
        int status = 0;
        const pid_t w = ::waitpid(compiler, &status, WNOHANG);
        if (w == compiler) {
            if (WIFEXITED(status)) report_and_exit(kEndedExit, WEXITSTATUS(status));
            report_and_exit(kEndedSignal, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        }
        if (w < 0 && errno != EINTR) report_and_exit(kStartFailed, errno);
    }
}

}  // namespace

std::string find_program(const std::string& name, const std::string& search_path) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return executable_file(name) ? name : std::string();
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t colon = search_path.find(':', start);
        if (colon == std::string::npos) colon = search_path.size();
        const std::string dir = search_path.substr(start, colon - start);
        start = colon + 1;
        if (dir.empty() || dir[0] != '/') continue;
        const std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
        if (executable_file(candidate)) return candidate;
    }
    return {};
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

ChildResult run_child(const ChildSpec& spec) {
    ChildResult result;
    if (spec.argv.empty() || spec.argv[0].empty()) {
        result.error = "no program to run";
        return result;
    }

    Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.error = system_error_text(errno);
        return result;
    }
    Fd out_read(pipe_fds[0]);
    Fd out_write(pipe_fds[1]);
    Fd log(spec.output_path.empty()
               ? -1
               : ::open(spec.output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    result.output_file_failed = !spec.output_path.empty() && log.get() < 0;
    if (null_in.get() < 0) {
        result.error = "cannot open /dev/null: " + system_error_text(errno);
        return result;
    }

    std::vector<std::string> args = spec.argv;
    std::vector<char*> argv = pointers_to(args);
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
    char** env = environ;
    if (spec.environment) {
        env_strings = *spec.environment;
        envp = pointers_to(env_strings);
        env = envp.data();
    }
    // The child reports a failed exec through this pipe; it closes unread on success.
    int report_fds[2];
    if (::pipe2(report_fds, O_CLOEXEC) != 0) {
        result.error = system_error_text(errno);
        return result;
    }
    Fd report_read(report_fds[0]);
    Fd report_write(report_fds[1]);

    // The watcher reports how the compiler ended through this pipe.
    int status_fds[2];
    if (::pipe2(status_fds, O_CLOEXEC) != 0) {
        result.error = system_error_text(errno);
        return result;
    }
    Fd status_read(status_fds[0]);
    Fd status_write(status_fds[1]);
    // Held open by this program only: its end, even by SIGKILL, is the
    // watcher's sign to kill the group.
    int alive_fds[2];
    if (::pipe2(alive_fds, O_CLOEXEC) != 0) {
        result.error = system_error_text(errno);
        return result;
    }
    Fd alive_read(alive_fds[0]);
    Fd alive_write(alive_fds[1]);

    const StartPlan plan{args[0].c_str(), argv.data(), env};
    const int kept[kWatcherFds] = {null_in.get(),      out_write.get(),  out_write.get(),
                                   report_write.get(), alive_read.get(), status_write.get()};
    const pid_t pid = ::fork();
    if (pid == 0) watch_child(plan, kept);
    const int fork_error = errno;
    out_write.reset();
    null_in.reset();
    report_write.reset();
    alive_read.reset();
    status_write.reset();
    if (pid < 0) {
        result.error = system_error_text(fork_error);
        return result;
    }
    ::setpgid(pid, pid);  // as the watcher does, so the group exists before any kill
    int exec_error = 0;
    long got;
    do {
        got = ::read(report_read.get(), &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<long>(sizeof exec_error)) {
        int status = 0;
        wait_blocking(pid, status);
        result.error = system_error_text(exec_error);
        return result;
    }

    OutputSink sink{log.get(), spec.output_limit, 0};
    ::fcntl(out_read.get(), F_SETFL, ::fcntl(out_read.get(), F_GETFL) | O_NONBLOCK);
    const auto deadline = Clock::now() + std::chrono::milliseconds(spec.time_limit_ms > 0 ? spec.time_limit_ms : 0);
    int status = 0;
    bool reaped = false;
    ChildOutcome killed_as = ChildOutcome::exited;
    for (;;) {
        if (spec.cancel && spec.cancel->load(std::memory_order_relaxed)) {
            killed_as = ChildOutcome::cancelled;
            break;
        }
        int wait_ms = 10;
        if (spec.time_limit_ms > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                killed_as = ChildOutcome::timed_out;
                break;
            }
            if (left < wait_ms) wait_ms = static_cast<int>(left);
        }
        if (out_read.get() >= 0) {
            pollfd p{out_read.get(), POLLIN, 0};
            if (::poll(&p, 1, wait_ms) > 0 && !read_available(out_read.get(), sink)) out_read.reset();
        } else {
            ::poll(nullptr, 0, 1);
        }
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            reaped = true;
            break;
        }
    }
    if (!reaped) {
        // The group id stays reserved while its leader is unreaped, so this
        // reaches only the child and what it started.
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        wait_blocking(pid, status);
        result.outcome = killed_as;
    }
    if (out_read.get() >= 0) read_available(out_read.get(), sink);
    result.output_bytes = sink.seen;
    result.output_cut = sink.seen > sink.limit;
    if (reaped) {
        int report[2] = {0, 0};
        long n;
        do {
            n = ::read(status_read.get(), report, sizeof report);
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<long>(sizeof report)) {
            // The watcher itself was ended from outside.
            result.outcome = ChildOutcome::signalled;
            result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        } else if (report[0] == kEndedExit) {
            result.outcome = ChildOutcome::exited;
            result.exit_code = report[1];
        } else if (report[0] == kEndedSignal) {
            result.outcome = ChildOutcome::signalled;
            result.signal = report[1];
        } else {
            result.outcome = ChildOutcome::start_failed;
            result.error = system_error_text(report[1]);
        }
    }
    return result;
}

}  // namespace corvantel::platform
