#pragma once
// Putting a completely written file in place of another so that no reader
// ever sees it half-written, keeping the old file aside while a plain rename
// is not possible.
#include <cstddef>
#include <functional>
#include <string>

#include "platform/file_io.h"

namespace corvantel {

// Points of a replacement, in the order they can happen. A probe installed
// through FileReplaceOps::on_step sees each one right after it took place.
enum class ReplaceStep {
    temp_written,         // the temporary file is complete and on the device
    first_rename_failed,  // the plain rename did not go through
    backup_removed,       // an older backup is gone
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
    std::function<platform::WriteStatus(const std::string& path, const void* data, std::size_t size,
                                        std::string* error_text)>
        write = [](const std::string& path, const void* data, std::size_t size, std::string* error_text) {
            return platform::write_file_synced(path, data, size, error_text);
        };
    std::function<void(ReplaceStep)> on_step;
};

// Renames temp_path to target_path. When that fails, the target (if any) is
// moved to target_path + ".bak", the rename retried and the old file put back
// if the retry fails too. True when the new data are at target_path; on false
// `error` (when given) holds the reason and where the data were kept.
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
    std::string temp_path;  // target + ".tmp"
    std::string message;    // the system's text, or the replacement's message
};

// The one "write temp, flush, rename" path: writes the bytes to target +
// ".tmp", flushes them to the device, replaces the target with
// replace_file_with_backup and flushes the directory entry. A temporary file
// that could not be written completely is removed; after a failed
// replacement it holds the new data. Callers word their own messages.
ReplacingWriteResult write_file_replacing(const std::string& target_path, const void* data, std::size_t size);
ReplacingWriteResult write_file_replacing(const std::string& target_path, const void* data, std::size_t size,
                                          const FileReplaceOps& ops);

}  // namespace corvantel
