/*
 * Describes the driver's sound state as one JSON object, reading guest memory directly and taking
 * only layout constants from the mixer, so the result doesn't depend on the shadow being armed.
 * The SoundInfo pointer is checked first, and a bad one yields a short object with a reason.
 * Otherwise the header fields, one record per channel and a closing corruption flag are appended
 * in that order, the flag last because it sums up the channels.
 */
#include "gba/apu/mp2k_state_json.h"

#include <cstdarg>
#include <cstdio>

#include "gba/apu/mp2k_mixer.h"
#include "gba/bus/gba_bus.h"

namespace gba {
namespace {

// Every value written is a number, a boolean or a fixed text of hex digits,
// so nothing needs escaping. Chunks stay below the 256-byte buffer (the
// longest channel record is 248 bytes); one that did not would be formatted
// again at full length rather than cut mid-token.
[[gnu::format(printf, 2, 3)]] void append(std::string& out, const char* format, ...) {
    char chunk[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the longer second pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(chunk, sizeof chunk, format, args);
    va_end(args);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof chunk) {
        out.append(chunk, static_cast<std::size_t>(n));
    } else if (n > 0) {
        const std::size_t at = out.size();
        // The extra byte holds the terminator that vsnprintf writes; the next resize removes it.
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

const char* boolean(bool v) { return v ? "true" : "false"; }

bool wave_region(std::uint64_t a) {
    // Work RAM, or cartridge ROM with its mirrors. The 64-bit parameter keeps address plus count
    // from wrapping: 0x08000000 + 0xFA000000 would become 0x02000000 in 32 bits and pass.
    return (a >= 0x02000000 && a <= 0x03FFFFFF) || (a >= 0x08000000 && a <= 0x0DFFFFFF);
}

// Returns whether the channel is corrupt.
bool append_channel(const GbaBus& bus, std::string& out, std::uint32_t info, std::uint32_t k) {
    const std::uint32_t rec = info + mp2k::kChannelsOffset + mp2k::kChannelStride * k;
    const std::uint32_t status = bus.peek8(rec);
    const std::uint32_t type = bus.peek8(rec + 1);
    const std::uint32_t count = bus.peek32(rec + 24);
    const std::uint32_t wav = bus.peek32(rec + 36);
    const bool active = (status & mp2k::kStatusActive) != 0;
    const bool region_ok = wave_region(wav);
    std::uint32_t size = 0, loop = 0;
    bool looped = false, header_ok = false;
    // The header is read only from a plausible address; otherwise size and loop are reported as 0.
    if (region_ok) {
        looped = bus.peek16(wav + 2) >= 0x4000;
        loop = bus.peek32(wav + 8);
        size = bus.peek32(wav + 12);
        // A loop start equal to the size is still accepted.
        header_ok = size >= 1 && size <= mp2k::kMaxWaveSize && size >= loop;
    }
    // Idle and tone channels are exempt, since their wave fields need not describe a playable
    // sample.
    const bool corrupt =
        active && !(type & mp2k::kTypeTone) && (!region_ok || !header_ok || !wave_region(std::uint64_t{wav} + count));
    append(out,
           "%s{\"ch\":%d,\"active\":%s,\"status\":%u,\"type\":%u,\"vol_r\":%u,\"vol_l\":%u,\"env\":%u,\"count\":%u,"
           "\"freq\":%u,\"wav\":%u,\"wav_region_ok\":%s,\"wav_hdr_ok\":%s,\"wav_size\":%u,\"wav_loop\":%u,"
           "\"loop\":%s,\"corrupt\":%s}",
           k == 0 ? "" : ",", static_cast<int>(k), boolean(active), status, type, bus.peek8(rec + 2),
           bus.peek8(rec + 3), bus.peek8(rec + 9), count, bus.peek32(rec + 32), wav, boolean(region_ok),
           boolean(header_ok), size, loop, boolean(looped), boolean(corrupt));
    return corrupt;
}

}  // namespace

void mp2k_state_json(const GbaBus& bus, std::string& out) {
    const std::uint32_t info = bus.peek32(mp2k::kSoundInfoPointer);
    if (!mp2k_in_work_ram(info)) {
        append(out, "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x%08x out of RAM\",\"sound_info\":%u}",
               info, info);
        return;
    }
    const std::uint32_t ident = bus.peek32(info);
    std::uint32_t max_channels = bus.peek8(info + 6);
    // The reported count is held to 1..12, but the loop below still writes all twelve records.
    if (max_channels == 0) max_channels = 1;
    if (max_channels > mp2k::kChannelCount) max_channels = mp2k::kChannelCount;
    append(out,
           "{\"ok\":true,\"sound_info\":%u,\"ident\":%u,\"live\":%s,\"master_vol\":%u,\"reverb\":%u,\"max_chans\":%u,"
           "\"pcm_freq\":%u,\"spv\":%u,\"channels\":[",
           info, ident, boolean(ident == mp2k::kIdentLive), bus.peek8(info + 7) & 0x0Fu, bus.peek8(info + 5) & 0x7Fu,
           max_channels, bus.peek32(info + 20), bus.peek32(info + 16));
    bool any_corrupt = false;
    // The |= evaluates append_channel every time; a short-circuiting || would drop the records
    // after the first corrupt one.
    for (std::uint32_t k = 0; k < mp2k::kChannelCount; ++k) any_corrupt |= append_channel(bus, out, info, k);
    append(out, "],\"any_corrupt\":%s}", boolean(any_corrupt));
}

}  // namespace gba
