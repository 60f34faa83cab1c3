// CpuSet, CpuFastSet, the checksum, the affine set-ups, SoundBias and
// MidiKey2Freq.
#include <cmath>

#include "hle_detail.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/hle/bios_hle.h"
#include "runtime/memory/memory.h"

namespace runtime_hle {
namespace {

constexpr std::uint32_t kUnitCountMask = 0x1FFFFF;  // bits 0-20
constexpr std::uint32_t kFillBit = 1u << 24;
constexpr std::uint32_t kWordUnitsBit = 1u << 26;
constexpr std::uint32_t kSoundBiasAddress = 0x04000088;
constexpr float kPi = 3.1415927f;

// value x 256 truncated toward zero; outside the 32-bit range 0x80000000.
std::uint32_t fixed_8(float value) {
    const double v = static_cast<double>(value) * 256.0;
    if (std::isnan(v) || v >= 2147483648.0 || v <= -2147483649.0) return 0x80000000u;
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
}

float s16_at(std::uint32_t address) { return static_cast<float>(static_cast<std::int16_t>(bus_read_u16(address))); }

// Angle in bits 8-15 of the halfword, a full turn being 256 steps.
void sin_cos(std::uint32_t angle, float* s, float* c) {
    const float a = static_cast<float>((angle >> 8) & 0xFF) / 128.0f * kPi;
    *s = std::sin(a);
    *c = std::cos(a);
}

}  // namespace

std::uint32_t swi_cpu_set() {
    const std::uint32_t src = g_cpu.R[0];
    const std::uint32_t dst = g_cpu.R[1];
    const std::uint32_t control = g_cpu.R[2];
    const std::uint32_t n = control & kUnitCountMask;
    const bool words = (control & kWordUnitsBit) != 0;
    const bool fill = (control & kFillBit) != 0;
    const std::uint32_t size = words ? 4 : 2;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t from = fill ? src : src + i * size;
        const std::uint32_t to = dst + i * size;
        if (words) bus_write_u32(to, bus_read_u32(from));
        else bus_write_u16(to, bus_read_u16(from));
    }
    return 2 * n + 10;
}

std::uint32_t swi_cpu_fast_set() {
    std::uint32_t src = g_cpu.R[0];
    std::uint32_t dst = g_cpu.R[1];
    if ((src & 3) != 0 || (dst & 3) != 0) return kHleDecline;
    const std::uint32_t control = g_cpu.R[2];
    const std::uint32_t n = control & kUnitCountMask;
    const bool fill = (control & kFillBit) != 0;
    const std::uint32_t blocks = (n + 7) / 8;
    std::uint32_t buffer[8] = {};
    for (std::uint32_t b = 0; b < blocks; ++b) {
        if (fill) {
            const std::uint32_t v = bus_read_u32(src);
            for (std::uint32_t& slot : buffer) slot = v;
        } else {
            for (std::uint32_t& slot : buffer) {
                slot = bus_read_u32(src);
                src += 4;
            }
        }
        for (const std::uint32_t slot : buffer) {
            bus_write_u32(dst, slot);
            dst += 4;
        }
    }
    if (n > 0) {
        g_cpu.R[0] = src;
        g_cpu.R[1] = dst;
        g_cpu.R[3] = buffer[1];
    }
    return 16 * blocks + 10;
}

std::uint32_t swi_bios_checksum() {
    g_cpu.R[0] = kBiosChecksumValue;
    g_cpu.R[1] = 1;
    g_cpu.R[3] = 0x4000;
    return kHleFlatCycles;
}

std::uint32_t swi_bg_affine_set() {
    std::uint32_t src = g_cpu.R[0];
    std::uint32_t dst = g_cpu.R[1];
    const auto n = static_cast<std::int32_t>(g_cpu.R[2]);
    if (n <= 0) return 10;
    for (std::int32_t i = 0; i < n; ++i, src += 20, dst += 16) {
        const float cx = static_cast<float>(static_cast<std::int32_t>(bus_read_u32(src))) / 256.0f;
        const float cy = static_cast<float>(static_cast<std::int32_t>(bus_read_u32(src + 4))) / 256.0f;
        const float dx = s16_at(src + 8);
        const float dy = s16_at(src + 10);
        const float sx = s16_at(src + 12) / 256.0f;
        const float sy = s16_at(src + 14) / 256.0f;
        float s = 0, c = 0;
        sin_cos(bus_read_u16(src + 16), &s, &c);
        const float pa = c * sx;
        const float pb = -sx * s;
        const float pc = s * sy;
        const float pd = sy * c;
        const float x0 = cx - (dy * pb + dx * pa);
        const float y0 = cy - (dx * pc + dy * pd);
        bus_write_u16(dst, fixed_8(pa) & 0xFFFF);
        bus_write_u16(dst + 2, fixed_8(pb) & 0xFFFF);
        bus_write_u16(dst + 4, fixed_8(pc) & 0xFFFF);
        bus_write_u16(dst + 6, fixed_8(pd) & 0xFFFF);
        bus_write_u32(dst + 8, fixed_8(x0));
        bus_write_u32(dst + 12, fixed_8(y0));
    }
    return 60 * static_cast<std::uint32_t>(n) + 10;
}

std::uint32_t swi_obj_affine_set() {
    std::uint32_t src = g_cpu.R[0];
    std::uint32_t dst = g_cpu.R[1];
    const auto n = static_cast<std::int32_t>(g_cpu.R[2]);
    const std::uint32_t stride = g_cpu.R[3];
    if (n <= 0) return 10;
    for (std::int32_t i = 0; i < n; ++i, src += 8, dst += 4 * stride) {
        const float sx = s16_at(src) / 256.0f;
        const float sy = s16_at(src + 2) / 256.0f;
        float s = 0, c = 0;
        sin_cos(bus_read_u16(src + 4), &s, &c);
        bus_write_u16(dst, fixed_8(sx * c) & 0xFFFF);
        bus_write_u16(dst + stride, fixed_8(-sx * s) & 0xFFFF);
        bus_write_u16(dst + 2 * stride, fixed_8(s * sy) & 0xFFFF);
        bus_write_u16(dst + 3 * stride, fixed_8(sy * c) & 0xFFFF);
    }
    return 40 * static_cast<std::uint32_t>(n) + 10;
}

std::uint32_t swi_sound_bias() {
    bus_write_u16(kSoundBiasAddress, g_cpu.R[0] != 0 ? 0x0200u : 0u);
    return kHleFlatCycles;
}

std::uint32_t swi_midi_key_to_freq() {
    const float freq = static_cast<float>(bus_read_u32(g_cpu.R[0] + 4));
    const float key = static_cast<float>(g_cpu.R[1]);
    const float fine = static_cast<float>(g_cpu.R[2]);
    const float octaves = (180.0f - key - fine / 256.0f) / 12.0f;
    const float value = freq / std::pow(2.0f, octaves);
    // Floats this large have no bits below 2^32; NaN stores 0 as well.
    std::uint32_t low = 0;
    if (std::isfinite(value) && std::fabs(value) < 9.2e18f)
        low = static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
    g_cpu.R[0] = low;
    return kHleFlatCycles;
}

}  // namespace runtime_hle
