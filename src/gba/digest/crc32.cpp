#include "gba/digest/crc32.h"

#include "crc32_detail.h"

#include <array>

namespace gba {
namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;
constexpr int kSlices = 16;

using CrcTables = std::array<std::array<std::uint32_t, 256>, kSlices>;

// Table 0 is the standard byte-wise table; table k advances a byte through
// k further zero bytes, so sixteen input bytes fold in with sixteen lookups.
constexpr CrcTables make_tables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ ((r & 1u) ? kPolynomial : 0u);
        t[0][i] = r;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (std::uint32_t i = 0; i < 256; ++i) {
            const std::uint32_t prev = t[k - 1][i];
            t[k][i] = (prev >> 8) ^ t[0][prev & 0xFFu];
        }
    }
    return t;
}

constexpr CrcTables kTables = make_tables();
static_assert(kTables[0][1] == 0x77073096u, "standard CRC-32 table");
static_assert(kTables[0][255] == 0x2D02EF8Du, "standard CRC-32 table");

inline std::uint32_t load_le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

// Lookups for the four bytes of a word that lies `ahead` bytes before the
// end of a 16-byte chunk. Paired so that the XORs form a shallow tree
// rather than one long dependency chain.
inline std::uint32_t fold_word(std::uint32_t w, int ahead) {
    const std::uint32_t low = kTables[ahead + 3][w & 0xFFu] ^ kTables[ahead + 2][(w >> 8) & 0xFFu];
    const std::uint32_t high = kTables[ahead + 1][(w >> 16) & 0xFFu] ^ kTables[ahead][w >> 24];
    return low ^ high;
}

}  // namespace

namespace detail {

std::uint32_t crc32_update_tables(std::uint32_t r, const std::uint8_t* data, std::size_t size) {
    while (size >= 16) {
        const std::uint32_t later = fold_word(load_le32(data + 8), 4) ^ fold_word(load_le32(data + 12), 0);
        const std::uint32_t second = fold_word(load_le32(data + 4), 8);
        r = (fold_word(load_le32(data) ^ r, 12) ^ second) ^ later;
        data += 16;
        size -= 16;
    }
    while (size-- != 0) r = (r >> 8) ^ kTables[0][(r ^ *data++) & 0xFFu];
    return r;
}

}  // namespace detail

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr || size == 0) return 0;
    std::uint32_t r = 0xFFFFFFFFu;
    // Whole 16-byte lanes by carry-less multiplication where the CPU has it,
    // the rest (or everything) through the tables.
    if (size >= 64 && detail::crc32_clmul_available()) {
        const std::size_t lanes = size & ~std::size_t{15};
        r = detail::crc32_update_clmul(r, data, lanes);
        data += lanes;
        size -= lanes;
    }
    return detail::crc32_update_tables(r, data, size) ^ 0xFFFFFFFFu;
}

}  // namespace gba
