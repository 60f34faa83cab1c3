#include "diagnostics/file_replace/file_replace.h"

namespace corvantel {
namespace {

void reach(const FileReplaceOps& ops, ReplaceStep step) {
    if (ops.on_step) ops.on_step(step);
}

std::string replace_failure(const std::string& target_path, const std::string& reason, const std::string& temp_path) {
    return "cannot replace " + target_path + " (" + reason + "); new data kept in " + temp_path;
}

}  // namespace

bool replace_file_with_backup(const std::string& temp_path, const std::string& target_path, std::string* error) {
    return replace_file_with_backup(temp_path, target_path, error, FileReplaceOps{});
}

bool replace_file_with_backup(const std::string& temp_path, const std::string& target_path, std::string* error,
                              const FileReplaceOps& ops) {
    std::string first_error;
    if (ops.rename(temp_path, target_path, &first_error)) {
        reach(ops, ReplaceStep::replaced);
        return true;
    }
    reach(ops, ReplaceStep::first_rename_failed);

    const std::string backup_path = target_path + ".bak";
    ops.remove(backup_path);
    reach(ops, ReplaceStep::backup_removed);

    if (ops.exists(target_path)) {
        if (!ops.rename(target_path, backup_path, nullptr)) {
            if (error) *error = replace_failure(target_path, first_error, temp_path);
            return false;
        }
        reach(ops, ReplaceStep::target_moved_aside);
    }

    std::string second_error;
    if (ops.rename(temp_path, target_path, &second_error)) {
        reach(ops, ReplaceStep::replaced);
        ops.remove(backup_path);
        reach(ops, ReplaceStep::backup_dropped);
        return true;
    }
    reach(ops, ReplaceStep::retry_failed);

    // Attempted even when nothing was moved aside: the message then says where
    // an old copy would have to be looked for.
    const bool restored = ops.rename(backup_path, target_path, nullptr);
    if (restored) reach(ops, ReplaceStep::backup_restored);
    if (error) {
        *error = replace_failure(target_path, second_error, temp_path);
        if (!restored) *error += ", previous copy in " + backup_path;
    }
    return false;
}

ReplacingWriteResult write_file_replacing(const std::string& target_path, const void* data, std::size_t size) {
    return write_file_replacing(target_path, data, size, FileReplaceOps{});
}

ReplacingWriteResult write_file_replacing(const std::string& target_path, const void* data, std::size_t size,
                                          const FileReplaceOps& ops) {
    ReplacingWriteResult result;
    result.temp_path = target_path + ".tmp";
    const platform::WriteStatus written = ops.write(result.temp_path, data, size, &result.message);
    if (written != platform::WriteStatus::ok) {
        result.status = written == platform::WriteStatus::open_failed ? ReplacingWriteStatus::open_failed
                                                                      : ReplacingWriteStatus::write_failed;
        // A torn temporary file is worth nothing; the target is untouched.
        if (written == platform::WriteStatus::write_failed) ops.remove(result.temp_path);
        return result;
    }
    reach(ops, ReplaceStep::temp_written);
    if (!replace_file_with_backup(result.temp_path, target_path, &result.message, ops)) {
        result.status = ReplacingWriteStatus::replace_failed;
        return result;
    }
    result.message.clear();
    // The data are in place either way; this only makes the new name durable.
    platform::sync_parent_directory(target_path);
    reach(ops, ReplaceStep::directory_synced);
    return result;
}

}  // namespace corvantel
