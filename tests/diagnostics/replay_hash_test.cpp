// The replay fingerprint hash: its published values, the empty input, and
// the streaming form against the one-shot form over random cuts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "diagnostics/replay/fingerprint_hash.h"

namespace {

using corvantel::debug::fingerprint_hash;
using corvantel::debug::FingerprintHasher;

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

}  // namespace
