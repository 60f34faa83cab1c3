// CRC-32 by folding 128-bit lanes with carry-less multiplication: the
// bit-reflected method of Intel's "Fast CRC Computation for Generic
// Polynomials Using PCLMULQDQ", with the constants for 0xEDB88320.
#include "crc32_detail.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUENLO_CRC32_CLMUL 1
#endif

namespace gba::detail {

#if QUENLO_CRC32_CLMUL

namespace {

// x^(512+64) and x^512 mod P (fold four lanes by 512 bits), x^(128+64) and
// x^128 mod P (fold by one lane), x^64 mod P, then P and the Barrett
// quotient, all bit-reflected and shifted as the method requires.
constexpr std::uint64_t kFold4Low = 0x154442BD4ull, kFold4High = 0x1C6E41596ull;
constexpr std::uint64_t kFold1Low = 0x1751997D0ull, kFold1High = 0x0CCAA009Eull;
constexpr std::uint64_t kFold64 = 0x163CD6124ull;
constexpr std::uint64_t kPoly = 0x1DB710641ull, kBarrett = 0x1F7011641ull;

__attribute__((target("pclmul,sse2"))) inline __m128i pair(std::uint64_t low, std::uint64_t high) {
    return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// lane * x^(distance) folded onto the next lane.
__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i lane, __m128i k, __m128i next) {
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse2"))) inline __m128i load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool crc32_clmul_available() {
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
    }();
    return available;
}

__attribute__((target("pclmul,sse2"))) std::uint32_t crc32_update_clmul(std::uint32_t reg, const std::uint8_t* data,
                                                                        std::size_t size) {
    __m128i x1 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = load(data + 16);
    __m128i x3 = load(data + 32);
    __m128i x4 = load(data + 48);
    data += 64;
    size -= 64;

    const __m128i k4 = pair(kFold4Low, kFold4High);
    while (size >= 64) {
        x1 = fold(x1, k4, load(data));
        x2 = fold(x2, k4, load(data + 16));
        x3 = fold(x3, k4, load(data + 32));
        x4 = fold(x4, k4, load(data + 48));
        data += 64;
        size -= 64;
    }

    const __m128i k1 = pair(kFold1Low, kFold1High);
    x1 = fold(x1, k1, x2);
    x1 = fold(x1, k1, x3);
    x1 = fold(x1, k1, x4);
    while (size >= 16) {
        x1 = fold(x1, k1, load(data));
        data += 16;
        size -= 16;
    }

    // 128 -> 64 bits: the low half times x^128 mod P onto the high half.
    const __m128i mask32 = _mm_setr_epi32(-1, 0, 0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k1, 0x10));
    // 64 -> 32 bits, appending the 32 zero bits of the message.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), pair(kFold64, 0), 0x00));
    // Barrett reduction to the 32-bit remainder.
    const __m128i poly = pair(kPoly, kBarrett);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, t);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

#else

bool crc32_clmul_available() { return false; }

std::uint32_t crc32_update_clmul(std::uint32_t reg, const std::uint8_t* data, std::size_t size) {
    return crc32_update_tables(reg, data, size);
}

#endif

}  // namespace gba::detail
