#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, null_in.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 2);
    // Whatever another part of the program opened without close-on-exec
    // (a save file, a socket) still stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Its own process group, so the time limit also reaches what it starts.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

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

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    out_write.reset();
    null_in.reset();
    if (rc != 0) {
        result.error = system_error_text(rc);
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
