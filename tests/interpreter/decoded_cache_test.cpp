// A step through the decoded-instruction cache must leave exactly what
// decoding the fetched word and executing it leaves, also when the word at
// an address changes (a store into code), when the same address is run in
// the other state, and when two addresses share a slot.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/decoded_cache.h"
#include "armv4t/interpreter/execute_on.h"
#include "flat_bus.h"

namespace {

using armv4t::DecodedInsn;
using armv4t::InterpreterState;
using interp_test::FlatBus;

constexpr std::uint32_t kBase = 0x03000000;
constexpr std::uint32_t kSize = 0x400;
constexpr std::size_t kSlots = 16;  // small, so that addresses share slots often
using Cache = armv4t::DecodedCache<FlatBus, kSlots>;

// A bus that lets the cache keep fetch charges, with answers that differ by
// address, width and sequence, so that a charge taken for the wrong one of
// them shows.
class KeptCostBus : public FlatBus {
public:
    static constexpr bool kKeepsFetchCosts = true;
    using FlatBus::FlatBus;
    std::uint32_t wait_states(std::uint32_t address, bool halfword, bool sequential) override {
        ++wait_queries;
        return (sequential ? fetch_s : fetch_n) + ((address >> 5) & 3u) + (halfword ? 0u : 8u);
    }
};
using KeptCache = armv4t::DecodedCache<KeptCostBus, kSlots>;

template <class BusT = FlatBus>
BusT make_bus() {
    BusT bus{kBase, kSize};
    bus.data_n = 3;
    bus.data_s = 1;
    bus.fetch_n = 4;
    bus.fetch_s = 2;
    bus.model_prefetch = true;
    bus.prefetch_delta = -1;
    return bus;
}

InterpreterState random_state(std::mt19937& rng, bool thumb, std::uint32_t pc) {
    static constexpr std::uint32_t kModes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1B, 0x1F};
    static constexpr std::uint32_t kEdges[] = {0, 1, 31, 32, 33, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    InterpreterState s;
    for (auto& r : s.r) r = rng() % 2 ? kBase + (rng() % kSize) : kEdges[rng() % std::size(kEdges)];
    for (auto& v : s.bank_sp) v = kBase + (rng() % kSize);
    for (auto& v : s.spsr) v = static_cast<std::uint32_t>(rng());
    s.set_packed_psr((static_cast<std::uint32_t>(rng()) & 0xF00000C0u) | (thumb ? 0x20u : 0u) |
                     kModes[rng() % std::size(kModes)]);
    s.r[15] = pc;
    return s;
}

struct Outcome {
    InterpreterState state;
    DecodedInsn record;
    std::uint32_t status = 0;
    std::uint32_t cycles = 0;
    std::vector<interp_test::BusAccess> log;
    std::uint32_t wait_queries = 0;
    std::vector<std::uint32_t> prefetch_queries;
};

std::string differences(const Outcome& want, const Outcome& got) {
    std::string out;
    if (std::memcmp(&want.record, &got.record, sizeof want.record) != 0) out += " record";
    if (want.status != got.status) out += " status";
    if (want.cycles != got.cycles) out += " cycles";
    if (std::memcmp(want.state.r, got.state.r, sizeof want.state.r) != 0) out += " registers";
    if (want.state.psr != got.state.psr || want.state.thumb != got.state.thumb) out += " psr";
    if (std::memcmp(want.state.spsr, got.state.spsr, sizeof want.state.spsr) != 0 ||
        std::memcmp(want.state.bank_sp, got.state.bank_sp, sizeof want.state.bank_sp) != 0)
        out += " banks";
    if (want.log != got.log) out += " bus accesses";
    if (want.wait_queries != got.wait_queries) out += " wait queries";
    if (want.prefetch_queries != got.prefetch_queries) out += " prefetch queries";
    return out;
}

// Runs `word` at pc both ways from one random state and memory image. A
// cache that keeps fetch charges asks fewer wait-state questions.
template <class BusT>
std::string compare(armv4t::DecodedCache<BusT, kSlots>& cache, std::uint32_t word, std::uint32_t pc, bool thumb,
                    std::mt19937& rng) {
    const InterpreterState start = random_state(rng, thumb, pc);
    std::vector<std::uint8_t> image(kSize);
    for (auto& b : image) b = static_cast<std::uint8_t>(rng());
    BusT bus_a = make_bus<BusT>(), bus_b = make_bus<BusT>();
    bus_a.memory() = image;
    bus_b.memory() = image;

    Outcome want{start, {}, 0, 0, {}, 0, {}};
    if (thumb) armv4t::decode_thumb(&want.record, word & 0xFFFFu, pc);
    else armv4t::decode_arm(&want.record, word, pc);
    want.status = armv4t::execute_on(want.state, bus_a, want.record, &want.cycles);
    want.log = bus_a.log;
    want.wait_queries = bus_a.wait_queries;
    want.prefetch_queries = bus_a.prefetch_queries;

    Outcome got{start, {}, 0, 0, {}, 0, {}};
    if constexpr (armv4t::KeepsFetchCosts<BusT>) {
        const auto& slot = cache.find(word, pc, thumb, bus_b);
        got.status = slot.execute(got.state, bus_b, &got.cycles);
        got.record = slot.insn;
        got.wait_queries = want.wait_queries;
    } else {
        const auto& slot = cache.find(word, pc, thumb);
        got.status = slot.execute(got.state, bus_b, &got.cycles);
        got.record = slot.insn;
        got.wait_queries = bus_b.wait_queries;
    }
    got.log = bus_b.log;
    got.prefetch_queries = bus_b.prefetch_queries;
    return differences(want, got);
}

template <class CacheT>
void expect_same(CacheT& cache, std::uint32_t word, std::uint32_t pc, bool thumb, std::mt19937& rng, int& failures) {
    const std::string diff = compare(cache, word, pc, thumb, rng);
    if (!diff.empty() && ++failures <= 10)
        ADD_FAILURE() << (thumb ? "thumb " : "arm ") << std::hex << word << " at " << pc << ":" << diff;
}

std::uint32_t code_address(std::mt19937& rng, bool thumb) {
    return (kBase + 0x100 + (rng() % 0x40) * 2) & (thumb ? ~1u : ~3u);
}

TEST(DecodedCacheTest, EveryThumbHalfwordMatchesDecodeThenExecute) {
    std::mt19937 rng(21);
    Cache cache;
    int failures = 0;
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        const std::uint32_t pc = code_address(rng, true);
        // Twice at the same address: the second run takes the kept record.
        expect_same(cache, h, pc, true, rng, failures);
        expect_same(cache, h, pc, true, rng, failures);
    }
    EXPECT_EQ(failures, 0);
}

TEST(DecodedCacheTest, RandomArmWordsMatchDecodeThenExecute) {
    std::mt19937 rng(22);
    Cache cache;
    int failures = 0;
    for (int i = 0; i < 200'000; ++i) {
        std::uint32_t w = static_cast<std::uint32_t>(rng());
        if (i % 2) w = (w & 0x0FFFFFFFu) | 0xE0000000u;   // half always executed
        if (i % 8 == 1) w |= 0xFu << (4u * (rng() % 4));  // some with an r15 field
        const std::uint32_t pc = code_address(rng, false);
        expect_same(cache, w, pc, false, rng, failures);
        expect_same(cache, w, pc, false, rng, failures);
    }
    EXPECT_EQ(failures, 0);
}

// Kept charges: every Thumb halfword and random ARM words (a third of them
// conditional branches) give what decoding and executing give, the second
// run at an address from the kept record.
TEST(DecodedCacheTest, KeptChargesMatchDecodeThenExecute) {
    std::mt19937 rng(25);
    KeptCostBus bus = make_bus<KeptCostBus>();
    KeptCache cache;
    cache.refresh_costs(bus);
    int failures = 0;
    for (std::uint32_t h = 0; h < 0x10000; ++h) {
        const std::uint32_t pc = code_address(rng, true);
        expect_same(cache, h, pc, true, rng, failures);
        expect_same(cache, h, pc, true, rng, failures);
    }
    for (int i = 0; i < 60'000; ++i) {
        std::uint32_t w = static_cast<std::uint32_t>(rng());
        if (i % 3 == 0) w = (w & 0xF1FFFFFFu) | 0x0A000000u;  // B or BL, any condition
        if (i % 3 == 1) w = (w & 0x0FFFFFFFu) | 0xE0000000u;
        const std::uint32_t pc = code_address(rng, false);
        expect_same(cache, w, pc, false, rng, failures);
        expect_same(cache, w, pc, false, rng, failures);
    }
    EXPECT_EQ(failures, 0);
}

// Records found again after the bus's answers changed charge the new
// answers once the charges are taken again, for each kind that keeps one.
TEST(DecodedCacheTest, RefreshedChargesFollowNewWaitStates) {
    struct Case {
        const char* what;
        std::uint32_t word;
        bool thumb;
        std::uint32_t psr_flags;  // packed NZCV
    };
    const Case cases[] = {
        {"adds immediate", 0x3101u, true, 0},
        {"add register", 0xE0811002u, false, 0},
        {"b", 0xEA000010u, false, 0},
        {"bl", 0xEB000010u, false, 0},
        {"beq taken", 0x0A000010u, false, 0x40000000u},
        {"beq not taken", 0x0A000010u, false, 0},
        {"thumb bne taken", 0xD108u, true, 0},
        {"thumb bne not taken", 0xD108u, true, 0x40000000u},
        {"thumb b", 0xE008u, true, 0},
        {"thumb bl first half", 0xF000u, true, 0},
        {"thumb bl second half", 0xF800u, true, 0},
        {"bx to thumb", 0xE12FFF13u, false, 0},
        {"thumb bx lr to arm", 0x4770u, true, 0},
        {"ldr immediate", 0xE5912004u, false, 0},
        {"strh register", 0xE18120B2u, false, 0},
        {"thumb ldr immediate", 0x6848u, true, 0},
        {"thumb strb register", 0x5488u, true, 0},
    };
    const std::uint32_t pc = kBase + 0x100;
    for (const Case& c : cases) {
        KeptCostBus bus = make_bus<KeptCostBus>();
        KeptCache cache;
        cache.refresh_costs(bus);
        std::uint32_t before = 0, after = 0, want = 0;
        InterpreterState s;
        s.set_packed_psr(c.psr_flags | 0x1Fu | (c.thumb ? 0x20u : 0u));
        // Bases, offsets and branch targets inside the bus.
        s.r[1] = kBase + 0x200;
        s.r[2] = 0x40;
        s.r[3] = kBase + 0x301;
        s.r[14] = kBase + 0x200;
        s.r[15] = pc;
        InterpreterState t = s;
        cache.find(c.word, pc, c.thumb, bus).execute(t, bus, &before);
        bus.fetch_n += 5;
        bus.fetch_s += 3;
        cache.refresh_costs(bus);
        t = s;
        cache.find(c.word, pc, c.thumb, bus).execute(t, bus, &after);
        DecodedInsn insn;
        if (c.thumb) armv4t::decode_thumb(&insn, c.word, pc);
        else armv4t::decode_arm(&insn, c.word, pc);
        t = s;
        armv4t::execute_on(t, bus, insn, &want);
        EXPECT_EQ(after, want) << c.what;
        EXPECT_GT(after, before) << c.what;
    }
}

// The cases a stale slot would get wrong: a new word at the address, the
// same word at the address in the other state, another address in the slot.
TEST(DecodedCacheTest, ASlotIsReusedOnlyForTheSameWordAddressAndState) {
    struct Case {
        const char* what;
        std::uint32_t first_word, first_pc;
        bool first_thumb;
        std::uint32_t word, pc;
        bool thumb;
    };
    const std::uint32_t a = kBase + 0x100;
    const std::uint32_t alias = a + 2 * kSlots;  // same slot
    const Case cases[] = {
        {"stored-over word", 0xE2811001u /* add r1, r1, #1 */, a, false, 0xE2411001u /* sub r1, r1, #1 */, a, false},
        {"stored-over halfword", 0x3101u /* adds r1, #1 */, a, true, 0x3901u /* subs r1, #1 */, a, true},
        {"arm then thumb", 0xE2811001u, a, false, 0xE2811001u, a, true},
        {"thumb then arm", 0x1001u, a, true, 0x1001u, a, false},
        {"other address in the slot", 0xEAFFFFFEu /* b . */, a, false, 0xEAFFFFFEu, alias, false},
        {"condition changes", 0x0A000001u /* beq */, a, false, 0x1A000001u /* bne */, a, false},
    };
    std::mt19937 rng(23);
    for (const Case& c : cases) {
        Cache cache;
        int failures = 0;
        expect_same(cache, c.first_word, c.first_pc, c.first_thumb, rng, failures);
        for (int k = 0; k < 8; ++k) expect_same(cache, c.word, c.pc, c.thumb, rng, failures);
        EXPECT_EQ(failures, 0) << c.what;
    }
}

// A fresh cache holds no record that a fetch could match by accident.
TEST(DecodedCacheTest, AFreshCacheDecodesWhatIsFetched) {
    std::mt19937 rng(24);
    int failures = 0;
    for (std::uint32_t pc : {0u, 2u, 4u, static_cast<std::uint32_t>(2 * kSlots), 0x08000000u}) {
        for (bool thumb : {false, true}) {
            Cache cache;
            expect_same(cache, 0, pc & (thumb ? ~1u : ~3u), thumb, rng, failures);
            Cache other;
            expect_same(other, 0x1C49u /* adds r1, r1, #1 */, pc & ~1u, true, rng, failures);
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
