#pragma once
// Snapshot files: a GBAS container stored byte for byte. Saving goes through
// the one "write temp, flush, rename" path, so a reader never sees a torn
// file; loading reads the whole file and hands it to read_snapshot.
#include <string>

#include "diagnostics/snapshot/snapshot.h"

bool save_snapshot_file(const char* path, const SnapshotContext& ctx, std::string* error = nullptr);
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
