/*
 * Builds and updates the per-page wait-state tables from the two control values the console
 * exposes, and models how cartridge prefetch shortens data accesses. Entries hold waits rather
 * than cycles, so the reader adds one cycle for the access itself. Each update rewrites only the
 * pages its register governs, while a reset copies a constant default table over everything.
 */
#include "gba/bus/wait_states.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr RuntimeWaits make_default_waits() {
    // WAITCNT 0 and memory control 0x0D000020.
    RuntimeWaits t{};
    t.n16[2] = 2;
    t.s16[2] = 2;
    t.n32[2] = 5;
    t.s32[2] = 5;
    for (int r : {5, 6}) {
        t.n32[r] = 1;
        t.s32[r] = 1;
    }
    // Each row gives n16, s16, n32 and s32 for one cartridge wait state, which spans two 16 MiB
    // pages, so row 1 fills pages 10 and 11.
    const std::uint8_t rom[3][4] = {{4, 2, 7, 5}, {4, 4, 9, 9}, {4, 8, 13, 17}};
    for (int ws = 0; ws < 3; ++ws) {
        for (int k = 0; k < 2; ++k) {
            const int r = 8 + 2 * ws + k;
            t.n16[r] = rom[ws][0];
            t.s16[r] = rom[ws][1];
            t.n32[r] = rom[ws][2];
            t.s32[r] = rom[ws][3];
        }
    }
    for (int r : {14, 15}) {
        t.n16[r] = 4;
        t.s16[r] = 4;
        t.n32[r] = 9;
        t.s32[r] = 9;
    }
    return t;
}

constexpr RuntimeWaits kDefaultWaits = make_default_waits();

// First-access wait states selected by a 2-bit WAITCNT field.
constexpr std::uint8_t kFirstAccess[4] = {4, 3, 2, 8};

void set_region(RuntimeWaits* t, unsigned r, unsigned n16, unsigned s16, unsigned n32, unsigned s32) {
    t->n16[r] = static_cast<std::uint8_t>(n16);
    t->s16[r] = static_cast<std::uint8_t>(s16);
    t->n32[r] = static_cast<std::uint8_t>(n32);
    t->s32[r] = static_cast<std::uint8_t>(s32);
}

}  // namespace

RuntimeWaits g_runtime_waits = kDefaultWaits;

namespace gba {

// Copying the whole struct also turns prefetch off and zeroes its head.
void reset_wait_states(RuntimeWaits* t) { std::memcpy(t, &kDefaultWaits, sizeof(RuntimeWaits)); }

void apply_waitcnt(RuntimeWaits* t, std::uint16_t w) {
    struct WaitState {
        unsigned n_shift, s_bit, s_slow;
    };
    static constexpr WaitState kStates[3] = {{2, 4, 2}, {5, 7, 4}, {8, 10, 8}};
    for (unsigned ws = 0; ws < 3; ++ws) {
        const unsigned n = kFirstAccess[(w >> kStates[ws].n_shift) & 3];
        const unsigned s = (w >> kStates[ws].s_bit) & 1 ? 1 : kStates[ws].s_slow;
        // A word is two halfword accesses, n + 1 and s + 1 cycles, stored less the one cycle added
        // on reading. For w = 0x14, wait state 0 gets n = 3 and s = 1, hence n32 = 5 and s32 = 3.
        for (unsigned k = 0; k < 2; ++k) set_region(t, 8 + 2 * ws + k, n, s, n + s + 1, 2 * s + 1);
    }
    const unsigned r = kFirstAccess[w & 3];
    for (unsigned k = 14; k < 16; ++k) set_region(t, k, r, r, 2 * r + 1, 2 * r + 1);
    t->prefetch_enabled = (w >> 14) & 1;
}

bool apply_memory_control(RuntimeWaits* t, std::uint32_t v) {
    // The field counts down from 15: 0x0D gives 2 waits, and 0x0F gives 0, which is refused with
    // the table untouched.
    const unsigned w = ~(v >> 24) & 0xF;
    if (w == 0) return false;
    set_region(t, 2, w, w, 2 * w + 1, 2 * w + 1);
    return true;
}

std::uint32_t prefetch_cycles(RuntimeWaits* t, std::uint32_t cycles, std::uint32_t pc, bool thumb) {
    const std::uint32_t r = pc >> 24;
    if (r < 8 || r > 13 || t->prefetch_enabled == 0) return cycles;
    const std::uint32_t fetch = pc + (thumb ? 4u : 8u);
    // Unsigned on purpose: a head behind the fetch address wraps to a huge distance and fails the
    // range test, so the buffer counts as empty.
    const std::uint32_t d = t->prefetch_head - fetch;
    std::uint32_t buffered = 0, room = 8;
    if (d <= 15) {
        buffered = d >> 1;
        room = 8 - buffered;
    }
    const std::int32_t s = t->s16[r];
    const std::int32_t c = static_cast<std::int32_t>(cycles);
    // The buffer fills one halfword per s + 1 cycles while the data access runs.
    std::int32_t n = 1;
    while (n < static_cast<std::int32_t>(room) && c > n * s + 1) ++n;
    const std::int32_t tn = n * s + 1;
    t->prefetch_head = fetch + 2u * (buffered + static_cast<std::uint32_t>(n) - 1u);
    const std::int32_t over = c > tn ? c - tn : 0;
    // The sum may be negative and then wraps, so callers must add it modulo 2^32. With n16 = 4,
    // s16 = 2, an empty buffer and 6 cycles, n stops at 3, over is 0 and the result is -2.
    return static_cast<std::uint32_t>(over + s - static_cast<std::int32_t>(t->n16[r]));
}

}  // namespace gba
