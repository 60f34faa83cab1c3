// Decoding and executing in one step must leave exactly what decode_arm /
// decode_thumb followed by execute_on leave: the same record bytes, status,
// cycle count, register block, bus accesses and memory, for every kind of
// word, on a bus whose timing answers are not trivial.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/decode_execute.h"
#include "armv4t/interpreter/execute_on.h"
#include "flat_bus.h"

namespace {

using armv4t::DecodedInsn;
using armv4t::InterpreterState;
using interp_test::FlatBus;

constexpr std::uint32_t kBase = 0x03000000;
constexpr std::uint32_t kSize = 0x400;

// Two buses with the same contents and timing, one per path; refilled from
// one random image before every case.
struct BusPair {
    FlatBus a{kBase, kSize}, b{kBase, kSize};
    std::vector<std::uint8_t> image = std::vector<std::uint8_t>(kSize);

    BusPair() {
        for (FlatBus* bus : {&a, &b}) {
            bus->data_n = 3;
            bus->data_s = 1;
            bus->fetch_n = 4;
            bus->fetch_s = 2;
            bus->model_prefetch = true;
            bus->prefetch_delta = -1;
        }
    }
    void reset(std::mt19937& rng) {
        for (std::size_t i = 0; i < image.size(); i += 4) {
            const auto v = static_cast<std::uint32_t>(rng());
            std::memcpy(&image[i], &v, 4);
        }
        for (FlatBus* bus : {&a, &b}) {
            bus->memory() = image;
            bus->log.clear();
            bus->prefetch_queries.clear();
            bus->wait_queries = 0;
            bus->outside = 0;
        }
    }
};

// Registers often point into the bus (so loads and stores land), sometimes
// hold edge values; any mode, flags and T bit to match the word's state.
InterpreterState random_state(std::mt19937& rng, bool thumb) {
    static constexpr std::uint32_t kModes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};
    static constexpr std::uint32_t kEdges[] = {0, 1, 31, 32, 33, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100};
    InterpreterState s;
    for (auto& r : s.r) {
        switch (rng() % 3) {
            case 0: r = kBase + (rng() % kSize); break;
            case 1: r = kEdges[rng() % std::size(kEdges)]; break;
            default: r = static_cast<std::uint32_t>(rng()); break;
        }
    }
    for (auto& v : s.bank_sp) v = kBase + (rng() % kSize);
    for (auto& v : s.bank_lr) v = static_cast<std::uint32_t>(rng());
    for (auto& v : s.spsr) v = static_cast<std::uint32_t>(rng());
    for (auto& v : s.user_r8_r12) v = static_cast<std::uint32_t>(rng());
    for (auto& v : s.fiq_r8_r12) v = static_cast<std::uint32_t>(rng());
    const std::uint32_t packed =
        (static_cast<std::uint32_t>(rng()) & 0xF00000C0u) | (thumb ? 0x20u : 0u) | kModes[rng() % std::size(kModes)];
    s.set_packed_psr(packed);
    s.r[15] = (kBase + (rng() % kSize)) & (thumb ? ~1u : ~3u);
    return s;
}

std::string describe(const InterpreterState& a, const InterpreterState& b) {
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (a.r[i] != b.r[i]) out += " r" + std::to_string(i);
    }
    if (a.psr != b.psr) out += " psr";
    if (a.thumb != b.thumb) out += " thumb";
    if (std::memcmp(a.bank_sp, b.bank_sp, sizeof a.bank_sp) != 0) out += " bank_sp";
    if (std::memcmp(a.bank_lr, b.bank_lr, sizeof a.bank_lr) != 0) out += " bank_lr";
    if (std::memcmp(a.spsr, b.spsr, sizeof a.spsr) != 0) out += " spsr";
    if (std::memcmp(a.user_r8_r12, b.user_r8_r12, sizeof a.user_r8_r12) != 0) out += " user_r8_r12";
    if (std::memcmp(a.fiq_r8_r12, b.fiq_r8_r12, sizeof a.fiq_r8_r12) != 0) out += " fiq_r8_r12";
    return out;
}

// Runs one word both ways from the same state and bus; returns "" when the
// two agree in everything, else what differs.
template <class BusT>
std::string compare_one(BusPair& buses, std::uint32_t word, bool thumb, bool count_cycles, std::mt19937& rng) {
    const InterpreterState start = random_state(rng, thumb);
    buses.reset(rng);
    FlatBus& bus_a = buses.a;
    FlatBus& bus_b = buses.b;
    InterpreterState sa = start, sb = start;
    DecodedInsn ra, rb;
    std::memset(static_cast<void*>(&rb), 0xA5, sizeof rb);  // the step must write every byte
    std::uint32_t ca = 0xDEAD, cb = 0xDEAD;
    const std::uint32_t pc = start.r[15];

    if (thumb) {
        armv4t::decode_thumb(&ra, word, pc);
    } else {
        armv4t::decode_arm(&ra, word, pc);
    }
    const std::uint32_t status_a = armv4t::execute_on(sa, static_cast<BusT&>(bus_a), ra, count_cycles ? &ca : nullptr);
    const std::uint32_t status_b = thumb ? armv4t::decode_execute_thumb_on(sb, static_cast<BusT&>(bus_b), &rb, word, pc,
                                                                           count_cycles ? &cb : nullptr)
                                         : armv4t::decode_execute_arm_on(sb, static_cast<BusT&>(bus_b), &rb, word, pc,
                                                                         count_cycles ? &cb : nullptr);
    std::string diff;
    if (std::memcmp(&ra, &rb, sizeof ra) != 0) diff += " record";
    if (status_a != status_b) diff += " status " + std::to_string(status_a) + "/" + std::to_string(status_b);
    if (ca != cb) diff += " cycles " + std::to_string(ca) + "/" + std::to_string(cb);
    diff += describe(sa, sb);
    if (bus_a.log != bus_b.log) diff += " bus accesses";
    if (bus_a.memory() != bus_b.memory()) diff += " memory";
    if (bus_a.prefetch_queries != bus_b.prefetch_queries) diff += " prefetch queries";
    if (bus_a.outside != bus_b.outside) diff += " accesses outside";
    if (bus_a.wait_queries != bus_b.wait_queries) diff += " wait queries";
    return diff;
}

template <class BusT>
void expect_same(BusPair& buses, std::uint32_t word, bool thumb, std::mt19937& rng, int& failures) {
    const std::string diff = compare_one<BusT>(buses, word, thumb, (rng() & 3) != 0, rng);
    if (!diff.empty() && ++failures <= 10) {
        ADD_FAILURE() << (thumb ? "thumb " : "arm ") << std::hex << word << ":" << diff;
    }
}

// Random ARM words, biased towards executed and r15-free forms, plus the
// r15 forms, every condition and every top byte.
std::uint32_t arm_word(std::mt19937& rng) {
    std::uint32_t w = static_cast<std::uint32_t>(rng());
    switch (rng() % 4) {
        case 0: break;                                       // anything, any condition
        case 1: w = (w & 0x0FFFFFFFu) | 0xE0000000u; break;  // always executed
        case 2:                                              // r15 cleared from rn, rd and rm
            w = ((w & 0x0FFFFFFFu) | 0xE0000000u) & ~0x00088008u;
            break;
        default:  // one register field forced to r15
            w |= 0xFu << (4u * (rng() % 4));
            break;
    }
    return w;
}

template <class BusT>
void run_arm_cases(unsigned count, unsigned seed) {
    std::mt19937 rng(seed);
    BusPair buses;
    int failures = 0;
    for (unsigned i = 0; i < count; ++i) expect_same<BusT>(buses, arm_word(rng), false, rng, failures);
    EXPECT_EQ(failures, 0);
}

TEST(DecodeExecuteTest, RandomArmWordsMatchDecodeThenExecute) { run_arm_cases<FlatBus>(400'000, 11); }

// The abstract bus (what execute() instantiates) takes the same paths.
TEST(DecodeExecuteTest, RandomArmWordsMatchThroughTheAbstractBus) { run_arm_cases<armv4t::Bus>(100'000, 12); }

TEST(DecodeExecuteTest, EveryArmTopByteAndExtensionNibbleMatches) {
    // Bits 27-20 route the word, bits 7-4 split the multiply/halfword space.
    std::mt19937 rng(13);
    BusPair buses;
    int failures = 0;
    for (std::uint32_t top = 0; top < 256; ++top) {
        for (std::uint32_t low = 0; low < 16; ++low) {
            for (int k = 0; k < 8; ++k) {
                std::uint32_t w = static_cast<std::uint32_t>(rng());
                w = (w & 0xF00FFF0Fu) | (top << 20) | (low << 4);
                if (k < 4) w = (w & 0x0FFFFFFFu) | 0xE0000000u;
                expect_same<FlatBus>(buses, w, false, rng, failures);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(DecodeExecuteTest, EveryThumbHalfwordMatchesDecodeThenExecute) {
    std::mt19937 rng(14);
    BusPair buses;
    int failures = 0;
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        for (int k = 0; k < 4; ++k) expect_same<FlatBus>(buses, h, true, rng, failures);
    }
    EXPECT_EQ(failures, 0);
}

TEST(DecodeExecuteTest, ThumbIgnoresTheUpperHalfOfTheWord) {
    std::mt19937 rng(15);
    BusPair buses;
    int failures = 0;
    for (int i = 0; i < 20'000; ++i) {
        expect_same<armv4t::Bus>(buses, static_cast<std::uint32_t>(rng()), true, rng, failures);
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
