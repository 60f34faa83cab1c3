/*
 * Creates a uniquely named directory whose lifetime follows one object, writes byte buffers to
 * files and produces repeatable pseudo-random data. A test makes the directory first, checks that
 * its path is not empty, builds file names from it and passes them to the writer. The directory
 * object must outlive whatever reads those files, since its destructor deletes the whole tree.
 */
#pragma once
// Small helpers of the cartridge tests: a scratch folder that cleans up
// after itself and a runner for the reference tools (sha1sum, python3).
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace cart_test {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("quenlo_cart_" + std::to_string(rd()) + "_" + std::to_string(attempt));
            std::error_code ec;
            // False covers both a name already taken and an error, and either leads to a new name.
            // After 100 failures path_ stays empty.
            if (std::filesystem::create_directory(candidate, ec)) {
                path_ = candidate;
                return;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

inline bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return write_file(path, bytes.data(), bytes.size());
}

// The standard fixes the output sequence of mt19937, so one seed gives the same bytes on any
// platform.
inline std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    return bytes;
}

}  // namespace cart_test
