#pragma once
// Snapshot files: a GBAS container stored byte for byte. Saving goes through
// the one "write temp, flush, rename" path, so a reader never sees a torn
// file; loading reads the whole file and hands it to read_snapshot.
#include <string>

#include "diagnostics/snapshot/snapshot.h"

bool save_snapshot_file(const char* path, const SnapshotContext& ctx, std::string* error = nullptr);
// Saves as `name` inside the folder `root` through the platform's folder
// writer: the folder is opened once and nothing swapped in for a folder or
// the file on the way is followed (a link at the name is replaced).
bool save_snapshot_below(const std::string& root, const std::string& name, const SnapshotContext& ctx,
                         std::string& error);
bool load_snapshot_file(const char* path, const SnapshotContext& ctx, std::string* error = nullptr);

inline bool save_snapshot_file(const std::string& path, const SnapshotContext& ctx, std::string* error = nullptr) {
    return save_snapshot_file(path.c_str(), ctx, error);
}
inline bool load_snapshot_file(const std::string& path, const SnapshotContext& ctx, std::string* error = nullptr) {
    return load_snapshot_file(path.c_str(), ctx, error);
}
inline bool save_snapshot_file(const std::string& path, const SnapshotContext& ctx, std::string& error) {
    return save_snapshot_file(path.c_str(), ctx, &error);
}
inline bool load_snapshot_file(const std::string& path, const SnapshotContext& ctx, std::string& error) {
    return load_snapshot_file(path.c_str(), ctx, &error);
}
