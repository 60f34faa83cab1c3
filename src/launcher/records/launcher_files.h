#pragma once
// The small file and text helpers every launcher operation shares.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvantel {

struct LauncherModel;

// Whole-file reads of the launcher (images, patches) stop here: a larger
// file is refused by its size before anything is allocated.
inline constexpr std::uint64_t kLauncherFileLimit = 256u * 1024u * 1024u;

// 1 when equal under ASCII case folding (A..Z only).
int launcher_name_equals(const char* a, const char* b);
// 1 when the file-name parts (after the last '/' or '\') are equal without case; 0 for an empty path.
int launcher_file_name_equals(const char* a, const char* b);
// The name alone when it holds a separator, a drive colon or the directory
// is empty, else "dir/name"; 1 when the text fits the buffer.
int launcher_join_path(const char* directory, const char* name, char* out, std::size_t size);
// Replaces `directory`/`name` with the value and a line feed (removes it for
// an empty value). 1 only when every byte reached the file (or the file is
// gone); a failed write leaves the old file whole.
int launcher_write_cfg_line(const char* directory, const char* name, const char* value);
// Copies at most size - 1 bytes and terminates; the length copied.
std::size_t launcher_copy_text(char* buffer, std::size_t size, const char* text);
// The whole file; false when it is missing, not a regular file, larger than
// kLauncherFileLimit or cannot be read completely.
bool launcher_read_whole_file(const std::string& path, std::vector<std::uint8_t>& out);
// File name without its last extension, lower-cased, at most 127 bytes.
std::size_t launcher_path_stem(const char* path, char out[128]);
// Copies a file through a fresh temporary name; 1 only when the copy is complete at `destination`.
int launcher_copy_file(const char* source, const char* destination);
// Discs whose path (override, else configured) opens for reading.
std::int32_t launcher_count_found_discs(const LauncherModel* model);

// True when the file opens for reading.
bool launcher_file_opens(const char* path);

}  // namespace corvantel
