/*
 * Unpacks a raw DEFLATE stream into a vector whose final size the caller already knows.
 * `inflate_entry` builds an `Inflater`, whose `run` reads block headers and either copies stored
 * bytes or builds two Huffman tables and decodes symbols with them. Every step draws on the same
 * bit reader, so the reads must stay in stream order. The output is sized once at the start, and
 * `produced_` serves as the write position, the bound for writes and the limit for back
 * references. Any failure, or a total other than the expected size, ends in false and an empty
 * vector.
 */
#include "mods/archive/inflate.h"

#include <cstring>

namespace {

// Indexed by the length symbol minus 257. The base is the shortest length for that symbol, and the
// extra bits read from the stream are added to it.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself: symbol 10 has base 33 and 4 extra bits, so it covers
// distances 33 to 48.
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                             33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The stream sends the code-length lengths in this order and may stop early; those not sent stay
// 0.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A first-level lookup over the next kFastBits input bits: the symbol and
// its code length for every code of at most kFastBits bits. Longer codes
// (length 0 here) go through the canonical one-bit-at-a-time decoder, so
// both paths give the same symbols.
constexpr unsigned kFastBits = 10;
struct FastEntry {
    std::uint16_t symbol;
    std::uint8_t length;
};

struct DecodeTable {
    HuffmanTable canonical;
    FastEntry fast[1u << kFastBits];
};

// Gives each symbol its canonical code and enters the short ones in the lookup. It reads
// `canonical.counts`, so the canonical table must be built first. For symbols 0 to 3 with lengths
// 2, 1, 3, 3 the first codes are 0 for length 1, binary 10 for length 2 and 110 for length 3.
void build_fast(DecodeTable& table, const std::vector<std::uint8_t>& lengths) {
    std::memset(table.fast, 0, sizeof table.fast);
    std::uint32_t next_code[16] = {};
    std::uint32_t code = 0;
    for (unsigned len = 1; len < 16; ++len) {
        code = (code + (len > 1 ? table.canonical.counts[len - 1] : 0)) << 1;
        next_code[len] = code;
    }
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        unsigned len = lengths[symbol];
        if (len == 0) continue;
        std::uint32_t value = next_code[len]++;
        if (len > kFastBits) continue;
        // Codes arrive with their highest bit first, but the buffer hands out its lowest bit
        // first, so the index needs the code reversed: 110 becomes 011, or 3.
        std::uint32_t reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((value >> b) & 1u) << (len - 1 - b);
        // The bits above the code belong to whatever follows, so every index ending in these bits
        // gets the entry. A 3-bit code reversed to 3 fills 3, 11, 19 and so on, 128 entries in
        // all.
        for (std::uint32_t fill = reversed; fill < (1u << kFastBits); fill += 1u << len) {
            table.fast[fill] = {static_cast<std::uint16_t>(symbol), static_cast<std::uint8_t>(len)};
        }
    }
}

bool build_table(const std::vector<std::uint8_t>& lengths, DecodeTable& table, HuffmanUse use) {
    if (!inflate_build_huffman(lengths, table.canonical, use)) return false;
    build_fast(table, lengths);
    return true;
}

// Decodes one stream, once. It refers to the input bytes and the output vector without owning
// them, so both must outlive it.
class Inflater {
public:
    Inflater(const std::uint8_t* data, std::size_t size, std::uint32_t expected, std::vector<std::uint8_t>& out)
        : expected_(expected), out_(out) {
        reader_.position = data;
        reader_.end = data + size;
    }

    bool run();

private:
    bool stored_block();
    bool fixed_tables();
    bool dynamic_tables();
    bool codes();
    bool decode(const DecodeTable& table, std::uint16_t& symbol);

    // Tops the buffer up to at least 56 bits while 8 input bytes remain, and near the end adds
    // single bytes as far as they go. Running out is no error here; the reads that follow notice
    // it.
    void refill() {
        if (reader_.end - reader_.position >= 8) {
            // Whole bytes up to 56 or more bits in one unaligned load.
            std::uint64_t word;
            // The first input byte must land in the lowest bits, which this load gives on a
            // little-endian machine.
            std::memcpy(&word, reader_.position, 8);
            reader_.buffer |= word << reader_.bits;
            // Counts only the whole bytes that fit: with 13 bits held, 50 >> 3 = 6 bytes are
            // added, and 13 | 56 = 61 is the new count. The bits above 61 already hold the start
            // of the next byte; adding that byte again later sets the same bits.
            reader_.position += (63 - reader_.bits) >> 3;
            reader_.bits |= 56;
            return;
        }
        while (reader_.bits <= 56 && reader_.position < reader_.end) {
            reader_.buffer |= static_cast<std::uint64_t>(*reader_.position++) << reader_.bits;
            reader_.bits += 8;
        }
    }

    InflateBitReader reader_;
    std::uint32_t expected_;
    std::vector<std::uint8_t>& out_;
    std::size_t produced_ = 0;
    DecodeTable literal_;
    DecodeTable distance_;
    // Points into `out_`, so the vector must not be resized while blocks are being decoded.
    std::uint8_t* dest_ = nullptr;
};

bool Inflater::decode(const DecodeTable& table, std::uint16_t& symbol) {
    refill();
    // With fewer than ten bits left, the index would include bits that are not there, so the last
    // symbols of a stream can take the slow path.
    if (reader_.bits >= kFastBits) {
        const FastEntry& entry = table.fast[reader_.buffer & ((1u << kFastBits) - 1)];
        if (entry.length != 0) {
            reader_.buffer >>= entry.length;
            reader_.bits -= entry.length;
            symbol = entry.symbol;
            return true;
        }
    }
    // Nothing has been consumed at this point, so the slow decoder starts at the first bit of the
    // code.
    return inflate_decode_symbol(reader_, table.canonical, symbol);
}

bool Inflater::stored_block() {
    // Whole bytes only from here: drop the rest of the current one.
    std::uint32_t ignored = 0;
    // Input enters in whole bytes, so the count modulo 8 is what remains of the current byte: of
    // 61 bits, 5 are dropped and seven whole bytes stay.
    reader_.take(reader_.bits % 8, ignored);
    std::uint32_t len = 0;
    std::uint32_t nlen = 0;
    if (!reader_.take(16, len) || !reader_.take(16, nlen)) return false;
    // The second length is the bitwise complement of the first: 5 must come with 0xFFFA.
    if (nlen != (len ^ 0xFFFFu)) return false;
    if (produced_ + len > expected_) return false;
    // Bytes still in the bit buffer come first, then the input itself.
    while (len > 0 && reader_.bits >= 8) {
        dest_[produced_++] = static_cast<std::uint8_t>(reader_.buffer);
        reader_.buffer >>= 8;
        reader_.bits -= 8;
        --len;
    }
    // The buffer is empty now; what the wide refill read ahead is dropped
    // with it, since the input position moves past the copied bytes.
    if (len > 0) reader_.buffer = 0;
    // If the buffer held the whole block, `len` is 0 here, nothing more is copied and the
    // remaining bits stay for the next block header.
    if (static_cast<std::size_t>(reader_.end - reader_.position) < len) return false;
    std::memcpy(dest_ + produced_, reader_.position, len);
    reader_.position += len;
    produced_ += len;
    return true;
}

bool Inflater::fixed_tables() {
    std::vector<std::uint8_t> lengths(288);
    // Symbols 286 and 287 get codes only to fill the code space; `codes` refuses them, as it does
    // distance symbols 30 and 31.
    for (unsigned i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::vector<std::uint8_t> distances(32, 5);
    return build_table(lengths, literal_, HuffmanUse::literals) &&
           build_table(distances, distance_, HuffmanUse::distances);
}

// Works in two stages: a small Huffman code is read first, then used to decode the literal and
// distance code lengths as one list, which is split at the end.
bool Inflater::dynamic_tables() {
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!reader_.take(5, hlit) || !reader_.take(5, hdist) || !reader_.take(4, hclen)) return false;
    std::vector<std::uint8_t> code_lengths(19, 0);
    for (std::uint32_t i = 0; i < hclen + 4; ++i) {
        std::uint32_t len = 0;
        if (!reader_.take(3, len)) return false;
        code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    DecodeTable code_table;
    if (!build_table(code_lengths, code_table, HuffmanUse::code_lengths)) return false;
    // `hlit` has 5 bits, so there are 257 to 288 literal lengths and index 256 exists in every
    // case.
    const std::size_t literal_count = hlit + 257;
    const std::size_t total = literal_count + hdist + 1;
    std::vector<std::uint8_t> lengths;
    lengths.reserve(total);
    while (lengths.size() < total) {
        std::uint16_t symbol = 0;
        if (!decode(code_table, symbol)) return false;
        if (symbol < 16) {
            lengths.push_back(static_cast<std::uint8_t>(symbol));
            continue;
        }
        std::uint32_t repeat = 0;
        std::uint8_t value = 0;
        // Symbol 16 repeats the previous length 3 to 6 times, so it cannot come first. Symbol 17
        // adds 3 to 10 zeros and symbol 18 adds 11 to 138.
        if (symbol == 16) {
            if (lengths.empty() || !reader_.take(2, repeat)) return false;
            value = lengths.back();
            repeat += 3;
        } else if (symbol == 17) {
            if (!reader_.take(3, repeat)) return false;
            repeat += 3;
        } else {
            if (!reader_.take(7, repeat)) return false;
            repeat += 11;
        }
        // A repeat may run on from the literal lengths into the distance lengths, but not past the
        // end of the joint list.
        if (lengths.size() + repeat > total) return false;
        lengths.insert(lengths.end(), repeat, value);
    }
    std::vector<std::uint8_t> literal_lengths(lengths.begin(), lengths.begin() + literal_count);
    std::vector<std::uint8_t> distance_lengths(lengths.begin() + literal_count, lengths.end());
    // A block must be able to end (zlib refuses one without a code for 256).
    if (literal_lengths[256] == 0) return false;
    return build_table(literal_lengths, literal_, HuffmanUse::literals) &&
           build_table(distance_lengths, distance_, HuffmanUse::distances);
}

// Decodes literals and back references until symbol 256 ends the block. Each write is checked
// against the expected size first.
bool Inflater::codes() {
    for (;;) {
        std::uint16_t symbol = 0;
        if (!decode(literal_, symbol)) return false;
        if (symbol < 256) {
            if (produced_ >= expected_) return false;
            dest_[produced_++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        if (symbol == 256) return true;
        if (symbol > 285) return false;
        std::uint32_t extra = 0;
        unsigned index = symbol - 257;
        if (!reader_.take(kLengthExtra[index], extra)) return false;
        // Symbol 266 gives index 9, base 13 and one extra bit, so an extra value of 1 means a
        // length of 14.
        std::size_t length = kLengthBase[index] + extra;
        std::uint16_t dsym = 0;
        if (!decode(distance_, dsym) || dsym > 29) return false;
        if (!reader_.take(kDistanceExtra[dsym], extra)) return false;
        std::size_t distance = kDistanceBase[dsym] + extra;
        // The distance may not reach back before the first output byte. Output from earlier blocks
        // counts, since `produced_` runs through the whole stream.
        if (distance > produced_ || produced_ + length > expected_) return false;
        std::uint8_t* to = dest_ + produced_;
        const std::uint8_t* from = to - distance;
        if (distance >= length) {
            std::memcpy(to, from, length);
        } else {
            // Must go forward byte by byte: after "ab", distance 2 and length 5 write "ababa",
            // reading bytes this loop has just written.
            for (std::size_t i = 0; i < length; ++i) to[i] = from[i];  // overlapping: repeats recent bytes
        }
        produced_ += length;
    }
}

bool Inflater::run() {
    out_.assign(expected_, 0);
    dest_ = out_.data();
    bool ok = false;
    for (;;) {
        std::uint32_t final_block = 0, type = 0;
        if (!reader_.take(1, final_block) || !reader_.take(2, type)) break;
        bool block_ok = false;
        // Type 3 matches no branch, so `block_ok` stays false and decoding stops.
        if (type == 0) block_ok = stored_block();
        else if (type == 1) block_ok = fixed_tables() && codes();
        else if (type == 2) block_ok = dynamic_tables() && codes();
        if (!block_ok) break;
        if (final_block) {
            // Only the final block can lead to success, and only if the output is exactly full.
            ok = produced_ == expected_;
            break;
        }
    }
    if (!ok) out_.clear();
    return ok;
}

}  // namespace

// Takes `count` bits, at most 32, from the low end of the buffer, fetching bytes as needed. When
// the input runs out it returns false and leaves `value` untouched.
bool InflateBitReader::take(unsigned count, std::uint32_t& value) {
    while (bits < count) {
        if (position >= end) return false;
        buffer |= static_cast<std::uint64_t>(*position++) << bits;
        bits += 8;
    }
    // The mask is needed because the buffer can hold valid bits above `count`; the 64-bit one
    // keeps the shift defined for a count of 32.
    value = count == 0 ? 0 : static_cast<std::uint32_t>(buffer & ((std::uint64_t{1} << count) - 1));
    buffer >>= count;
    bits -= count;
    return true;
}

// Checks that the lengths form a usable code, then lists the symbols by code length and, within a
// length, by value. A length of 0 means the symbol has no code.
bool inflate_build_huffman(const std::vector<std::uint8_t>& lengths, HuffmanTable& table, HuffmanUse use) {
    table.counts.fill(0);
    table.symbols.clear();
    for (std::uint8_t len : lengths) {
        if (len > 15) return false;
        ++table.counts[len];
    }
    std::size_t coded = lengths.size() - table.counts[0];
    // A block made only of literals needs no distance code, so an empty distance table passes;
    // decoding a symbol with it fails.
    if (coded == 0) return use == HuffmanUse::distances;
    // Tracks the unused codes at each length. Lengths 1, 2, 3, 3 give 1, 1, 0, a complete code;
    // three codes of length 1 give 2 - 3 = -1 and are refused.
    std::int64_t left = 1;
    for (unsigned len = 1; len < 16; ++len) {
        left = left * 2 - table.counts[len];
        if (left < 0) return false;
    }
    // Codes remain unused. Literal and distance tables may do this only with a single one-bit
    // code, and the code-length table not at all.
    if (left > 0) {
        bool single_bit = coded == 1 && table.counts[1] == 1;
        if (use == HuffmanUse::code_lengths) return false;
        if ((use == HuffmanUse::literals || use == HuffmanUse::distances) && !single_bit) return false;
    }
    // Each offset is where the symbols of that length begin: lengths 2, 1, 3, 3 for symbols 0 to 3
    // give the list 1, 0, 2, 3.
    std::uint16_t offsets[16] = {};
    for (unsigned len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + table.counts[len];
    table.symbols.assign(coded, 0);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        if (lengths[symbol] != 0) table.symbols[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
    }
    return true;
}

// Reads one bit at a time, with `first` as the lowest code of the current length and `index` as
// the number of symbols with shorter codes. In the list 1, 0, 2, 3, the bits 110 reach length 3
// with `first` 6 and `index` 2, so position 2 yields symbol 2.
bool inflate_decode_symbol(InflateBitReader& reader, const HuffmanTable& table, std::uint16_t& symbol) {
    std::int32_t code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 16; ++len) {
        std::uint32_t bit = 0;
        if (!reader.take(1, bit)) return false;
        code |= static_cast<std::int32_t>(bit);
        std::int32_t count = table.counts[len];
        if (code - first < count) {
            std::size_t position = static_cast<std::size_t>(index + (code - first));
            if (position >= table.symbols.size()) return false;
            symbol = table.symbols[position];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    // Fifteen bits without a match can happen only with an incomplete or empty table.
    return false;
}

// `expected_size` must be exact, as the whole output is allocated from it before decoding.
// Whatever `out` held before is replaced.
bool inflate_entry(const std::uint8_t* data, std::size_t size, std::uint32_t expected_size,
                   std::vector<std::uint8_t>& out) {
    Inflater inflater(data, size, expected_size, out);
    return inflater.run();
}
