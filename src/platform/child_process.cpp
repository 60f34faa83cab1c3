#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here to the exec.
        // Its own process group, so the time limit also reaches what it starts.
        ::setpgid(0, 0);
        // Dies with this program, even one killed with SIGKILL; a parent
        // already gone before the request took effect is seen by getppid.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &plain, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(null_in.get(), 0);
        ::dup2(out_write.get(), 1);
        ::dup2(out_write.get(), 2);
        ::dup3(report_write.get(), 3, O_CLOEXEC);
        // Whatever another part of the program opened without close-on-exec
        // (a save file, a socket) still stays out of the child.
        ::close_range(4, ~0u, 0);
        ::execve(args[0].c_str(), argv.data(), env);
        const int code = errno;
        (void)!::write(3, &code, sizeof code);
        ::_exit(127);
    }
    const int fork_error = errno;
    out_write.reset();
    null_in.reset();
    report_write.reset();
    if (pid < 0) {
        result.error = system_error_text(fork_error);
        return result;
    }
    ::setpgid(pid, pid);  // as the child does, so the group exists before any kill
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
        if (WIFEXITED(status)) {
            result.outcome = ChildOutcome::exited;
            result.exit_code = WEXITSTATUS(status);
        } else {
            result.outcome = ChildOutcome::signalled;
            result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
    }
    return result;
}

}  // namespace corvantel::platform
