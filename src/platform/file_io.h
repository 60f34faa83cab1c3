#pragma once
// Whole-file reads, durable writes and the rename/remove/exists services that
// the rest of the program uses instead of the operating system's file calls.
// Paths are taken as the byte strings given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvantel::platform {

enum class ReadStatus {
    ok,
    open_failed,  // missing, unreadable, or not a regular file
    size_failed,  // size unknown
    too_large,    // larger than the caller's limit; nothing was read
    short_read,   // fewer bytes arrived than the size (or no memory for them)
};

// What a read found out beside its status, for the caller's message.
struct ReadReport {
    std::uint64_t size = 0;  // the file's size once known (also when too large)
    std::string reason;      // the system's text, or why the file is no image file
    bool missing = false;    // nothing at all has the name (a dangling link is not missing)
};

// What read_file would find without reading: the file opened (a pipe never
// waits), refused unless regular, and sized against `max_size`.
ReadStatus check_readable_file(const std::string& path, std::uint64_t max_size, ReadReport* report = nullptr);

// Reads a regular file whole into `out` (replaced; empty unless ok). The file
// is sized on its open descriptor first, and one larger than `max_size` bytes
// is refused before anything is allocated or read.
ReadStatus read_file(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t max_size,
                     ReadReport* report = nullptr);

enum class WriteStatus {
    ok,
    open_failed,   // could not create or truncate the file
    write_failed,  // a write, the flush to the device or the close failed
    name_taken,    // something (a file, a link, a directory) already has the name
};

// Creates or truncates `path`, writes all bytes and flushes them to the
// device before closing. `error_text` (optional) receives the system's text.
WriteStatus write_file_synced(const std::string& path, const void* data, std::size_t size,
                              std::string* error_text = nullptr);

// Keep the permission bits that a new file gets from the process (0666
// less the umask); any other value is set on the file exactly.
inline constexpr int kDefaultFileMode = -1;

// Creates `path` as a new file, never opening anything that is already there
// (a link planted at the name is not followed), writes all bytes with `mode`
// and flushes them to the device before closing. name_taken when the name
// exists; a file created but not completely written is left for the caller.
WriteStatus write_new_file_synced(const std::string& path, const void* data, std::size_t size, int mode,
                                  std::string* error_text = nullptr);

// Writes all bytes into `path`, which must already exist and is not created,
// truncated or replaced: a device or a pipe the user named as the output.
// Nothing is flushed to a device (pipes and terminals refuse it).
WriteStatus write_existing_file(const std::string& path, const void* data, std::size_t size,
                                std::string* error_text = nullptr);

// The file that `path` names once symbolic links are followed (relative
// links resolved from their own folder); `path` itself when it is no link,
// and the last link's target when that is missing. False with the system's
// text on a loop or a link that cannot be read.
bool resolve_links(const std::string& path, std::string& out, std::string* error_text = nullptr);

// The permission bits of the file at `path` (links followed); false when
// it cannot be asked.
bool file_mode(const std::string& path, int& mode);

// True when `path` itself (not followed) is a directory.
bool is_directory(const std::string& path);

// Flushes the directory entry of `path` (its parent directory) to the device,
// so that a rename into it survives a power loss.
bool sync_parent_directory(const std::string& path, std::string* error_text = nullptr);

// Renames `from` to `to`, replacing `to` where the system allows it. On
// failure `error_text` (optional) receives the system's text for the error.
bool rename_file(const std::string& from, const std::string& to, std::string* error_text = nullptr);

// Renames `from` to `to` only while nothing has the name `to`; false (with
// the system's text) when it is taken, so a file of that name never goes.
bool rename_file_no_replace(const std::string& from, const std::string& to, std::string* error_text = nullptr);

// Removes a file (or an empty directory); the result tells whether it went.
bool remove_file(const std::string& path);

// True when something exists at `path`; a failing query counts as absent.
bool file_exists(const std::string& path);

// True when `path` names a regular file (after following links).
bool is_regular_file(const std::string& path);

// "<name>.<digits>.<digits>.tmp" with a name before it: how this program's
// writers name the temporary file they later rename into place.
bool is_numbered_temporary(const std::string& file_name);

// Removes the regular files directly in `folder` (never a link, a folder or
// anything below) whose name `wanted` accepts and that were last changed
// more than `older_than_seconds` ago; the count removed.
std::size_t remove_old_files(const std::string& folder, bool (*wanted)(const std::string& file_name),
                             std::int64_t older_than_seconds);

// The system's text for an error number.
std::string system_error_text(int code);

}  // namespace corvantel::platform
