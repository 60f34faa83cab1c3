/*
 * Computes CRC-32, SHA-1 and SHA-256 over buffers in memory. The first two are passed on once
 * empty input is dealt with, while the SHA-256 arithmetic is done here. Both SHA-256 entry points
 * give a block routine to one shared padding function, which runs it over the full 64-byte blocks
 * and then over a padded tail, so they differ in the compression step alone. The only state kept
 * between calls is the cached answer about the processor.
 */
#include "launcher/identity/launcher_digest.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUENLO_SHA256_NI 1
#endif

#include "gba/digest/crc32.h"
#include "gba/digest/sha1.h"

namespace corvantel {
namespace {

constexpr std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Folds one 64-byte block into `state`: sixteen big-endian words are stretched to 64, and each
// drives one round. The sums rely on unsigned 32-bit wraparound.
void sha256_block(std::uint32_t state[8], const std::uint8_t* block) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = static_cast<std::uint32_t>(block[i * 4]) << 24 | static_cast<std::uint32_t>(block[i * 4 + 1]) << 16 |
               static_cast<std::uint32_t>(block[i * 4 + 2]) << 8 | block[i * 4 + 3];
    for (int i = 16; i < 64; ++i) {
        const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the state the block started from chains the blocks together, so they have to be
    // processed in order.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#ifdef QUENLO_SHA256_NI
// The same rounds through the processor's SHA extensions, four at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void sha256_blocks_ni(std::uint32_t state[8], const std::uint8_t* data,
                                                                  std::size_t blocks) {
    // Reverses the bytes inside each 32-bit lane: result bytes 0 to 3 come from source bytes 3, 2,
    // 1, 0. The message words are big-endian, the lanes little-endian.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The round instruction wants the eight words grouped as ABEF and CDGH, not in array order, so
    // they are regrouped once before the loop and put back once after it.
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH
    for (; blocks; --blocks, data += 64) {
        const __m128i abef = state0;
        const __m128i cdgh = state1;
        __m128i msg[4];
        for (int i = 0; i < 4; ++i)
            msg[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), swap);
        for (int i = 0; i < 16; ++i) {
            __m128i wk = _mm_add_epi32(msg[i & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * i])));
            // Each instruction does two rounds with the low two lanes of `wk`; the shuffle then
            // brings down the upper two. The state halves swap roles between the two calls and are
            // back in place after four rounds.
            state1 = _mm_sha256rnds2_epu32(state1, state0, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, wk);
            // Sixteen words are loaded and twelve passes add four each: 16 + 48 = 64. The last
            // four passes only consume. At i = 0 words 0 to 3 become 16 to 19, and the alignr
            // supplies words 9 to 12, the ones seven places back.
            if (i < 12) {
                // The schedule's next four words replace the four just used.
                __m128i next = _mm_sha256msg1_epu32(msg[i & 3], msg[(i + 1) & 3]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(msg[(i + 3) & 3], msg[(i + 2) & 3], 4));
                msg[i & 3] = _mm_sha256msg2_epu32(next, msg[(i + 3) & 3]);
            }
        }
        state0 = _mm_add_epi32(state0, abef);
        state1 = _mm_add_epi32(state1, cdgh);
    }
    // Undoes the regrouping from the top of the function, so `state` again holds a to h in order
    // and the portable routine could continue from it.
    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = _mm_alignr_epi8(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

bool sha256_ni_available() {
    // The processor is asked once, on the first call. The extension routine may run only after a
    // true answer, since its instructions fault on a processor that lacks them.
    static const bool available = __builtin_cpu_supports("sha") && __builtin_cpu_supports("sse4.1");
    return available;
}
#endif

void sha256_blocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
#ifdef QUENLO_SHA256_NI
    if (sha256_ni_available()) return sha256_blocks_ni(state, data, blocks);
#endif
    for (; blocks; --blocks, data += 64) sha256_block(state, data);
}

}  // namespace

std::uint32_t crc32_update(const void* data, std::size_t size) {
    // An empty range returns before the pointer is used, so null is accepted here.
    if (!data || size == 0) return 0;
    return gba::crc32(static_cast<const std::uint8_t*>(data), size);
}

namespace {

// `blocks` may be called twice on the same state, first for the full blocks and then for the tail.
// With size 0 the data pointer is never read, and the tail alone gives the digest.
void sha256_with(void (*blocks)(std::uint32_t*, const std::uint8_t*, std::size_t), const void* data, std::size_t size,
                 std::uint8_t out[32]) {
    std::uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t whole = size / 64 * 64;
    if (whole) blocks(state, bytes, whole / 64);
    // The tail: the rest, the 0x80 marker, zeros and the bit length (one or two blocks).
    std::uint8_t tail[128] = {};
    const std::size_t rest = size - whole;
    if (rest) std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // The marker and the 8-byte length need nine bytes. A rest of 55 just fills one block (55 + 1
    // + 8 = 64); a rest of 56 needs a second.
    const std::size_t tail_size = rest < 56 ? 64 : 128;
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    // Writes the length backwards from the last tail byte, which makes it big-endian.
    for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
    blocks(state, tail, tail_size / 64);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<std::uint8_t>(state[i] >> (24 - 8 * j));
}

void portable_blocks(std::uint32_t state[8], const std::uint8_t* data, std::size_t blocks) {
    for (; blocks; --blocks, data += 64) sha256_block(state, data);
}

}  // namespace

void sha256_buffer(const void* data, std::size_t size, std::uint8_t out[32]) {
    sha256_with(sha256_blocks, data, size, out);
}

void sha256_buffer_portable(const void* data, std::size_t size, std::uint8_t out[32]) {
    sha256_with(portable_blocks, data, size, out);
}

void sha1_buffer(const void* data, std::size_t size, std::uint8_t out[20]) {
    // An empty range is replaced by a valid pointer, so null with size 0 is not passed on.
    const gba::Sha1Digest digest = gba::sha1(size ? data : "", size);
    std::memcpy(out, digest.data(), digest.size());
}

void sha1_hex(const std::uint8_t digest[20], char out[41]) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        // High nibble first: the byte 0xAF becomes "af".
        out[i * 2] = kDigits[digest[i] >> 4];
        out[i * 2 + 1] = kDigits[digest[i] & 15];
    }
    out[40] = '\0';
}

}  // namespace corvantel
