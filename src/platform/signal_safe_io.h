#pragma once
// File and stream calls that a signal handler may make: no allocation, no
// locks, no stdio. Paths are NUL-terminated byte strings.
#include <cstddef>

namespace corvantel::platform {

// Creates or truncates `path` for writing; -1 on failure.
int raw_create(const char* path);
// Opens `path` for appending, creating it; -1 on failure.
int raw_append(const char* path);
// Writes all bytes, retrying after interruptions; false on any failure.
bool raw_write_all(int fd, const void* data, std::size_t size);
// Flushes to the device and closes; false when either failed.
bool raw_sync_close(int fd);
bool raw_close(int fd);
// Renames over an existing target; errno-free result.
bool raw_rename(const char* from, const char* to);
void raw_unlink(const char* path);
// Writes to standard error, ignoring failures.
void raw_write_stderr(const char* data, std::size_t size);

}  // namespace corvantel::platform
