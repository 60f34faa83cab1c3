/*
 * Serialises packed RGB pixels into a complete PNG or BMP file in memory, then hands the bytes to
 * write_all in one piece. For PNG, encode_png puts a filter byte before each row,
 * zlib_stored_stream wraps the result without compressing it, and append_png_chunk frames each
 * part. write_bmp builds its header and rows directly. Byte order differs by field: PNG numbers
 * and the Adler sum are big-endian, while BMP fields and deflate block lengths are little-endian.
 */
#include "host/dumps/picture_dump.h"

#include <algorithm>
#include <limits>

#include "diagnostics/file_replace/file_replace.h"
#include "gba/digest/crc32.h"

namespace corvantel {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// A stored block has a 16-bit length field, so this is the most one block can carry.
constexpr std::size_t kStoredBlockMax = 65535;
constexpr std::uint32_t kPngMaxDimension = 0x7FFFFFFFu;
// 14 bytes of file header plus 40 of BITMAPINFOHEADER, which is also the offset where the pixels
// start.
constexpr std::uint32_t kBmpHeaderSize = 54;
constexpr std::uint32_t kBmpPixelsPerMetre = 2835;  // 72 dpi

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// All or nothing: a reader sees the old picture or the whole new one.
bool write_all(const std::string& path, const std::vector<std::uint8_t>& file, std::string* error) {
    const ReplacingWriteResult written = write_file_replacing(path, file.data(), file.size());
    if (written.status == ReplacingWriteStatus::ok) return true;
    // The system's reason alone when the write itself failed; the
    // replacement's own text when the rename did.
    if (error) *error = written.message;
    return false;
}

}  // namespace

// The length field counts the data alone, not the type or CRC. The array type admits a four-letter
// literal with its terminator, which is not written.
void append_png_chunk(std::vector<std::uint8_t>& file, const char (&type)[5], const std::uint8_t* data,
                      std::size_t size) {
    put_be32(file, static_cast<std::uint32_t>(size));
    // Kept as an index because the inserts below may reallocate the vector, which would invalidate
    // a pointer.
    const std::size_t crc_start = file.size();
    file.insert(file.end(), type, type + 4);
    if (size != 0) file.insert(file.end(), data, data + size);
    put_be32(file, gba::crc32(file.data() + crc_start, 4 + size));
}

// Reducing after each byte keeps both sums below 65521, so no addition overflows 32 bits. For the
// single byte 0x61, a and b both become 98 and the result is 0x00620062.
std::uint32_t adler32(const std::uint8_t* data, std::size_t size) {
    std::uint32_t a = 1, b = 0;
    for (std::size_t i = 0; i < size; ++i) {
        a = (a + data[i]) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

std::vector<std::uint8_t> zlib_stored_stream(const std::uint8_t* data, std::size_t size) {
    // Rounds up: 70000 bytes need two blocks, of 65535 and 4465 bytes. Empty input still needs
    // one, since a deflate stream must end with a block marked final.
    const std::size_t blocks = size == 0 ? 1 : (size + kStoredBlockMax - 1) / kStoredBlockMax;
    std::vector<std::uint8_t> out;
    out.reserve(2 + blocks * 5 + size + 4);
    out.push_back(0x78);  // deflate, 32 KiB window
    out.push_back(0x01);  // no dictionary, fastest; 0x7801 is a multiple of 31
    std::size_t offset = 0;
    // The body runs before the test so that empty input still emits its final block, 01 00 00 FF
    // FF.
    do {
        const std::size_t len = std::min(size - offset, kStoredBlockMax);
        const bool last = offset + len == size;
        out.push_back(last ? 1 : 0);
        put_le(out, static_cast<std::uint32_t>(len), 2);
        // The complement lets a decoder check the length: 4465 is 0x1171, stored as 71 11,
        // followed by 0xEE8E as 8E EE.
        put_le(out, static_cast<std::uint32_t>(~len & 0xFFFFu), 2);
        if (len != 0) out.insert(out.end(), data + offset, data + offset + len);
        offset += len;
    } while (offset < size);
    // The checksum covers the original data, without the block headers.
    put_be32(out, adler32(data, size));
    return out;
}

// An empty vector means refusal; a successful result starts with the signature, so the two cannot
// be confused.
std::vector<std::uint8_t> encode_png(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
    if (width > kPngMaxDimension || height > kPngMaxDimension) return {};
    const std::uint64_t row_bytes = std::uint64_t{width} * 3;
    // A picture without pixels has no rows at all, not rows of bare filter
    // bytes, so either zero dimension gives the one empty stored block.
    const std::uint32_t rows = width == 0 ? 0 : height;
    // Each row costs one filter byte on top of its pixels: 240 by 160 gives 160 * 721 = 115360
    // bytes.
    const std::uint64_t filtered_size = std::uint64_t{rows} * (1 + row_bytes);
    if (filtered_size > std::numeric_limits<std::uint32_t>::max() - 1024u) return {};
    if (rgb == nullptr && row_bytes * height != 0) return {};

    std::vector<std::uint8_t> file(kPngSignature, kPngSignature + sizeof kPngSignature);
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit truecolour, no interlace
    append_png_chunk(file, "IHDR", header.data(), header.size());

    std::vector<std::uint8_t> filtered;
    filtered.reserve(static_cast<std::size_t>(filtered_size));
    for (std::uint32_t y = 0; y < rows; ++y) {
        filtered.push_back(0);  // filter type None
        const std::uint8_t* row = rgb + static_cast<std::size_t>(y) * row_bytes;
        filtered.insert(filtered.end(), row, row + row_bytes);
    }
    const std::vector<std::uint8_t> stream = zlib_stored_stream(filtered.data(), filtered.size());
    append_png_chunk(file, "IDAT", stream.data(), stream.size());
    append_png_chunk(file, "IEND", nullptr, 0);
    return file;
}

bool write_png(const std::string& path, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
               std::string* error) {
    const std::vector<std::uint8_t> file = encode_png(rgb, width, height);
    if (file.empty()) {
        if (error) *error = "picture size cannot be encoded";
        return false;
    }
    return write_all(path, file, error);
}

bool write_bmp(const std::string& path, const std::uint8_t* rgb, std::uint32_t width, std::int32_t height,
               std::string* error) {
    // A negative height would mean a top-down file with a different layout;
    // the caller always has a positive one, so anything else is refused.
    const auto refuse = [error] {
        if (error) *error = "picture size cannot be encoded";
        return false;
    };
    if (height < 0 || width > 0x7FFFFFFFu) return refuse();
    const std::uint64_t pixel_bytes = std::uint64_t{width} * 3;
    // BMP rows are padded to a multiple of four: width 5 has 15 pixel bytes and takes 16, while
    // width 240 has 720 and stays.
    const std::uint64_t row_size = (pixel_bytes + 3) & ~std::uint64_t{3};
    const std::uint64_t image_size = row_size * static_cast<std::uint64_t>(height);
    if (image_size + kBmpHeaderSize > std::numeric_limits<std::uint32_t>::max()) return refuse();
    if (rgb == nullptr && image_size != 0) return refuse();

    std::vector<std::uint8_t> file;
    file.reserve(static_cast<std::size_t>(kBmpHeaderSize + image_size));
    file.push_back('B');
    file.push_back('M');
    // The file size includes the headers: 240 by 160 gives 115200 + 54 = 115254.
    put_le(file, static_cast<std::uint32_t>(image_size + kBmpHeaderSize), 4);
    put_le(file, 0, 2);
    put_le(file, 0, 2);
    put_le(file, kBmpHeaderSize, 4);
    put_le(file, 40, 4);  // BITMAPINFOHEADER
    put_le(file, width, 4);
    put_le(file, static_cast<std::uint32_t>(height), 4);  // positive: bottom-up rows
    put_le(file, 1, 2);
    put_le(file, 24, 2);
    put_le(file, 0, 4);  // no compression
    put_le(file, static_cast<std::uint32_t>(image_size), 4);
    put_le(file, kBmpPixelsPerMetre, 4);
    put_le(file, kBmpPixelsPerMetre, 4);
    put_le(file, 0, 4);
    put_le(file, 0, 4);

    // One buffer serves every row. The loop writes only the first width * 3 bytes, so the padding
    // keeps its initial zeros.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(row_size), 0);
    // The last source row goes first, matching the positive height in the header. The counter is
    // signed so that it can drop below zero and end the loop.
    for (std::int32_t y = height - 1; y >= 0; --y) {
        const std::uint8_t* src = rgb + static_cast<std::size_t>(y) * pixel_bytes;
        for (std::uint32_t x = 0; x < width; ++x) {
            // BMP stores blue, green, red, so the first and third bytes swap places.
            row[x * 3 + 0] = src[x * 3 + 2];
            row[x * 3 + 1] = src[x * 3 + 1];
            row[x * 3 + 2] = src[x * 3 + 0];
        }
        file.insert(file.end(), row.begin(), row.end());
    }
    return write_all(path, file, error);
}

}  // namespace corvantel
