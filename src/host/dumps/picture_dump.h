#pragma once
// Screenshots without an image library: PNG with stored (uncompressed)
// deflate blocks and 24-bit BMP. Pictures are tightly packed RGB24 rows, top
// row first, as the PPU's presentation buffer holds them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvantel {

// Appends one PNG chunk (length, type, data, CRC-32 over type and data).
void append_png_chunk(std::vector<std::uint8_t>& file, const char (&type)[5], const std::uint8_t* data,
                      std::size_t size);

// The zlib stream (RFC 1950) of stored deflate blocks around `data`.
std::vector<std::uint8_t> zlib_stored_stream(const std::uint8_t* data, std::size_t size);

// Adler-32 as zlib defines it (1 for no data).
std::uint32_t adler32(const std::uint8_t* data, std::size_t size);

// The whole PNG file; empty when the size cannot be encoded (a dimension
// above 2^31 - 1, or pixels missing for a non-empty picture).
std::vector<std::uint8_t> encode_png(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height);

// True when the whole file is in place. Written through a temporary file
// and a rename, so the path holds the old picture or the complete new one,
// never a part. A picture that the format cannot hold (negative BMP height,
// sizes past 4 GiB) is refused before anything is written, and a directory
// at the path is refused untouched. On false `error` (when given) says why.
bool write_png(const std::string& path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
               std::string* error = nullptr);
bool write_bmp(const std::string& path, const std::uint8_t* rgb, std::uint32_t width, std::int32_t height,
               std::string* error = nullptr);

}  // namespace corvantel
