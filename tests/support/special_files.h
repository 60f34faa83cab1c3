#pragma once
// Things that can stand where a program expects a small regular file: a
// named pipe (an open for reading waits for a writer), a link to /dev/zero
// (reads never end), a link to nothing and a sparse file of gigabytes (no
// disk blocks behind it). Each reader must refuse them without waiting.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace quenlo_test {

inline void plant_fifo(const std::string& path) { ::mkfifo(path.c_str(), 0600); }

inline void plant_zero_link(const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }

inline void plant_dangling_link(const std::string& path) { std::filesystem::create_symlink(path + ".nowhere", path); }

inline void plant_sparse(const std::string& path, std::uint64_t size) {
    { std::ofstream(path, std::ios::binary); }
    std::filesystem::resize_file(path, size);
}

struct SpecialFile {
    const char* kind;
    std::function<void(const std::string&)> plant;
    std::string reason;  // the sized reader's reason
};

// The kinds, the sparse one `sparse_size` bytes long and refused above `cap`.
inline std::vector<SpecialFile> special_files(std::uint64_t sparse_size, std::uint64_t cap) {
    return {
        {"named pipe", plant_fifo, "not a regular file"},
        {"link to the zero device", plant_zero_link, "not a regular file"},
        {"link to nothing", plant_dangling_link, "a symbolic link to nothing"},
        {"sparse file", [sparse_size](const std::string& p) { plant_sparse(p, sparse_size); },
         "file too large (" + std::to_string(sparse_size) + " bytes, at most " + std::to_string(cap) + ")"},
    };
}

}  // namespace quenlo_test
