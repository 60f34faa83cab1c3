// The replay fingerprint hash: its published values, the empty input, the
// streaming form against the one-shot form over random cuts, and the
// player's memo of unchanged bytes against the one-shot form.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "diagnostics/replay/fingerprint_hash.h"

namespace {

using corvantel::debug::fingerprint_hash;
using corvantel::debug::FingerprintHasher;
using corvantel::debug::FingerprintMemo;

struct Worked {
    const char* text;
    std::uint64_t hash;
};

class ReplayHashWorkedValues : public ::testing::TestWithParam<Worked> {};

TEST_P(ReplayHashWorkedValues, OneShotAndStreamingGiveThem) {
    const Worked& w = GetParam();
    const std::size_t n = std::strlen(w.text);
    EXPECT_EQ(fingerprint_hash(w.text, n), w.hash);
    FingerprintHasher h;
    for (std::size_t i = 0; i < n; ++i) h.update(w.text + i, 1);
    EXPECT_EQ(h.digest(), w.hash);
}

INSTANTIATE_TEST_SUITE_P(Values, ReplayHashWorkedValues,
                         ::testing::Values(Worked{"", 0xB8CB396DE59EAB6Aull}, Worked{"a", 0x86e6a274204a603aull},
                                           Worked{"abc", 0x4d406d7a5eb2181bull},
                                           Worked{"abcdefgh", 0x51f0cce371ef0590ull},
                                           Worked{"abcdefghi", 0x4dde0bafc5013908ull}));

TEST(ReplayHash, StreamingEqualsOneShotOverRandomCuts) {
    std::mt19937_64 rng(7);
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> bytes(rng() % 200);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        FingerprintHasher h;
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t piece = std::min<std::size_t>(rng() % 19, bytes.size() - at);
            h.update(bytes.data() + at, piece);  // 0-byte pieces included
            at += piece;
        }
        ASSERT_EQ(h.digest(), fingerprint_hash(bytes.data(), bytes.size())) << "length " << bytes.size();
    }
}

TEST(ReplayHash, DigestLeavesTheStateToContinue) {
    const char* text = "abcdefghijklmnopq";
    FingerprintHasher h;
    h.update(text, 5);
    EXPECT_EQ(h.digest(), h.digest());
    EXPECT_EQ(h.digest(), fingerprint_hash(text, 5));
    h.update(text + 5, 12);
    EXPECT_EQ(h.digest(), fingerprint_hash(text, 17));
}

TEST(ReplayHash, TheLengthEntersTheHash) {
    const std::uint8_t zeros[16] = {};
    for (std::size_t n = 0; n < 16; ++n) EXPECT_NE(fingerprint_hash(zeros, n), fingerprint_hash(zeros, n + 1)) << n;
}

TEST_P(ReplayHashWorkedValues, TheMemoGivesThemAndKeepsThem) {
    const Worked& w = GetParam();
    FingerprintMemo memo;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(memo.hash(0, w.text, std::strlen(w.text)), w.hash);
}

// A region as the player sees it from one frame to the next: bytes changed
// in one block, in the first or the last byte, in the tail after the last
// whole word, in several blocks, not at all, and its size changed. The
// frame after is checked too (a change in the first block makes the next
// frames hash the region straight).
TEST(ReplayHash, MemoEqualsOneShotWhereverTheBytesChange) {
    constexpr std::size_t B = FingerprintMemo::kBlock;
    constexpr std::size_t N = 5 * B + 13;
    struct Change {
        const char* name;
        std::size_t before, after;         // the region's size on the two frames
        std::vector<std::size_t> offsets;  // bytes flipped on the second frame
    };
    const Change changes[] = {
        {"unchanged", N, N, {}},
        {"first byte", N, N, {0}},
        {"last byte of the tail", N, N, {N - 1}},
        {"tail byte", N, N, {5 * B + 8}},
        {"last word of a block", N, N, {2 * B - 1}},
        {"first word of a block", N, N, {3 * B}},
        {"two blocks", N, N, {B + 5, 4 * B + 7}},
        {"first and last block", N, N, {3, N - 2}},
        {"shorter", N, 2 * B, {17}},
        {"whole blocks only", 2 * B, 2 * B, {2 * B - 1}},
        {"below one block", 21, 21, {20}},
        {"longer", 2 * B, 9 * B + 3, {8 * B}},
        {"one byte", 1, 1, {0}},
    };
    std::mt19937_64 rng(11);
    for (const Change& c : changes) {
        std::vector<std::uint8_t> region(c.before);
        for (auto& b : region) b = static_cast<std::uint8_t>(rng());
        FingerprintMemo memo;
        ASSERT_EQ(memo.hash(3, region.data(), region.size()), fingerprint_hash(region.data(), region.size())) << c.name;
        EXPECT_EQ(memo.hash(0, "abc", 3), 0x4d406d7a5eb2181bull) << c.name;  // another slot, its own copy
        region.resize(c.after);
        for (std::size_t i = c.before; i < c.after; ++i) region[i] = static_cast<std::uint8_t>(rng());
        for (const std::size_t at : c.offsets) region[at] ^= 0x5A;
        EXPECT_EQ(memo.hash(3, region.data(), region.size()), fingerprint_hash(region.data(), region.size())) << c.name;
        region[region.size() - 1] ^= 0x01;
        EXPECT_EQ(memo.hash(3, region.data(), region.size()), fingerprint_hash(region.data(), region.size()))
            << c.name << ", the frame after";
        EXPECT_EQ(memo.hash(0, "abc", 3), 0x4d406d7a5eb2181bull) << c.name;
    }
    FingerprintMemo memo;
    EXPECT_EQ(memo.hash(3, nullptr, 0), 0xB8CB396DE59EAB6Aull);
}

// Many frames with changes anywhere, the first block included, so the
// straight frames and the return to the copy are crossed again and again.
TEST(ReplayHash, MemoFollowsRandomChanges) {
    std::mt19937_64 rng(5);
    std::vector<std::uint8_t> region(3 * FingerprintMemo::kBlock + 100);
    FingerprintMemo memo;
    for (int round = 0; round < 600; ++round) {
        const int flips = static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; ++i) {
            // One frame in twenty touches the first block.
            const std::size_t at = rng() % 20 == 0
                                       ? rng() % FingerprintMemo::kBlock
                                       : FingerprintMemo::kBlock + rng() % (region.size() - FingerprintMemo::kBlock);
            region[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        }
        ASSERT_EQ(memo.hash(1, region.data(), region.size()), fingerprint_hash(region.data(), region.size()))
            << "round " << round;
    }
}

}  // namespace
