// Saving and loading snapshot files.
#include "diagnostics/snapshot/snapshot_file.h"

#include <limits>
#include <vector>

#include "diagnostics/file_replace/file_replace.h"
#include "platform/file_io.h"

namespace {

bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

}  // namespace

bool save_snapshot_file(const char* path, const SnapshotContext& ctx, std::string* error) {
    std::vector<std::uint8_t> bytes;
    if (!write_snapshot(&bytes, ctx, error)) return false;
    if (!path) return fail(error, "snapshot: cannot open for write: .tmp");

    const corvantel::ReplacingWriteResult written = corvantel::write_file_replacing(path, bytes.data(), bytes.size());
    switch (written.status) {
        case corvantel::ReplacingWriteStatus::ok: return true;
        case corvantel::ReplacingWriteStatus::open_failed:
            return fail(error, "snapshot: cannot open for write: " + written.temp_path);
        case corvantel::ReplacingWriteStatus::write_failed:
            return fail(error, "snapshot: write failed: " + written.temp_path);
        case corvantel::ReplacingWriteStatus::replace_failed: return fail(error, "snapshot: " + written.message);
    }
    return fail(error, "snapshot: write failed: " + written.temp_path);
}

bool load_snapshot_file(const char* path, const SnapshotContext& ctx, std::string* error) {
    const std::string name = path ? path : "";
    std::vector<std::uint8_t> bytes;
    // No limit of its own: read_snapshot refuses what is not a container.
    switch (corvantel::platform::read_file(name, bytes, std::numeric_limits<std::uint64_t>::max())) {
        case corvantel::platform::ReadStatus::ok: break;
        case corvantel::platform::ReadStatus::open_failed:
            return fail(error, "snapshot: cannot open for read: " + name);
        case corvantel::platform::ReadStatus::size_failed: return fail(error, "snapshot: empty/unreadable: " + name);
        case corvantel::platform::ReadStatus::short_read: return fail(error, "snapshot: read failed: " + name);
    }
    if (bytes.empty()) return fail(error, "snapshot: empty/unreadable: " + name);
    return read_snapshot(bytes.data(), bytes.size(), ctx, error);
}
