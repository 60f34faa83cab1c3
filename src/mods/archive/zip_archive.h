#pragma once
// Reading a ".gbamod" package archive: the whole file in memory, its ZIP
// central directory listed under strict name and size rules. Classic ZIP
// only (no ZIP64, no encryption); methods stored and deflated.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Largest file load_file_bytes reads and largest expanded archive (256 MiB).
inline constexpr std::uint64_t kArchiveSizeLimit = 0x10000000u;
inline constexpr std::uint32_t kZipEntryLimit = 4096;
inline constexpr std::size_t kZipNameLimit = 512;

// A file above the limit gets `too_large` as its message, so that a
// cartridge image is not reported as an archive.
bool load_file_bytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes, std::string& error,
                     const char* too_large = "archive is too large");

struct ZipEntry {
    std::string name;  // as stored; a directory keeps its trailing '/'
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t local_header_offset = 0;
    bool is_directory = false;
};

class ZipArchive {
public:
    // Appends the entries in central-directory order; on failure `error` is
    // set and the list is to be discarded.
    static bool read_entries(const std::vector<std::uint8_t>& archive, std::vector<ZipEntry>& entries,
                             std::string& error);
};

bool is_valid_utf8(const std::string& text);

// The name an entry is extracted under: "." and empty components dropped.
// Empty when the name is unsafe (see zip_name_is_safe).
std::string zip_normal_name(const std::string& name);

// The name rules of an entry (without a directory's trailing '/'): not empty,
// at most 512 bytes, valid UTF-8 without control bytes, no '\' or ':', not
// absolute, no ".." component and not naming the archive root itself.
bool zip_name_is_safe(const std::string& name);
