#pragma once
// Raw DEFLATE (RFC 1951) decoding of one archive entry into exactly its
// expected size. Code tables follow zlib's acceptance: over-subscribed and
// incomplete codes are refused, except a single one-bit code and a distance
// code with no codes at all (a literals-only block).
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct HuffmanTable {
    std::array<std::uint16_t, 16> counts{};  // symbols per code length; [0] those without a code
    std::vector<std::uint16_t> symbols;      // by code length, then by symbol value
};

struct InflateBitReader {
    const std::uint8_t* position = nullptr;
    const std::uint8_t* end = nullptr;
    std::uint64_t buffer = 0;
    unsigned bits = 0;

    // Takes `count` (at most 32) bits, least significant first; false when
    // the input runs out.
    bool take(unsigned count, std::uint32_t& value);
};

// How a table may be shaped, as zlib decides per table kind.
enum class HuffmanUse {
    any,           // over-subscription refused, nothing else checked
    code_lengths,  // complete code required
    literals,      // complete code, or a single one-bit code
    distances,     // as literals, or no code at all
};

// False for a length above 15, an over-subscribed code, or a shape `use` refuses.
bool inflate_build_huffman(const std::vector<std::uint8_t>& lengths, HuffmanTable& table,
                           HuffmanUse use = HuffmanUse::any);

// Canonical decoding, one bit at a time.
bool inflate_decode_symbol(InflateBitReader& reader, const HuffmanTable& table, std::uint16_t& symbol);

// Expands `data` into `out` (replaced), exactly `expected_size` bytes.
bool inflate_entry(const std::uint8_t* data, std::size_t size, std::uint32_t expected_size,
                   std::vector<std::uint8_t>& out);
