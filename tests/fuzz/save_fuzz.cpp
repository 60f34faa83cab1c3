// "SAV0" payloads and the clock block under AddressSanitizer: random and
// mutated payloads. A refused payload must leave the chips as they were;
// an accepted one must round-trip, and the protocols driven afterwards must
// keep the state one that the reader accepts again.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gba/gpio/rtc.h"
#include "gba/save/save_chips.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
std::mt19937_64 rng(0x5A5E5A5Eu);

std::uint64_t pick(std::uint64_t n) { return fuzz::below(rng, n); }

[[noreturn]] void fail(const char* what, std::uint64_t iteration) { fuzz::fail("save fuzz", what, iteration); }

Bytes snapshot_of(const gba::SaveChips& s) {
    Bytes out;
    s.write_snapshot(out);
    return out;
}

Bytes snapshot_of(const gba::GbaRtc& r) {
    Bytes out;
    r.write_snapshot(out);
    return out;
}

// Values worth planting in a field: boundaries of every size and count.
const std::uint64_t kInteresting[] = {0,
                                      1,
                                      2,
                                      6,
                                      7,
                                      8,
                                      9,
                                      14,
                                      17,
                                      63,
                                      64,
                                      67,
                                      68,
                                      80,
                                      81,
                                      255,
                                      511,
                                      512,
                                      513,
                                      1023,
                                      1024,
                                      8191,
                                      8192,
                                      32768,
                                      65535,
                                      65536,
                                      131072,
                                      0x7FFFFFFF,
                                      0xFFFFFFFF,
                                      0xFFFFFFFFFFFFFFFFull,
                                      0x8000000000000000ull};

void mutate(Bytes& p) {
    const int steps = 1 + static_cast<int>(pick(4));
    for (int i = 0; i < steps; ++i) {
        switch (pick(6)) {
            case 0:
                if (!p.empty()) p[pick(p.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
                break;
            case 1:
                if (!p.empty()) p[pick(p.size())] = static_cast<std::uint8_t>(rng());
                break;
            case 2: {  // plant an interesting little-endian value
                if (p.empty()) break;
                const std::uint64_t v = kInteresting[pick(std::size(kInteresting))];
                const std::size_t at = pick(p.size());
                fuzz::plant_le(p, at, v, 1 << pick(4));
                break;
            }
            case 3: p.resize(pick(p.size() + 1)); break;
            case 4: {
                const std::size_t extra = pick(16);
                for (std::size_t b = 0; b < extra; ++b) p.push_back(static_cast<std::uint8_t>(rng()));
                break;
            }
            default:  // the early fields decide the layout: hit them more often
                if (p.size() > 24) p[pick(24)] = static_cast<std::uint8_t>(kInteresting[pick(std::size(kInteresting))]);
                break;
        }
    }
}

Bytes random_bytes(std::size_t max) {
    Bytes p(pick(max + 1));
    fuzz::fill_bytes(p, rng);
    return p;
}

void drive_chips(gba::SaveChips& s, int ops) {
    static const std::uint32_t kFlashOffsets[] = {0x5555, 0x2AAA, 0x0000, 0x0001, 0xF000, 0xFFFF, 0x1234};
    static const std::uint8_t kFlashValues[] = {0xAA, 0x55, 0x80, 0x90, 0xA0, 0xB0, 0x10, 0x30, 0xF0, 0x01, 0x03};
    for (int i = 0; i < ops; ++i) {
        switch (pick(8)) {
            case 0:
                s.flash_write8(
                    kFlashOffsets[pick(std::size(kFlashOffsets))] | static_cast<std::uint32_t>(pick(4) << 16),
                    kFlashValues[pick(std::size(kFlashValues))]);
                break;
            case 1: (void)s.flash_read8(static_cast<std::uint32_t>(rng())); break;
            case 2:
            case 3: s.eeprom_write_bit(static_cast<std::uint32_t>(rng())); break;
            case 4: (void)s.eeprom_read_bit(); break;
            case 5:
                (void)s.eeprom_learn_size(static_cast<std::uint32_t>(kInteresting[pick(std::size(kInteresting))]));
                break;
            case 6: s.sram_write8(static_cast<std::uint32_t>(rng()), static_cast<std::uint8_t>(rng())); break;
            default: (void)s.sram_read8(static_cast<std::uint32_t>(rng())); break;
        }
    }
}

std::vector<Bytes> sav0_seeds() {
    std::vector<Bytes> seeds;
    gba::SaveChips none;
    seeds.push_back(snapshot_of(none));
    for (std::size_t size : {512u, 8192u}) {
        gba::SaveChips s;
        s.enable_eeprom(size);
        drive_chips(s, 300);
        seeds.push_back(snapshot_of(s));
    }
    for (std::size_t size : {65536u, 131072u}) {
        gba::SaveChips s;
        s.enable_flash(size);
        drive_chips(s, 300);
        seeds.push_back(snapshot_of(s));
    }
    for (std::size_t size : {32768u, 65536u}) {
        gba::SaveChips s;
        s.enable_sram(size);
        drive_chips(s, 300);
        seeds.push_back(snapshot_of(s));
    }
    return seeds;
}

bool fuzz_sav0(std::uint64_t iteration, const std::vector<Bytes>& seeds, gba::SaveChips& target) {
    Bytes payload;
    if (pick(8) == 0) {
        payload = random_bytes(64);
    } else {
        // Flash payloads are large; use them less often so the loop stays quick.
        std::size_t which = pick(seeds.size());
        if (seeds[which].size() > 20000 && pick(8) != 0) which = pick(3);
        payload = seeds[which];
        mutate(payload);
    }
    const Bytes before = snapshot_of(target);
    const std::uint64_t writes_before = target.write_count;
    SnapshotReader in = SnapshotReader::over(payload.data(), payload.size());
    const bool checked = gba::SaveChips::check_snapshot(in);
    std::string error;
    const bool accepted = target.read_snapshot(in, &error);
    if (checked != accepted) fail("check and read disagree", iteration);
    if (!accepted) {
        if (error.empty() || in.ok) fail("refusal without message or with ok set", iteration);
        if (snapshot_of(target) != before || target.write_count != writes_before)
            fail("refused SAV0 payload changed the chips", iteration);
        return false;
    }
    if (iteration % 8 == 0) {  // the round trip is costly under the sanitizer
        const Bytes again = snapshot_of(target);
        gba::SaveChips copy;
        SnapshotReader in2 = SnapshotReader::over(again.data(), again.size());
        if (!copy.read_snapshot(in2) || snapshot_of(copy) != again) fail("SAV0 round trip differs", iteration);
    }
    drive_chips(target, 40);
    const Bytes after = snapshot_of(target);
    if (!gba::SaveChips::check_snapshot(SnapshotReader::over(after.data(), after.size())))
        fail("protocol left SAV0 state the reader refuses", iteration);
    (void)target.export_image();
    return true;
}

gba::RtcHostClock fixed_clock() {
    return gba::RtcHostClock{[] { return gba::GbaRtc::seconds_to_civil(1773491445); },
                             [] { return std::int64_t{100}; }};
}

void drive_clock(gba::GbaRtc& r, int ops) {
    for (int i = 0; i < ops; ++i) {
        r.write_pins(static_cast<std::uint8_t>(rng() & 0xF));
        (void)r.read_pin(static_cast<int>(pick(4)));
    }
}

bool fuzz_clock(std::uint64_t iteration, const std::vector<Bytes>& seeds, gba::GbaRtc& target) {
    Bytes block;
    if (pick(4) == 0) {
        block = random_bytes(50);
    } else {
        block = seeds[pick(seeds.size())];
        mutate(block);
    }
    const Bytes before = snapshot_of(target);
    SnapshotReader in = SnapshotReader::over(block.data(), block.size());
    const bool checked = gba::GbaRtc::check_snapshot(in);
    std::string error;
    const bool accepted = target.read_snapshot(in, &error);
    if (checked != accepted) fail("clock check and read disagree", iteration);
    if (!accepted) {
        if (error.empty() || in.ok) fail("clock refusal without message or with ok set", iteration);
        if (snapshot_of(target) != before) fail("refused clock block changed the clock", iteration);
        return false;
    }
    const Bytes again = snapshot_of(target);
    if (!gba::GbaRtc::check_snapshot(SnapshotReader::over(again.data(), again.size())))
        fail("accepted clock state does not read back", iteration);
    drive_clock(target, 60);
    const Bytes after = snapshot_of(target);
    if (!gba::GbaRtc::check_snapshot(SnapshotReader::over(after.data(), after.size())))
        fail("protocol left clock state the reader refuses", iteration);
    (void)target.guest_civil_time();
    return true;
}

std::vector<Bytes> clock_seeds() {
    std::vector<Bytes> seeds;
    for (int i = 0; i < 16; ++i) {
        gba::GbaRtc r;
        r.host_clock = fixed_clock();
        r.enabled_ = 1;
        r.start_clock();
        drive_clock(r, 40 + 20 * i);
        seeds.push_back(snapshot_of(r));
    }
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t iterations = fuzz::iterations(argc, argv, 1000000);
    const std::vector<Bytes> sav0 = sav0_seeds();
    const std::vector<Bytes> clock = clock_seeds();
    gba::SaveChips chips;
    gba::GbaRtc rtc;
    rtc.host_clock = fixed_clock();
    std::uint64_t accepted_sav0 = 0, accepted_clock = 0;
    for (std::uint64_t i = 0; i < iterations; ++i) {
        if (i % 2 == 0) {
            accepted_sav0 += fuzz_sav0(i, sav0, chips);
        } else {
            accepted_clock += fuzz_clock(i, clock, rtc);
        }
        if (i % 97 == 0) {  // start from a fresh set of chips now and then
            chips = gba::SaveChips{};
            // Flash targets are large to compare, so they come up less often.
            static const gba::SaveType kTypes[] = {
                gba::SaveType::Unknown, gba::SaveType::Sram, gba::SaveType::Eeprom,   gba::SaveType::Eeprom,
                gba::SaveType::Unknown, gba::SaveType::Sram, gba::SaveType::Flash64K, gba::SaveType::Flash128K};
            const gba::SaveType type = kTypes[pick(std::size(kTypes))];
            if (type == gba::SaveType::Sram || pick(4) == 0 ||
                (type != gba::SaveType::Flash64K && type != gba::SaveType::Flash128K))
                chips.enable_for(type);
            else chips.enable_for(gba::SaveType::Eeprom);
        }
    }
    std::printf("save fuzz: %llu payloads, ok (accepted: %llu SAV0, %llu clock)\n",
                static_cast<unsigned long long>(iterations), static_cast<unsigned long long>(accepted_sav0),
                static_cast<unsigned long long>(accepted_clock));
    return 0;
}
