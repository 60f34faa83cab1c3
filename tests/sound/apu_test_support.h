#pragma once
// Shared pieces of the sound-unit tests: run the unit for a number of
// samples and collect what it published, and measure the collected signal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gba/apu/apu.h"

namespace soundtest {

// Runs whole steps until `count` more samples were published; returns their
// log records (the mixed sample and each channel's pre-mix value).
inline std::vector<gba::SampleLogRecord> render(gba::Apu& apu, std::size_t count) {
    std::vector<gba::SampleLogRecord> out;
    out.reserve(count);
    std::vector<gba::SampleLogRecord> chunk(4096);
    std::uint64_t next = apu.samples_generated;
    const std::uint64_t end = next + count;
    while (next < end) {
        // Never let the log wrap past what is still to be collected.
        while (apu.samples_generated < end && apu.samples_generated - next < 4096) apu.advance(apu.cycles_until_step());
        std::uint64_t first = 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - next));
        const std::size_t n = apu.copy_sample_log(next, want, chunk.data(), &first);
        if (n == 0 || first != next) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
        next += n;
    }
    return out;
}

// One channel's value of each record.
using Field = std::int16_t gba::SampleLogRecord::*;
inline std::vector<int> values(const std::vector<gba::SampleLogRecord>& log, Field f) {
    std::vector<int> v;
    v.reserve(log.size());
    for (const auto& r : log) v.push_back(r.*f);
    return v;
}

// Rising sign changes (negative to positive); zeros keep the last sign.
inline std::size_t rising_edges(const std::vector<int>& v) {
    std::size_t n = 0;
    int last = 0;
    for (int x : v) {
        if (x == 0) continue;
        if (last < 0 && x > 0) ++n;
        last = x;
    }
    return n;
}

// Any change of value.
inline std::size_t changes(const std::vector<int>& v) {
    std::size_t n = 0;
    for (std::size_t i = 1; i < v.size(); ++i) n += v[i] != v[i - 1];
    return n;
}

inline std::size_t positives(const std::vector<int>& v) {
    std::size_t n = 0;
    for (int x : v) n += x > 0;
    return n;
}

// Master on, every tone/noise channel routed, both master volumes 7, the
// tone/noise mix at full ratio. The power-on step (due at once) is published
// first, so that what follows starts on a step boundary.
inline void enable_all_routing(gba::Apu& apu) {
    apu.advance(0);
    apu.write_register8(0x84, 0x80);
    apu.write_register16(0x80, 0xFF77);
    apu.write_register8(0x82, 0x02);
}

// Output rates selected by SOUNDBIAS bits 14-15.
inline void set_rate_code(gba::Apu& apu, unsigned code) {
    apu.write_register16(0x88, static_cast<std::uint16_t>(0x0200 | (code << 14)));
}

}  // namespace soundtest
