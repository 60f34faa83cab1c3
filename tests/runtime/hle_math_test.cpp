// Div, DivArm, Sqrt, ArcTan and ArcTan2 against values worked out by hand
// and with an independent integer model of the BIOS routines.
#include "hle_support.h"

namespace machine_test {
namespace {

// Operands and results are kept as raw register bits, so -7 appears as 0xFFFFFFF9 and signed
// results compare without casts. The magnitude column is the absolute quotient expected in R3.
// Both division tests run the same table, so a changed row affects Div and DivArm alike.
struct DivCase {
    std::uint32_t numerator, denominator, quotient, remainder, magnitude, cycles;
};

// cycles = 13 x max(clz(den) - clz(num), 1) + 11, with the pinned cases.
constexpr DivCase kDivCases[] = {
    {7, 0xFFFFFFFE, 0xFFFFFFFD, 1, 3, 24},
    {0xFFFFFFF9, 2, 0xFFFFFFFD, 0xFFFFFFFF, 3, 401},
    {1000, 10, 100, 0, 100, 89},
    {0xFFFFFC18, 0xFFFFFFF6, 100, 0, 100, 24},
    {0x7FFFFFFF, 1, 0x7FFFFFFF, 0, 0x7FFFFFFF, 401},
    {0, 7, 0, 0, 0, 24},
    {5, 0, 1, 5, 1, 50},
    {0xFFFFFFFB, 0, 0xFFFFFFFF, 0xFFFFFFFB, 1, 427},
    {0x80000000, 0xFFFFFFFF, 0x80000000, 0, 0x80000000, 24},
};

// The leading zeros behind the cycle counts come from the raw registers, not from the absolute
// values. For -7/2 the numerator has 0 and the denominator 30, giving 13 x 30 + 11 = 401, while
// 7/-2 gives a negative difference that is raised to 1, so 24. Division by zero still returns: a
// quotient of 1 with the numerator's sign, and the numerator as remainder. 0x80000000 / -1 wraps
// back to 0x80000000.
TEST_F(HleTest, DivTruncatesTowardZeroWithTheNumeratorsSign) {
    for (const DivCase& c : kDivCases) {
        regs(c.numerator, c.denominator, 0x22, 0x33);
        EXPECT_EQ(call(6), c.cycles) << c.numerator << "/" << c.denominator;
        EXPECT_EQ(g_cpu.R[0], c.quotient);
        EXPECT_EQ(g_cpu.R[1], c.remainder);
        EXPECT_EQ(g_cpu.R[2], 0x22u);
        EXPECT_EQ(g_cpu.R[3], c.magnitude);
    }
}

// R0 carries the denominator and R1 the numerator here; results and cycles must still match Div
// row for row, so the swap itself costs nothing.
TEST_F(HleTest, DivArmTakesTheOperandsSwapped) {
    for (const DivCase& c : kDivCases) {
        regs(c.denominator, c.numerator);
        EXPECT_EQ(call(7), c.cycles);
        EXPECT_EQ(g_cpu.R[0], c.quotient);
        EXPECT_EQ(g_cpu.R[1], c.remainder);
        EXPECT_EQ(g_cpu.R[3], c.magnitude);
    }
}

// The input is unsigned: 0xFFFFFFFF has the root 0xFFFF. Flooring shows at 123456789, where 11111
// (0x2B67) squared is 123454321 and 11112 squared is already too large. Cycles do not grow
// steadily with the input (65535 costs 296, 65536 only 181), so they can't be replaced by a
// formula on its size.
TEST_F(HleTest, SqrtIsTheFloorOfTheRootWithTheNewtonCycleCount) {
    struct Case {
        std::uint32_t a, root, cycles;
    };
    constexpr Case kCases[] = {
        {0, 0, 53},
        {1, 1, 34},
        {2, 1, 67},
        {4, 2, 48},
        {15, 3, 104},
        {16, 4, 67},
        {100, 10, 200},
        {1000, 31, 200},
        {65535, 255, 296},
        {65536, 256, 181},
        {123456789, 0x2B67, 838},
        {0x7FFFFFFF, 0xB504, 1168},
        {0xFFFFFFFF, 0xFFFF, 552},
    };
    for (const Case& c : kCases) {
        regs(c.a, 0x11, 0x22, 0x33);
        EXPECT_EQ(call(8), c.cycles) << c.a;
        EXPECT_EQ(g_cpu.R[0], c.root) << c.a;
        EXPECT_EQ(g_cpu.R[1], 0x11u);
        EXPECT_EQ(g_cpu.R[3], 0x33u);
    }
}

// x has 14 fraction bits and a full circle is 0x10000, so 0x4000 (1.0) gives 0x2000, or 45
// degrees. R1 returns minus x squared >> 14, and R3 the polynomial's last sum, from which R0 = x *
// R3 >> 16. For x = 0x2000 that is 0x2000 * 0x9720 >> 16 = 0x12E4.
TEST_F(HleTest, ArcTanEvaluatesTheBiosPolynomial) {
    struct Case {
        std::uint32_t x, r0, r1, r3, cycles;
    };
    constexpr Case kCases[] = {
        {0, 0, 0, 0xA2F9, 45},
        {0x4000, 0x2000, 0xFFFFC000, 0x8000, 67},
        {0xFFFFC000, 0xFFFFE000, 0xFFFFC000, 0x8000, 67},  // result sign-extended
        {0x2000, 0x12E4, 0xFFFFF000, 0x9720, 65},
        {0x1000, 0x09FB, 0xFFFFFC00, 0x9FB3, 62},
        {0xFFFFEDCC, 0xFFFFF4B5, 0xFFFFFAD3, 0x9EC7, 63},
    };
    for (const Case& c : kCases) {
        regs(c.x, 0, 0x22);
        EXPECT_EQ(call(9), c.cycles) << c.x;
        EXPECT_EQ(g_cpu.R[0], c.r0);
        EXPECT_EQ(g_cpu.R[1], c.r1);
        EXPECT_EQ(g_cpu.R[2], 0x22u);
        EXPECT_EQ(g_cpu.R[3], c.r3);
    }
}

// Off the axes the smaller coordinate is divided by the larger and the angle is placed around the
// nearest axis: (50, 100) gives 0x4000 - 0x12E4 = 0x2D1C. R1 and the cycles are then those of
// ArcTan for that quotient. On an axis no ArcTan runs: the cost is 11 and R1 holds y.
TEST_F(HleTest, ArcTan2CoversEveryOctantAndTheAxes) {
    struct Case {
        std::int32_t x, y;
        std::uint32_t r0, r1, cycles;
    };
    constexpr Case kCases[] = {
        {100, 50, 0x12E4, 0xFFFFF000, 65},    // 26.6 degrees
        {50, 100, 0x2D1C, 0xFFFFF000, 65},    // 63.4
        {-50, 100, 0x52E4, 0xFFFFF000, 65},   // 116.6
        {-100, 50, 0x6D1C, 0xFFFFF000, 65},   // 153.4
        {-100, -50, 0x92E4, 0xFFFFF000, 65},  // 206.6
        {-50, -100, 0xAD1C, 0xFFFFF000, 65},  // 243.4
        {50, -100, 0xD2E4, 0xFFFFF000, 65},   // 296.6
        {100, -50, 0xED1C, 0xFFFFF000, 65},   // 333.4
        {300, 300, 0x2000, 0xFFFFC000, 67},
        {-300, -300, 0xA000, 0xFFFFC000, 67},
        {1, -1, 0xE000, 0xFFFFC000, 67},
        {0x4001, -1, 0x10000, 0, 45},  // the quotient rounds to 0: not reduced to 16 bits
        {5, 0, 0, 0, 11},
        {-5, 0, 0x8000, 0, 11},
        {0, 7, 0x4000, 7, 11},
        {0, -7, 0xC000, 0xFFFFFFF9, 11},
    };
    for (const Case& c : kCases) {
        regs(static_cast<std::uint32_t>(c.x), static_cast<std::uint32_t>(c.y), 0x22);
        EXPECT_EQ(call(10), c.cycles) << c.x << "," << c.y;
        EXPECT_EQ(g_cpu.R[0], c.r0) << c.x << "," << c.y;
        EXPECT_EQ(g_cpu.R[1], c.r1) << c.x << "," << c.y;
        EXPECT_EQ(g_cpu.R[2], 0x22u);
        // R3 ends as 0x170 on every path, the axes included, unlike ArcTan, which leaves its last
        // sum there.
        EXPECT_EQ(g_cpu.R[3], 0x170u);
    }
}

}  // namespace
}  // namespace machine_test
