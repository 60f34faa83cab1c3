// Saving and loading snapshot files.
#include "diagnostics/snapshot/snapshot_file.h"

#include <algorithm>
#include <string>
#include <vector>

#include "diagnostics/file_replace/file_replace.h"
#include "platform/file_io.h"
#include "platform/folder_write.h"

namespace {

// A state holds the console's memories and a few small sections (well under
// 1 MiB); a far larger file is no state and is not read.
constexpr std::uint64_t kLargestSnapshotFile = 64ull << 20;

// ": " and the system's text, when there is one.
std::string with_reason(const std::string& message) { return message.empty() ? "" : ": " + message; }

// Takes the text by value so that messages put together at the call are moved, not copied, into
// *error.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

// The container is complete in memory before the disk is touched, so a machine that cannot be
// written leaves an existing file alone.
bool save_snapshot_file(const char* path, const SnapshotContext& ctx, std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (!write_snapshot(&bytes, ctx, error)) return false;
    // Checked after the container is built, so an error from write_snapshot is reported ahead of a
    // missing path.
    if (!path) return fail(error, "snapshot: cannot open for write: .tmp");

    const corvantel::ReplacingWriteResult written = corvantel::write_file_replacing(path, bytes.data(), bytes.size());
    // The open and write failures name the temporary file, since that is the one that could not be
    // opened or filled; a failed replace passes on the writer's own message.
    switch (written.status) {
        case corvantel::ReplacingWriteStatus::ok: return true;
        case corvantel::ReplacingWriteStatus::open_failed:
            return fail(error, "snapshot: cannot open for write: " + written.temp_path + with_reason(written.message));
        case corvantel::ReplacingWriteStatus::write_failed:
            return fail(error, "snapshot: write failed: " + written.temp_path + with_reason(written.message));
        case corvantel::ReplacingWriteStatus::replace_failed: return fail(error, "snapshot: " + written.message);
    }
    // Reached only if the status is none of the values listed above; it still counts as a failed
    // save.
    return fail(error, "snapshot: write failed: " + written.temp_path);
}

bool save_snapshot_below(const std::string& root, const std::string& name, const SnapshotContext& ctx,
                         std::string& error) {
    std::vector<std::uint8_t> bytes;
    // As in save_snapshot_file, a refusal here comes before anything is written below the root.
    if (!write_snapshot(&bytes, ctx, &error)) return false;
    std::string why;
    if (corvantel::platform::write_file_below(
            root, name, bytes.data(), bytes.size(), corvantel::platform::kDefaultFileMode,
            corvantel::platform::FolderReplace::any, &why) == corvantel::platform::WriteStatus::ok)
        return true;
    // Every status other than ok ends in this one message, told apart only by the writer's reason.
    return fail(&error, "snapshot: write failed: " + why);
}

// The whole file is read before read_snapshot sees any of it, so a failed or short read leaves the
// machine as it was. A null path is treated as an empty name.
bool load_snapshot_file(const char* path, const SnapshotContext& ctx, std::string* error) {
    const std::string name = path ? path : "";
    std::vector<std::uint8_t> bytes;
    corvantel::platform::ReadReport report;
    // The limit goes to the reader, which reports the size it found when the file is over it.
    switch (corvantel::platform::read_file(name, bytes, kLargestSnapshotFile, &report)) {
        case corvantel::platform::ReadStatus::ok: break;
        case corvantel::platform::ReadStatus::open_failed:
            return fail(error, "snapshot: cannot open for read: " + name + ": " + report.reason);
        case corvantel::platform::ReadStatus::size_failed:
            return fail(error, "snapshot: empty/unreadable: " + name + ": " + report.reason);
        case corvantel::platform::ReadStatus::too_large:
            return fail(error, "snapshot: file too large: " + name + " (" + std::to_string(report.size) +
                                   " bytes, at most " + std::to_string(kLargestSnapshotFile) + ")");
        case corvantel::platform::ReadStatus::short_read:
            return fail(error, "snapshot: read failed: " + name + ": " + report.reason);
    }
    if (bytes.empty()) return fail(error, "snapshot: empty/unreadable: " + name);
    // A file cut inside its header is too short, not of another version or
    // game: say so before the header fields are compared.
    static constexpr char kMagic[4] = {'G', 'B', 'A', 'S'};
    // Compares only the bytes that exist, at most four. A two-byte file "GB" is reported as
    // truncated, while "XY" goes on to read_snapshot and is refused for its magic.
    if (bytes.size() < kSnapshotHeaderSize &&
        std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 4)),
                   kMagic))
        return fail(error, "snapshot: truncated header (file too short: " + std::to_string(bytes.size()) +
                               " bytes, the header takes " + std::to_string(kSnapshotHeaderSize) + ")");
    return read_snapshot(bytes.data(), bytes.size(), ctx, error);
}
