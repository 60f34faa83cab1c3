// A stand-in for tcc or g++ in the tests: it records how it was started and
// then does what the FAKE_CC_* variables ask.
//   FAKE_CC_RECORD=path     append "arg:", "env:", "fd:" and "stdin:" lines
//   FAKE_CC_SLEEP_MS=n      sleep first
//   FAKE_CC_CHILD=1         start a grandchild ("grandchild:" pid) that sleeps as long
//                           as FAKE_CC_SLEEP_MS, or 30 s
//   FAKE_CC_PRINT=n         print n bytes on standard output
//   FAKE_CC_OUTPUT=path     copy that file to the "-o" argument
//   FAKE_CC_EXIT=n          exit code (default 0)
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

long number(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

void record(const char* path, int argc, char** argv) {
    // Descriptors first: the record file itself would be one of them.
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* d = readdir(dir)) {
            if (d->d_name[0] == '.') continue;
            const int fd = std::atoi(d->d_name);
            if (fd > 2 && fd != own) fds.push_back(fd);
        }
        closedir(dir);
    }
    char target[4096] = {};
    const ssize_t n = readlink("/proc/self/fd/0", target, sizeof target - 1);
    std::ofstream out(path, std::ios::app);
    for (int i = 0; i < argc; ++i) out << "arg:" << argv[i] << '\n';
    for (char** e = environ; *e; ++e) out << "env:" << *e << '\n';
    for (const int fd : fds) out << "fd:" << fd << '\n';
    out << "stdin:" << (n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string()) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = std::getenv("FAKE_CC_RECORD")) record(path, argc, argv);
    if (number("FAKE_CC_CHILD", 0) != 0) {
        const pid_t child = fork();
        if (child == 0) {
            const long ms = number("FAKE_CC_SLEEP_MS", 0);
            if (ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
            else sleep(30);
            _exit(0);
        }
        if (const char* path = std::getenv("FAKE_CC_RECORD"))
            std::ofstream(path, std::ios::app) << "grandchild:" << child << '\n';
    }
    if (const long ms = number("FAKE_CC_SLEEP_MS", 0); ms > 0) usleep(static_cast<useconds_t>(ms) * 1000);
    if (long left = number("FAKE_CC_PRINT", 0); left > 0) {
        std::string block(65536, 'x');
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<long>(left, static_cast<long>(block.size())));
            if (std::fwrite(block.data(), 1, n, stdout) != n) break;
            left -= static_cast<long>(n);
        }
        std::fflush(stdout);
    }
    if (const char* from = std::getenv("FAKE_CC_OUTPUT")) {
        for (int i = 1; i + 1 < argc; ++i) {
            if (std::strcmp(argv[i], "-o") != 0) continue;
            std::ifstream in(from, std::ios::binary);
            std::ofstream out(argv[i + 1], std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        }
    }
    return static_cast<int>(number("FAKE_CC_EXIT", 0));
}
