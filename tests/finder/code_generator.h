#pragma once
// A generator of valid mixed ARM/Thumb guest code: functions that push LR,
// compute, branch forward inside themselves, call each other (BL in either
// set, and ARM to Thumb through BX with the return address in LR) and
// return by popping the PC. Shared by the finder tests and its benchmark.
#include <cstdint>
#include <vector>

namespace finder_test {

struct GeneratedFunction {
    std::uint32_t entry = 0;
    std::uint8_t thumb = 0;
    std::uint32_t end = 0;
};

struct GeneratedImage {
    std::uint32_t base = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<GeneratedFunction> functions;
};

class CodeGenerator {
public:
    explicit CodeGenerator(std::uint64_t seed) : s_(seed ? seed : 1) {}

    GeneratedImage generate(std::uint32_t base, std::uint32_t size) {
        GeneratedImage img;
        img.base = base;
        img.bytes.assign(size, 0);
        // Layout first, so calls can name any function.
        std::uint32_t at = base;
        std::vector<std::uint32_t> lengths;
        while (true) {
            const bool thumb = below(10) < 7;
            const std::uint32_t n = 8 + below(40);
            if (!thumb) at = (at + 3) & ~3u;
            const std::uint32_t bytes = n * (thumb ? 2 : 4);
            if (at + bytes + 8 > base + size) break;
            img.functions.push_back({at, static_cast<std::uint8_t>(thumb), at + bytes});
            lengths.push_back(n);
            at += bytes;
        }
        for (const GeneratedFunction& f : img.functions) (f.thumb ? thumb_ : arm_).push_back(f.entry);
        for (const GeneratedFunction& f : img.functions) {
            if (f.thumb) emit_thumb(img, f);
            else emit_arm(img, f);
        }
        return img;
    }

private:
    std::uint64_t s_;
    std::vector<std::uint32_t> thumb_, arm_;

    std::uint64_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 7;
        s_ ^= s_ << 17;
        return s_;
    }
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

    static void put16(GeneratedImage& img, std::uint32_t a, std::uint16_t v) {
        img.bytes[a - img.base] = static_cast<std::uint8_t>(v);
        img.bytes[a - img.base + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    static void put32(GeneratedImage& img, std::uint32_t a, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) img.bytes[a - img.base + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    void emit_thumb(GeneratedImage& img, const GeneratedFunction& f) {
        std::uint32_t a = f.entry;
        const std::uint32_t last = f.end - 2;  // the POP
        put16(img, a, 0xB530);                 // push {r4, r5, lr}
        a += 2;
        while (a < last) {
            const std::uint32_t room = (last - a) / 2;
            // About one call and one compare-and-branch in twelve instructions.
            const std::uint32_t kind = below(24);
            const std::uint32_t rx = below(6), ry = below(6), rz = below(6);
            if (kind < 2 && room >= 2 && !thumb_.empty()) {
                const std::uint32_t to = thumb_[below(static_cast<std::uint32_t>(thumb_.size()))];
                const std::uint32_t off = to - (a + 4);
                put16(img, a, static_cast<std::uint16_t>(0xF000 | ((off >> 12) & 0x7FF)));
                put16(img, a + 2, static_cast<std::uint16_t>(0xF800 | ((off >> 1) & 0x7FF)));
                a += 4;
            } else if (kind < 4 && room >= 3) {
                // cmp rx, #imm; b<cond> forward inside the function
                put16(img, a, static_cast<std::uint16_t>(0x2800 | (rx << 8) | below(16)));
                const std::uint32_t skip = 1 + below(room - 2);
                const std::uint32_t to = a + 4 + 2 * skip;
                const std::uint32_t cond = below(14);
                put16(img, a + 2,
                      static_cast<std::uint16_t>(0xD000 | (cond << 8) | (((to - (a + 2) - 4) >> 1) & 0xFF)));
                a += 4;
            } else if (kind < 10) {
                put16(img, a, static_cast<std::uint16_t>(0x1800 | (rz << 6) | (ry << 3) | rx));  // adds
                a += 2;
            } else if (kind < 16) {
                put16(img, a, static_cast<std::uint16_t>(0x2000 | (rx << 8) | below(256)));  // movs
                a += 2;
            } else if (kind < 20) {
                put16(img, a, static_cast<std::uint16_t>(0x0000 | (below(31) << 6) | (ry << 3) | rx));  // lsls
                a += 2;
            } else {
                put16(img, a, static_cast<std::uint16_t>(0x6800 | (below(8) << 6) | (ry << 3) | rx));  // ldr [ry, #]
                a += 2;
            }
        }
        put16(img, last, 0xBD30);  // pop {r4, r5, pc}
    }

    void emit_arm(GeneratedImage& img, const GeneratedFunction& f) {
        std::uint32_t a = f.entry;
        const std::uint32_t last = f.end - 4;
        put32(img, a, 0xE92D4030);  // stmdb sp!, {r4, r5, lr}
        a += 4;
        while (a < last) {
            const std::uint32_t room = (last - a) / 4;
            const std::uint32_t kind = below(24);
            const std::uint32_t rx = below(6), ry = below(6), rz = below(6);
            if (kind < 2 && !arm_.empty()) {
                const std::uint32_t to = arm_[below(static_cast<std::uint32_t>(arm_.size()))];
                put32(img, a, 0xEB000000u | (((to - a - 8) >> 2) & 0xFFFFFF));
                a += 4;
            } else if (kind < 4 && room >= 3) {
                put32(img, a, 0xE3500000u | (rx << 16) | below(256));  // cmp rx, #imm
                const std::uint32_t skip = 1 + below(room - 2);
                const std::uint32_t to = a + 8 + 4 * skip;
                put32(img, a + 4, 0x1A000000u | (((to - (a + 4) - 8) >> 2) & 0xFFFFFF));  // bne
                a += 8;
            } else if (kind < 5 && room >= 5 && !thumb_.empty()) {
                // ldr r3, [pc, #0]; b over; .word thumb|1; mov lr, pc; bx r3
                const std::uint32_t to = thumb_[below(static_cast<std::uint32_t>(thumb_.size()))] | 1u;
                put32(img, a, 0xE59F3000u);
                put32(img, a + 4, 0xEA000000u);  // b a + 12
                put32(img, a + 8, to);
                put32(img, a + 12, 0xE1A0E00Fu);  // mov lr, pc
                put32(img, a + 16, 0xE12FFF13u);  // bx r3
                a += 20;
            } else if (kind < 12) {
                put32(img, a, 0xE0800000u | (ry << 16) | (rx << 12) | rz);  // add
                a += 4;
            } else if (kind < 18) {
                put32(img, a, 0xE3A00000u | (rx << 12) | below(256));  // mov
                a += 4;
            } else {
                put32(img, a, 0xE5900004u | (ry << 16) | (rx << 12));  // ldr rx, [ry, #4]
                a += 4;
            }
        }
        put32(img, last, 0xE8BD8030);  // ldmia sp!, {r4, r5, pc}
    }
};

}  // namespace finder_test
