#pragma once
// A file name that a remote client gives, kept inside one directory: no
// absolute paths, no "..", no link that leads out. Used for the debug
// server's state files.
#include <cstdint>
#include <string>

namespace corvantel::platform {

enum class ConfinedUse { write, read };

// On success `out` is the full path of `name` inside `root`. Refused: an
// empty or absolute name, a NUL byte, a ".." part, a parent directory that
// is missing or lies outside `root` once links are resolved, and a name
// that is itself a link. For reading the file must be a regular file of at
// most `max_size` bytes. Every refusal leaves the same text in `error`, so
// it tells nothing about files outside `root`.
bool confine_path(const std::string& root, const std::string& name, ConfinedUse use, std::uint64_t max_size,
                  std::string& out, std::string& error);

}  // namespace corvantel::platform
