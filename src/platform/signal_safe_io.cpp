/*
 * Thin wrappers over system calls that pass plain descriptors and report failure by return value,
 * so that they can run inside a signal handler. The caller owns a descriptor from creation until
 * one of the two close calls.
 */
#include "platform/signal_safe_io.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace corvantel::platform {

// A new file only: anything already at the name (a planted link among
// them) is refused, never opened.
int raw_create(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644); }

int raw_append(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644); }

bool raw_write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the data; the next round goes on from the first unwritten
        // byte.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool raw_sync_close(int fd) {
    const bool synced = ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even when the sync failed; the other way
    // round, && would skip it and leak the descriptor.
    return (::close(fd) == 0) && synced;
}

bool raw_close(int fd) { return ::close(fd) == 0; }

bool raw_rename(const char* from, const char* to) { return std::rename(from, to) == 0; }

void raw_unlink(const char* path) { ::unlink(path); }

void raw_write_stderr(const char* data, std::size_t size) { (void)raw_write_all(STDERR_FILENO, data, size); }

}  // namespace corvantel::platform
