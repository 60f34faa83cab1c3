/*
 * Answers questions about the running process from /proc and direct system calls, keeping no state
 * between calls.
 */
#include "platform/process_info.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace corvantel::platform {

std::string executable_path() {
    // readlink does not say whether it truncated, so grow until it fits.
    std::vector<char> buf(512);
    // Eight tries grow the buffer from 512 bytes to 8 MiB.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        // A result that fills the buffer may have been cut, so only a shorter one is accepted.
        // readlink adds no NUL, hence the explicit length.
        if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<std::size_t>(n));
        buf.resize(buf.size() * 4);
    }
    return {};
}

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::syscall(SYS_gettid)); }

}  // namespace corvantel::platform
