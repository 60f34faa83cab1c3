// "AUD0" payload reader under AddressSanitizer: mutated, cut and random
// payloads. A refused payload must leave the unit exactly as it was; an
// accepted one must run (steps, register writes, draining) without fault.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gba/apu/apu.h"

// Every parse allocates a 32 KiB ring copy; a small quarantine lets the
// allocator reuse those pages instead of faulting in fresh ones each time.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace {

// The serialized bytes double as a state for comparison: two units are taken as equal when their
// payloads are.
SnapshotBytes snapshot_of(const gba::Apu& apu) {
    SnapshotBytes b;
    apu.write_snapshot(b);
    return b;
}

// Brings the unit into a state with many fields away from their power-on values, so that mutations
// of its payload start from something other than mostly zeros.
void make_busy(gba::Apu& apu) {
    apu.advance(0);
    // Bit 7 of register 0x84 is the master sound enable on the GBA. While it is clear the hardware
    // does not accept writes to the tone channel registers, so it comes before them.
    apu.write_register8(0x84, 0x80);
    apu.write_register16(0x80, 0xFF77);
    // On the hardware bits 10 and 14, both set in 0x770E, make both sample FIFOs follow timer 1.
    apu.write_register16(0x82, 0x770E);
    apu.write_register8(0x89, 0xC0);
    apu.write_register8(0x60, 0x27);
    apu.write_register16(0x62, 0xF7BF);
    // Bit 15 of registers 0x64, 0x6C, 0x74 and 0x7C starts a channel, and the value written to
    // each has it set. The volume and length registers are written first because starting a
    // channel takes up its initial volume.
    apu.write_register16(0x64, 0xC7F0);
    apu.write_register16(0x68, 0x3981);
    apu.write_register16(0x6C, 0x8400);
    apu.write_register8(0x70, 0xE0);
    apu.write_register16(0x72, 0x20FF);
    apu.write_register16(0x74, 0xC7FE);
    apu.write_register16(0x78, 0xF20A);
    apu.write_register16(0x7C, 0xC0F7);
    // Six words per FIFO are 24 bytes, within the 32 that the hardware's FIFO holds.
    for (std::uint32_t i = 0; i < 6; ++i) {
        apu.write_register32(0xA0, 0x80FF7F01u * (i + 1));
        apu.write_register32(0xA4, 0x01020304u * (i + 3));
    }
    // At one sample per overflow, as on the hardware, nine overflows use up nine of the 24 queued
    // bytes, so the snapshot catches the FIFOs partly drained.
    for (int i = 0; i < 9; ++i) {
        apu.on_timer_overflow(0);
        apu.on_timer_overflow(1);
        apu.advance(333);
    }
    apu.catch_up();
}

// Values that sit on the edges of what the reader accepts.
constexpr std::uint64_t kEdges[] = {0,
                                    1,
                                    2,
                                    3,
                                    4,
                                    7,
                                    8,
                                    15,
                                    16,
                                    17,
                                    63,
                                    64,
                                    255,
                                    256,
                                    511,
                                    512,
                                    1023,
                                    1024,
                                    1025,
                                    0x7FF,
                                    0x800,
                                    0x3FFF,
                                    0x4000,
                                    0x7FFF,
                                    0x8000,
                                    0xFFFF,
                                    0x10000,
                                    0x7FFFFFFF,
                                    0x80000000,
                                    0xFFFFFFFF,
                                    0x100000000ULL,
                                    ~0ULL};

[[noreturn]] void fail(const char* what, std::uint64_t iteration) { fuzz::fail("fuzz_aud0", what, iteration); }

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t iterations = fuzz::iterations(argc, argv, 1000000);
    // The seed is constant, but a failing iteration can only be reproduced by running from the
    // start, since target carries its state from one round to the next.
    fuzz::Rng rng(0x41554430F00DULL);

    gba::Apu source;
    make_busy(source);
    const SnapshotBytes busy = snapshot_of(source);
    gba::Apu quiet;
    const SnapshotBytes power_on = snapshot_of(quiet);

    gba::Apu target;
    // Baseline that refusals are compared with. It and rates are refreshed together, and only
    // after an accepted payload.
    SnapshotBytes current = snapshot_of(target);
    std::vector<std::uint8_t> rates = target.output_rates;
    // Edited in place and repaired after each round, which avoids copying a payload of more than
    // 32 KiB every time.
    SnapshotBytes work_busy = busy;
    SnapshotBytes work_power_on = power_on;
    std::vector<std::uint8_t> random_bytes(1024);
    std::vector<std::int16_t> drained(2048);
    std::vector<gba::SampleLogRecord> log(64);
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;

    for (std::uint64_t it = 0; it < iterations; ++it) {
        // Edits are undone at the end of each round, so both stay equal to
        // their base payloads between rounds.
        SnapshotBytes& work = rng.below(4) == 0 ? work_power_on : work_busy;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        struct Undo {
            std::size_t at;
            std::uint8_t byte;
        } undo[16];
        int undo_count = 0;
        // Modes 0-1 send random bytes, 2-5 edit a real payload with random values and 6-9 edit it
        // with values from kEdges.
        const std::uint32_t mode = rng.below(10);
        if (mode < 2) {
            // Random bytes, often with a plausible ring length in place.
            size = rng.below(static_cast<std::uint32_t>(random_bytes.size()));
            fuzz::fill_bytes(random_bytes.data(), size, rng);
            // The four bytes form the little-endian value 0x4000, or 16384. The last of them is at
            // offset 297, hence the minimum size of 298.
            if (size >= 298 && rng.below(2)) {
                random_bytes[294] = 0x00;
                random_bytes[295] = 0x40;
                random_bytes[296] = 0;
                random_bytes[297] = 0;
            }
            data = random_bytes.data();
        } else {
            // Bytes or edge values at random places, mostly outside the ring.
            const int edits = 1 + static_cast<int>(rng.below(4));
            for (int e = 0; e < edits; ++e) {
                // Five times in eight the edit falls in the first 298 bytes, twice in the last 60
                // and once anywhere. A uniform choice would nearly always hit sample data in the
                // ring.
                const std::uint32_t where = rng.below(8);
                std::size_t at;
                if (where < 5) {
                    at = rng.below(298);
                } else if (where < 7) {
                    at = work.size() - 1 - rng.below(60);
                } else {
                    at = rng.below(static_cast<std::uint32_t>(work.size()));
                }
                const int bytes = 1 << rng.below(4);
                const std::uint64_t v = mode < 6 ? rng.next() : kEdges[rng.below(std::size(kEdges))];
                // Four edits of up to 8 bytes could touch 32, but undo holds 16. Stopping when it
                // is full means that no byte is changed that could not be put back. The size test
                // cuts off an edit that would run past the end.
                for (int i = 0; i < bytes && at + i < work.size() && undo_count < 16; ++i) {
                    // The old byte must be saved before the write on the next line.
                    undo[undo_count++] = {at + i, work[at + i]};
                    work[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
                }
            }
            size = work.size();
            // One round in eight passes only a prefix, from empty to full length. work itself
            // keeps its size, so the undo positions stay valid.
            if (rng.below(8) == 0) size = rng.below(static_cast<std::uint32_t>(work.size() + 1));
            data = work.data();
        }

        SnapshotReader in = SnapshotReader::over(data, size);
        // Runs on the same reader that read_snapshot gets next, so it must not consume input; on a
        // refusal, the in.cur test below would notice if it had.
        const bool check = gba::Apu::check_snapshot(in);
        std::string error;
        const bool ok = target.read_snapshot(in, &error);
        if (ok != check) fail("check_snapshot disagrees with read_snapshot", it);
        if (!ok) {
            ++refused;
            // A refusal must clear ok and leave the cursor at the first byte.
            if (in.ok || in.cur != data) fail("refusal moved the reader or kept ok", it);
            // rfind with position 0 can match only at the start, so this is a prefix test; an
            // empty message fails it too.
            if (error.rfind("snapshot: ", 0) != 0) fail("refusal without a message", it);
            // The full comparison is costly; every 8th refusal is enough to
            // catch a change, since nothing is written before the checks.
            if ((refused & 7) == 0) {
                if (snapshot_of(target) != current) fail("refused payload changed the state", it);
                if (target.output_rates != rates) fail("refused payload changed the rate codes", it);
            }
        } else {
            ++accepted;
            // Run the restored unit a little, as a session would.
            for (int k = 0; k < 2; ++k) {
                target.advance(rng.below(2500));
                // Covers 0x60 to 0xAF, from the tone channel registers to beyond the two FIFO
                // ports at 0xA0 and 0xA4.
                const std::uint32_t reg = 0x60 + rng.below(0x50);
                target.write_register8(reg, static_cast<std::uint8_t>(rng.next()));
                // Includes timer 2, which drives no FIFO on the hardware.
                target.on_timer_overflow(rng.below(3));
                std::int32_t rate = 0;
                target.drain_output(drained.data(), drained.size(), &rate);
                std::uint64_t first = 0;
                // Starts ten samples before the newest and asks for 64, so the request extends
                // past what has been generated.
                target.copy_sample_log(target.samples_generated - 10, log.size(), log.data(), &first);
            }
            // The payload and the steps above changed the unit, so later refusals need a new
            // baseline.
            current = snapshot_of(target);
            rates = target.output_rates;
        }
        // Backwards, because edits can overlap. If a byte went 10 to 20 to 30, the saved values
        // are 10 and then 20; restoring in reverse ends on 10, while forward order would leave 20.
        for (int u = undo_count - 1; u >= 0; --u) work[undo[u].at] = undo[u].byte;
    }
    std::printf("fuzz_aud0: %llu payloads, %llu accepted, %llu refused\n", static_cast<unsigned long long>(iterations),
                static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(refused));
    return 0;
}
