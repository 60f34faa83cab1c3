// Div, DivArm, Sqrt, ArcTan and ArcTan2 with the BIOS's cycle counts.
#include <bit>

#include "hle_detail.h"
#include "runtime/cpu/cpu_state.h"

namespace runtime_hle {
namespace {

constexpr std::uint32_t kDivByZeroNegativeCycles = 427;
constexpr std::uint32_t kDivShortCycles = 24;
constexpr std::uint32_t kArcTan2ShortCycles = 11;
constexpr std::uint32_t kArcTan2R3 = 0x170;

// Leaves the quotient in R0, the remainder in R1 and the quotient's magnitude in R3, and returns
// the cycles. -7 / 2 gives -3, -1 and 3, since C++ division truncates toward zero.
std::uint32_t divide(std::uint32_t numerator, std::uint32_t denominator) {
    const auto n = static_cast<std::int32_t>(numerator);
    const auto d = static_cast<std::int32_t>(denominator);
    if (d == 0) {
        g_cpu.R[0] = n < 0 ? 0xFFFFFFFFu : 1u;
        g_cpu.R[1] = numerator;
        g_cpu.R[3] = 1;
        if (n < 0) return kDivByZeroNegativeCycles;
        const int k = 32 - std::countl_zero(numerator);
        return 13u * static_cast<std::uint32_t>(k < 1 ? 1 : k) + 11u;
    }
    // The quotient +0x80000000 does not fit in a signed 32-bit value, so n / d would be undefined
    // here.
    if (numerator == 0x80000000u && d == -1) {
        g_cpu.R[0] = 0x80000000u;
        g_cpu.R[1] = 0;
        g_cpu.R[3] = 0x80000000u;
        return kDivShortCycles;
    }
    const std::int32_t q = n / d;
    const std::int32_t r = n % d;
    g_cpu.R[0] = static_cast<std::uint32_t>(q);
    g_cpu.R[1] = static_cast<std::uint32_t>(r);
    // Negated as unsigned because q may be INT32_MIN (0x80000000 / 1), whose signed negation
    // overflows.
    g_cpu.R[3] = q < 0 ? 0u - static_cast<std::uint32_t>(q) : static_cast<std::uint32_t>(q);
    if (numerator == 0) return kDivShortCycles;
    // Difference in bit length of the raw words, at least 1: 100 / 7 gives 29 - 25 = 4 and so 63
    // cycles. A negative denominator has no leading zeros and ends at 1, 24 cycles.
    const int k = std::countl_zero(denominator) - std::countl_zero(numerator);
    return 13u * static_cast<std::uint32_t>(k < 1 ? 1 : k) + 11u;
}

// 32-bit wrapping product of two signed values.
std::int32_t mul32(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// Signed (a << 14) / b truncated, with the one overflowing case pinned.
std::int32_t scaled_quotient(std::int32_t a, std::int32_t b) {
    // 1 over 2 becomes 0x4000 / 2 = 0x2000. b must not be 0, which swi_arctan2 rules out before it
    // calls.
    const auto dividend = static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << 14);
    if (dividend == INT32_MIN && b == -1) return INT32_MIN;
    return dividend / b;
}

}  // namespace

// Evaluates a polynomial in -x*x by Horner's rule with 14 fraction bits, then multiplies by x. For
// x = 0x4000 (1.0), r1 is -0x4000, r3 ends at 0x8000 and the result is 0x2000, an eighth of a
// 0x10000 turn.
ArcTanModel arctan_model(std::int32_t x) {
    static constexpr std::int32_t kTerms[] = {0x390, 0x91C, 0xFB6, 0x16AA, 0x2081, 0x3651, 0xA2F9};
    const std::int32_t p1 = mul32(x, x);
    std::uint32_t cycles = 37 + multiplier_class(static_cast<std::uint32_t>(p1));
    const std::int32_t r1 = -(p1 >> 14);
    std::int32_t r3 = 0xA9;
    for (const std::int32_t k : kTerms) {
        const std::int32_t p = mul32(r1, r3);
        cycles += multiplier_class(static_cast<std::uint32_t>(p));
        r3 = (p >> 14) + k;
    }
    const auto last = static_cast<std::uint32_t>(mul32(x, r3));
    // The shift is unsigned, so callers cut result to 16 bits and sign-extend it to get negative
    // angles back.
    return {last >> 16, static_cast<std::uint32_t>(r1), static_cast<std::uint32_t>(r3), cycles};
}

std::uint32_t swi_div() { return divide(g_cpu.R[0], g_cpu.R[1]); }
std::uint32_t swi_div_arm() { return divide(g_cpu.R[1], g_cpu.R[0]); }

std::uint32_t swi_sqrt() {
    const std::uint32_t a = g_cpu.R[0];
    if (a == 0) {
        g_cpu.R[0] = 0;
        // The same count the loops below would reach for 0: 15 plus two passes of 6 + 5 + 8.
        return 53;
    }
    // Newton's iteration d' = (d + a / d) / 2 from a power of two above the
    // root, each division done by restoring shifts, as the BIOS does it.
    std::uint32_t cycles = 15;
    std::uint32_t d = 1;
    if (a > 1) {
        std::uint32_t e = a;
        do {
            e >>= 1;
            d <<= 1;
            cycles += 6;
        } while (d < e);
    }
    // Comparing c with half of a, not a itself, keeps c << 1 within 32 bits.
    const std::uint32_t half = a >> 1;
    // For a = 10, d starts at 4: 10 / 4 = 2 gives next = 3, then 10 / 3 = 3 gives 3 again, which
    // ends the loop with R0 = 3 after 91 cycles.
    for (;;) {
        cycles += 6;
        std::uint32_t c = d;
        for (;;) {
            cycles += 5;
            if (half < c) break;
            const bool equal = half == c;
            c <<= 1;
            if (equal) break;
        }
        std::uint32_t e = a;
        std::uint32_t q = 0;
        for (;;) {
            q <<= 1;
            cycles += 8;
            if (e >= c) {
                q += 1;
                e -= c;
            }
            if (c == d) break;
            c >>= 1;
        }
        const std::uint32_t next = static_cast<std::uint32_t>((std::uint64_t{d} + q) >> 1);
        if (next >= d) break;
        d = next;
    }
    g_cpu.R[0] = d;
    return cycles;
}

std::uint32_t swi_arctan() {
    const ArcTanModel m = arctan_model(static_cast<std::int32_t>(g_cpu.R[0]));
    g_cpu.R[0] = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(m.result)));
    g_cpu.R[1] = m.r1;
    g_cpu.R[3] = m.r3;
    return m.cycles;
}

std::uint32_t swi_arctan2() {
    const auto x = static_cast<std::int32_t>(g_cpu.R[0]);
    const auto y = static_cast<std::int32_t>(g_cpu.R[1]);
    g_cpu.R[3] = kArcTan2R3;
    // With both zero, the y test comes first and the angle is 0.
    if (y == 0 || x == 0) {
        if (y == 0) g_cpu.R[0] = x >= 0 ? 0u : 0x8000u;
        else g_cpu.R[0] = y > 0 ? 0x4000u : 0xC000u;
        return kArcTan2ShortCycles;
    }
    // Each octant reduces to the arctangent of a quotient of magnitude <= 1.
    // Magnitudes compare in 64 bits so that INT32_MIN cannot overflow.
    const std::int64_t ax = x < 0 ? -std::int64_t{x} : x;
    const std::int64_t ay = y < 0 ? -std::int64_t{y} : y;
    bool steep;  // |y| > |x| (the quotient is x / y)
    std::int32_t base;
    bool subtract;
    if (y > 0) {
        if (x > 0) {
            steep = ay > ax;
            base = steep ? 0x4000 : 0;
            subtract = steep;
        } else {
            steep = ay > ax;
            base = steep ? 0x4000 : 0x8000;
            subtract = steep;
        }
    } else if (x > 0) {
        steep = ax < ay;
        base = steep ? 0xC000 : 0x10000;
        subtract = steep;
    } else {
        // A tie counts as steep here, unlike in the other quadrants; x = y = -1 gives 0xC000 -
        // 0x2000 = 0xA000, the same as 0x8000 + 0x2000.
        steep = ay >= ax;
        base = steep ? 0xC000 : 0x8000;
        subtract = steep;
    }
    // The steep octants swap the operands and measure back from the vertical axis, which is why
    // their term is subtracted.
    const std::int32_t q = steep ? scaled_quotient(x, y) : scaled_quotient(y, x);
    const ArcTanModel m = arctan_model(q);
    const std::int32_t t = static_cast<std::int16_t>(m.result);
    g_cpu.R[0] = static_cast<std::uint32_t>(subtract ? base - t : base + t);
    g_cpu.R[1] = m.r1;
    return m.cycles;
}

}  // namespace runtime_hle
