// Feeds random and mutated "BUS0" payloads to the bus reader: no crash or
// out-of-bounds access, a refused payload changes nothing, and the bus stays
// safe to use (cartridge reads through fuzzed mapper pages, code views).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gba/bus/gba_bus.h"

namespace {

constexpr std::size_t kFixed = gba::GbaBus::kSnapshotFixedSize;
// 151 bytes follow the fixed part. The 42 is the clock block that the loop below sometimes zeroes.
constexpr std::size_t kFull = kFixed + 42 + 97 + 12;

// Gives the clock a constant time. With the real one, state taken before and after a refusal could
// differ merely because time had passed.
void freeze(gba::GbaRtc& rtc) {
    rtc.host_clock.local_time = [] { return gba::RtcCivilTime{}; };
    rtc.host_clock.steady_seconds = [] { return std::int64_t{0}; };
}

// Everything but the memories, which a full comparison covers every few
// refusals.
SnapshotBytes small_state(const gba::GbaBus& bus) {
    // Cheap enough to take before every payload and again after each refusal, unlike a full
    // snapshot with all the memories.
    SnapshotBytes out;
    append_u32_le(out, bus.last_bios_word);
    append_u8(out, bus.bios_readable);
    append_u64_le(out, bus.unmapped_count);
    bus.rtc.write_snapshot(out);
    bus.mapper.write_snapshot(out);
    append_u32_le(out, bus.memory_control);
    append_bytes(out, bus.waits, sizeof(RuntimeWaits));
    return out;
}

[[noreturn]] void fail(const char* what, std::uint64_t iteration) { fuzz::fail("fuzz_bus", what, iteration); }

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t iterations = fuzz::iterations(argc, argv, 1000000);
    std::mt19937_64 rng(0xB0550001);
    auto below = [&rng](std::uint64_t n) { return fuzz::below(rng, n); };

    // 0x2000400 bytes is 1 KiB more than 32 MiB, the size of the GBA's cartridge window, so the
    // image cannot be seen whole without paging.
    std::vector<std::uint8_t> image(0x2000400, 0);
    image[0xAC] = 'M';
    for (std::size_t i = 0; i < 0x4000; ++i) image[i] = static_cast<std::uint8_t>(i * 13);

    // Each bus borrows the image through a raw pointer, so image must not be resized and must
    // outlive them all. The bus goes on the heap because it holds its memories as members.
    auto make_bus = [&image]() {
        auto bus = std::make_unique<gba::GbaBus>();
        bus->rom = image.data();
        bus->rom_size = image.size();
        bus->mapper.reset(image.data(), image.size());
        freeze(bus->rtc);
        return bus;
    };
    auto source = make_bus();
    // Gives the real payload memory contents unlike those of a fresh bus, so that a refused
    // payload which had still copied its memories would show up in the full comparison.
    for (std::size_t i = 0; i < sizeof source->ewram; ++i) source->ewram[i] = static_cast<std::uint8_t>(rng());
    source->write32(0x08800104, 0x10000);
    source->write16(0x0880010C, 8);
    source->write16(0x08800100, 1);
    SnapshotBytes valid;
    source->write_snapshot(valid);
    // The cut and mutation offsets below are computed from kFixed and kFull; if the layout grew
    // without them, they would hit the wrong fields.
    if (valid.size() != kFull) fail("unexpected payload size", 0);

    auto bus = make_bus();
    SnapshotBytes before, after, input;
    before.reserve(kFull);
    after.reserve(kFull);
    // True while before still matches the bus. Refusals change nothing, so one full snapshot
    // serves until the next accepted payload.
    bool before_valid = false;
    std::uint64_t refused = 0, accepted = 0;

    for (std::uint64_t it = 0; it < iterations; ++it) {
        input.clear();
        const unsigned kind = static_cast<unsigned>(below(16));
        if (kind == 0) {
            // A real payload, cut near or mutated in its small fields.
            input = valid;
            // Changes land in the last 16 fixed bytes or the 151 after them, never in the
            // memories, where almost any value would do.
            const std::size_t tail_start = kFixed - 16;
            const unsigned flips = 1 + static_cast<unsigned>(below(8));
            for (unsigned f = 0; f < flips; ++f)
                input[tail_start + below(kFull - tail_start)] = static_cast<std::uint8_t>(rng());
            // One time in four the payload is cut short, one in four it gets a surplus byte, and
            // otherwise it keeps its exact length.
            const unsigned cut = static_cast<unsigned>(below(4));
            if (cut == 0) input.resize(tail_start + below(kFull - tail_start));
            else if (cut == 1) input.push_back(static_cast<std::uint8_t>(rng()));
        } else {
            // Shorter than every memory: every field after them is parsed
            // from these bytes, memories zero-filled.
            const std::size_t n = below(kind < 8 ? 200 : 0x400);
            for (std::size_t i = 0; i < n; ++i) input.push_back(static_cast<std::uint8_t>(rng()));
            // The clock block starts at 13, after a 4-byte word, a 1-byte flag and an 8-byte
            // count, the order small_state uses. The min keeps the memset inside short inputs:
            // with n = 30 only 17 bytes are cleared.
            if (kind == 1 && n > 13 + 8) {
                // Often a clock block the protocol can reach: idle, register 0.
                std::memset(input.data() + 13, 0, std::min<std::size_t>(n - 13, 42));
            }
        }

        // Decided before the read, because the snapshot to compare with has to exist before the
        // payload can do damage. Since refused starts at 0, the first round is a full check.
        const bool full_check = (refused % 64) == 0;
        if (!before_valid && full_check) {
            before.clear();
            bus->write_snapshot(before);
            before_valid = true;
        }
        const SnapshotBytes small_before = small_state(*bus);
        auto in = SnapshotReader::over(input.data(), input.size());
        std::string error;
        if (bus->read_snapshot(in, &error)) {
            ++accepted;
            // The bus now holds new contents, so the saved snapshot is stale.
            before_valid = false;
        } else {
            ++refused;
            if (in.ok || error.empty()) fail("refusal without ok cleared or message", it);
            if (small_state(*bus) != small_before) fail("refused payload changed the bus state", it);
            if (full_check) {
                after.clear();
                bus->write_snapshot(after);
                if (after != before) fail("refused payload changed the memories", it);
            }
        }

        // Use the restored bus: cartridge window through the pages, views.
        for (int k = 0; k < 4; ++k) {
            // An offset in the first 8 KiB, tried through the cartridge window's three mirrors at
            // 0x08000000, 0x0A000000 and 0x0C000000. The masks below align it to the access width.
            const std::uint32_t off = static_cast<std::uint32_t>(below(0x2000));
            (void)bus->read32(0x08000000 + (off & ~3u));
            (void)bus->read16(0x0A000000 + (off & ~1u));
            (void)bus->peek8(0x0C000000 + off);
            (void)bus->code_pointer(0x08000000 + off, 1 + static_cast<std::uint32_t>(below(80)));
            (void)bus->open_bus_value(0x08000000 + off, k & 1);
        }
        // Index 2 is the region at 0x02000000. Checked after refusals as well, since the wait
        // table must stay in range whichever way the payload went.
        if (bus->waits->n16[2] < 1 || bus->waits->n16[2] > 15) fail("EWRAM wait out of range", it);
    }
    std::printf("fuzz_bus: %llu payloads, %llu accepted, %llu refused\n", static_cast<unsigned long long>(iterations),
                static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(refused));
    return 0;
}
