#include "diagnostics/file_replace/file_replace.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/process_info.h"

namespace corvantel {
namespace {

// Enough tries to get past any number of stale names a crash loop leaves.
constexpr int kNameTries = 1000;

void reach(const FileReplaceOps& ops, ReplaceStep step) {
    if (ops.on_step) ops.on_step(step);
}

std::string replace_failure(const std::string& target_path, const std::string& reason, const std::string& temp_path) {
    return "cannot replace " + target_path + " (" + reason + "); new data kept in " + temp_path;
}

// "<base>.<pid>.<n><suffix>": unique to this process and call, so two
// instances sharing a file never pick one name.
std::string unique_name(const std::string& base, const char* suffix) {
    static std::atomic<std::uint64_t> sequence{0};
    return base + "." + std::to_string(platform::process_id()) + "." + std::to_string(++sequence) + suffix;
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

    // A directory is the user's, whatever it holds: never moved, never removed.
    if (platform::is_directory(target_path)) {
        if (error) *error = replace_failure(target_path, first_error, temp_path);
        return false;
    }

    // A ".bak" that is already there may be the user's own copy; it stays.
    std::string backup_path = target_path + ".bak";
    for (int i = 0; i < kNameTries && ops.exists(backup_path); ++i) backup_path = unique_name(target_path, ".bak");
    reach(ops, ReplaceStep::backup_named);

    bool moved_aside = false;
    if (ops.exists(target_path)) {
        if (!ops.move_aside(target_path, backup_path, nullptr)) {
            if (error) *error = replace_failure(target_path, first_error, temp_path);
            return false;
        }
        moved_aside = true;
        reach(ops, ReplaceStep::target_moved_aside);
    }

    std::string second_error;
    if (ops.rename(temp_path, target_path, &second_error)) {
        reach(ops, ReplaceStep::replaced);
        if (moved_aside) {
            ops.remove(backup_path);
            reach(ops, ReplaceStep::backup_dropped);
        }
        return true;
    }
    reach(ops, ReplaceStep::retry_failed);

    // Only what this call moved aside is put back.
    const bool restored = moved_aside && ops.rename(backup_path, target_path, nullptr);
    if (restored) reach(ops, ReplaceStep::backup_restored);
    if (error) {
        *error = replace_failure(target_path, second_error, temp_path);
        if (moved_aside && !restored) *error += ", previous copy in " + backup_path;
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
    // A link is kept: the file it names is what gets replaced.
    std::string file_path;
    std::string link_error;
    if (!platform::resolve_links(target_path, file_path, &link_error)) {
        result.status = ReplacingWriteStatus::replace_failed;
        result.message = "cannot replace " + target_path + " (" + link_error + ")";
        return result;
    }
    result.temp_path = file_path + ".tmp";
    if (platform::is_directory(file_path)) {
        result.status = ReplacingWriteStatus::replace_failed;
        result.message =
            "cannot replace " + target_path + " (" + std::make_error_code(std::errc::is_a_directory).message() + ")";
        return result;
    }
    // A device or pipe named as the output (/dev/stdout, a FIFO) is written
    // into; renaming a file over it would replace the device itself.
    if (platform::file_exists(file_path) && !platform::is_regular_file(file_path)) {
        result.temp_path = file_path;
        const platform::WriteStatus direct = platform::write_existing_file(file_path, data, size, &result.message);
        if (direct == platform::WriteStatus::ok) {
            result.message.clear();
            return result;
        }
        result.status = direct == platform::WriteStatus::write_failed ? ReplacingWriteStatus::write_failed
                                                                      : ReplacingWriteStatus::open_failed;
        return result;
    }
    int mode = platform::kDefaultFileMode;
    if (!platform::file_mode(file_path, mode)) mode = platform::kDefaultFileMode;

    platform::WriteStatus written = platform::WriteStatus::name_taken;
    for (int i = 0; i < kNameTries && written == platform::WriteStatus::name_taken; ++i) {
        if (i != 0) result.temp_path = unique_name(file_path, ".tmp");
        written = ops.write(result.temp_path, data, size, mode, &result.message);
    }
    if (written != platform::WriteStatus::ok) {
        result.status = written == platform::WriteStatus::write_failed ? ReplacingWriteStatus::write_failed
                                                                       : ReplacingWriteStatus::open_failed;
        // A torn temporary file is worth nothing; the target is untouched.
        if (written == platform::WriteStatus::write_failed) ops.remove(result.temp_path);
        return result;
    }
    reach(ops, ReplaceStep::temp_written);
    if (!replace_file_with_backup(result.temp_path, file_path, &result.message, ops)) {
        result.status = ReplacingWriteStatus::replace_failed;
        return result;
    }
    result.message.clear();
    // The data are in place either way; this only makes the new name durable.
    platform::sync_parent_directory(file_path);
    reach(ops, ReplaceStep::directory_synced);
    return result;
}

std::size_t remove_stale_temporaries(const std::string& folder, std::int64_t older_than_seconds) {
    return platform::remove_old_files(folder, platform::is_numbered_temporary, older_than_seconds);
}

}  // namespace corvantel
