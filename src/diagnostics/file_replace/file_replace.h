#pragma once
// Putting a completely written file in place of another so that no reader
// ever sees it half-written, keeping the old file aside while a plain rename
// is not possible.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_io.h"

namespace corvantel {

// Points of a replacement, in the order they can happen. A probe installed
// through FileReplaceOps::on_step sees each one right after it took place.
enum class ReplaceStep {
    temp_written,         // the temporary file is complete and on the device
    first_rename_failed,  // the plain rename did not go through
    backup_named,         // a free name for the old file is chosen
    target_moved_aside,   // the old file now has the backup name
    retry_failed,         // the rename after moving aside did not go through
    backup_restored,      // the old file is back under its own name
    replaced,             // the new data are at the target
    backup_dropped,       // the backup of a successful fallback is gone
    directory_synced,     // the new directory entry is on the device
};

// The file-system services a replacement uses. The defaults are the
// platform's; tests swap in failing ones or a probe that stops the process.
struct FileReplaceOps {
    std::function<bool(const std::string& from, const std::string& to, std::string* error_text)> rename =
        [](const std::string& from, const std::string& to, std::string* error_text) {
            return platform::rename_file(from, to, error_text);
        };
    std::function<bool(const std::string& path)> remove = [](const std::string& path) {
        return platform::remove_file(path);
    };
    std::function<bool(const std::string& path)> exists = [](const std::string& path) {
        return platform::file_exists(path);
    };
    // Moves the target aside; must refuse a name that is taken.
    std::function<bool(const std::string& from, const std::string& to, std::string* error_text)> move_aside =
        [](const std::string& from, const std::string& to, std::string* error_text) {
            return platform::rename_file_no_replace(from, to, error_text);
        };
    // Creates a new file only (name_taken when the name exists).
    std::function<platform::WriteStatus(const std::string& path, const void* data, std::size_t size, int mode,
                                        std::string* error_text)>
        write = [](const std::string& path, const void* data, std::size_t size, int mode, std::string* error_text) {
            return platform::write_new_file_synced(path, data, size, mode, error_text);
        };
    std::function<void(ReplaceStep)> on_step;
};

// Renames temp_path to target_path. When that fails, the target (if any) is
// moved to target_path + ".bak" (or, when that name is taken, to a free
// "<target>.<pid>.<n>.bak"), the rename retried and the old file put back
// if the retry fails too. A backup file is removed only when this call made
// it; a ".bak" that was there before is never touched. A directory at
// target_path is refused and never moved. True when the new data are at
// target_path; on false `error` (when given) holds the reason and where the
// data were kept.
bool replace_file_with_backup(const std::string& temp_path, const std::string& target_path,
                              std::string* error = nullptr);
bool replace_file_with_backup(const std::string& temp_path, const std::string& target_path, std::string* error,
                              const FileReplaceOps& ops);

enum class ReplacingWriteStatus {
    ok,
    open_failed,     // the temporary file could not be created
    write_failed,    // writing or flushing the temporary file failed
    replace_failed,  // the replacement failed; message is its text
};

struct ReplacingWriteResult {
    ReplacingWriteStatus status = ReplacingWriteStatus::ok;
    std::string temp_path;  // the file written: the temporary one, or a device written into
    std::string message;    // the system's text, or the replacement's message
};

// The one "write temp, flush, rename" path: writes the bytes to a new
// temporary file, flushes them to the device, replaces the target with
// replace_file_with_backup and flushes the directory entry. A target that is
// a symbolic link stays one: the file it names is replaced (the temporary
// file lies beside that file). The new file keeps the permission bits of the
// file it replaces. The temporary file is target + ".tmp", created
// exclusively; when that name is taken (another writer, a stale file, a
// planted link) a free "<target>.<pid>.<n>.tmp" is used instead, so nothing
// already there is ever written through. A directory at the target is
// refused before anything is written (replace_failed). A temporary file that
// could not be written completely is removed; after a failed replacement it
// holds the new data. Callers word their own messages.
ReplacingWriteResult write_file_replacing(const std::string& target_path, const void* data, std::size_t size);
ReplacingWriteResult write_file_replacing(const std::string& target_path, const void* data, std::size_t size,
                                          const FileReplaceOps& ops);

// Temporary files the writer above names "<target>.<pid>.<n>.tmp" and that
// a process killed mid-write left behind. Removes those in `folder` (regular
// files only, never a link) last changed more than `older_than_seconds`
// ago, so a write in progress in another process is never touched; the
// count removed.
inline constexpr std::int64_t kStaleTemporarySeconds = 24 * 60 * 60;
std::size_t remove_stale_temporaries(const std::string& folder,
                                     std::int64_t older_than_seconds = kStaleTemporarySeconds);

}  // namespace corvantel
