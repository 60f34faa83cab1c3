/*
 * Computes a SHA-1 digest in one call and renders digests as hexadecimal text. Full 64-byte blocks
 * are compressed in place, then the leftover bytes are padded in a local buffer and go through the
 * same compression. Each block updates five chaining words, so blocks must be fed in message
 * order. The eighty steps are unrolled by templates, with the round function and step number fixed
 * at compile time.
 */
#include "gba/digest/sha1.h"

#include <bit>
#include <cstring>

namespace gba {
namespace {

constexpr std::uint32_t kInitialChain[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

struct Sha1State {
    std::uint32_t chain[5];
    // Two blocks long, because the padding of up to 63 leftover bytes can spill into a second
    // block.
    std::uint8_t tail[128];
};

inline std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void store_be64(std::uint8_t* p, std::uint64_t v) {
    store_be32(p, static_cast<std::uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<std::uint32_t>(v));
}

// The four round functions of FIPS 180 with their constants.
struct Choose {
    static constexpr std::uint32_t k = 0x5A827999u;
    // Picks the bit of c where b is set and that of d where b is clear, without needing ~b.
    static std::uint32_t f(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
};
struct Parity1 {
    static constexpr std::uint32_t k = 0x6ED9EBA1u;
    static std::uint32_t f(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
};
struct Majority {
    static constexpr std::uint32_t k = 0x8F1BBCDCu;
    static std::uint32_t f(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (d & (b | c)); }
};
struct Parity2 {
    static constexpr std::uint32_t k = 0xCA62C1D6u;
    static std::uint32_t f(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
};

// Message schedule kept as a 16-word ring: word i (i >= 16) replaces word i-16.
template <int I>
inline std::uint32_t schedule(std::uint32_t* w) {
    if constexpr (I < 16) {
        return w[I];
    } else {
        // The offsets are i-3, i-8, i-14 and i-16 modulo 16: word 16 mixes words 13, 8, 2 and 0.
        // Steps must therefore run in ascending order, each exactly once per block.
        std::uint32_t v = std::rotl(w[(I + 13) & 15] ^ w[(I + 8) & 15] ^ w[(I + 2) & 15] ^ w[I & 15], 1);
        w[I & 15] = v;
        return v;
    }
}

template <class F, int I>
inline void step(std::uint32_t a, std::uint32_t& b, std::uint32_t c, std::uint32_t d, std::uint32_t& e,
                 std::uint32_t* w) {
    // The sum lands in e, which the next step takes as its a; renaming arguments replaces shifting
    // five variables.
    e += std::rotl(a, 5) + F::f(b, c, d) + F::k + schedule<I>(w);
    b = std::rotl(b, 30);
}

// Five steps rotate the roles of the working variables back to the start.
template <class F, int I>
inline void five_steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                       std::uint32_t* w) {
    step<F, I + 0>(a, b, c, d, e, w);
    step<F, I + 1>(e, a, b, c, d, w);
    step<F, I + 2>(d, e, a, b, c, w);
    step<F, I + 3>(c, d, e, a, b, w);
    step<F, I + 4>(b, c, d, e, a, w);
}

template <class F, int I>
inline void twenty_steps(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d, std::uint32_t& e,
                         std::uint32_t* w) {
    five_steps<F, I + 0>(a, b, c, d, e, w);
    five_steps<F, I + 5>(a, b, c, d, e, w);
    five_steps<F, I + 10>(a, b, c, d, e, w);
    five_steps<F, I + 15>(a, b, c, d, e, w);
}

}  // namespace

// Compresses one 64-byte block into the chaining words.
inline void sha1_block(std::uint32_t* chain, const std::uint8_t* block) {
    // Refilled for every block, since the steps overwrite the ring.
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = load_be32(block + 4 * i);
    std::uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3], e = chain[4];
    twenty_steps<Choose, 0>(a, b, c, d, e, w);
    twenty_steps<Parity1, 20>(a, b, c, d, e, w);
    twenty_steps<Majority, 40>(a, b, c, d, e, w);
    twenty_steps<Parity2, 60>(a, b, c, d, e, w);
    chain[0] += a;
    chain[1] += b;
    chain[2] += c;
    chain[3] += d;
    chain[4] += e;
}

Sha1Digest sha1(const void* data, std::size_t size) {
    Sha1State state{};
    std::memcpy(state.chain, kInitialChain, sizeof state.chain);

    // Whole blocks straight from the caller's memory.
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t whole = size / 64;
    for (std::size_t i = 0; i < whole; ++i) sha1_block(state.chain, bytes + 64 * i);

    const std::size_t rest = size % 64;
    // Skipped when nothing is left over, so an empty message never hands its pointer to memcpy.
    if (rest != 0) std::memcpy(state.tail, bytes + 64 * whole, rest);
    state.tail[rest] = 0x80;
    // The 0x80 marker and the 8-byte length need nine bytes: 55 + 9 fills one block exactly, while
    // 56 needs two. The zeroed state supplies the padding between them.
    const std::size_t tail_blocks = rest <= 55 ? 1 : 2;
    // The length is in bits and ends the last block; 120 bytes leave 56 over, so 960 goes at tail
    // offset 120. Widening before the multiplication keeps a 32-bit size from overflowing.
    store_be64(state.tail + 64 * tail_blocks - 8, static_cast<std::uint64_t>(size) * 8u);
    for (std::size_t i = 0; i < tail_blocks; ++i) sha1_block(state.chain, state.tail + 64 * i);

    Sha1Digest digest{};
    for (int i = 0; i < 5; ++i) store_be32(digest.data() + 4 * i, state.chain[i]);
    return digest;
}

std::string sha1_hex(const Sha1Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(digest.size() * 2, '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // High nibble first, so 0xA9 becomes "a9".
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace gba
