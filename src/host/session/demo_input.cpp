/*
 * Computes the pressed keys from the absolute frame number alone, so the same timeline, strategy
 * and frame give the same keys on each run. demo_pressed_keys picks the phase: the walk starts at
 * once, the campaign timelines tap through the menus up to frame 9000, and one of them hands over
 * to a boss strategy at 14500. DemoInputDriver holds the chosen timeline and strategy and writes
 * the inverted word when the frame number changes.
 */
#include "host/session/demo_input.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "gba/io/io_block.h"
#include "host/config/environment_options.h"

namespace corvantel {
namespace {

constexpr std::uint16_t kA = 0x001, kB = 0x002, kStart = 0x008, kRight = 0x010, kLeft = 0x020, kUp = 0x040,
                        kDown = 0x080, kR = 0x100, kL = 0x200;
constexpr std::uint16_t kWalk[4] = {kRight, kDown, kLeft, kUp};
constexpr std::uint16_t kMenu[12] = {kStart, kA, kA, kDown, kA, kRight, kB, kA, kLeft, kA, kUp, kB};
constexpr std::uint64_t kMenuPhaseEnd = 9000;
constexpr std::uint64_t kBossStart = 14500;

struct NamedTimeline {
    const char* name;
    DemoTimeline timeline;
};
constexpr NamedTimeline kTimelines[] = {
    {"walk", DemoTimeline::walk},
    {"campaign", DemoTimeline::campaign},
    {"campaign-combat", DemoTimeline::campaign_combat},
    {"campaign-traverse", DemoTimeline::campaign_traverse},
    {"campaign-safe", DemoTimeline::campaign_safe},
    {"campaign-clear", DemoTimeline::campaign_clear},
};

bool within(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return v >= lo && v <= hi; }

std::uint16_t walk_keys(std::uint64_t g) {
    std::uint16_t p = kWalk[(g / 180) % 4];
    if (g % 60 <= 1) p |= kA;
    return p;
}

// Each entry takes 12 frames, 6 pressed and 6 released, so two kA entries in a row are two presses
// and not one long hold. Frames 0 to 5 give kStart, 6 to 11 nothing, 12 to 17 kA; the table
// repeats after 144 frames.
std::uint16_t menu_keys(std::uint64_t f) {
    if ((f / 6) % 2 == 1) return 0;
    return kMenu[(f / 12) % 12];
}

std::uint16_t saber_jump(std::uint64_t r) {
    if (!within(r, 18, 49)) return 0;
    return kA | (within(r, 30, 37) ? kR : 0);
}

// The first limit counts from the boss start, the later ones are absolute frames. They join
// without a gap: 14500 + 5499 = 19999, and kRight then covers 20000 to 20053.
std::uint16_t golem_attempt(std::uint64_t f, std::uint64_t t) {
    if (t <= 5499) return saber_jump(t % 120);
    if (f <= 20053) return kRight;
    if (f <= 20699) return (f - 20054) % 12 <= 3 ? kA : 0;
    if (f <= 24199) return saber_jump((f - 20700) % 120);
    if (f <= 24319) return (f - 24200) % 12 <= 3 ? kA : 0;
    const std::uint64_t u = f - 24320;
    std::uint16_t p = 0;
    if (u <= 69) p |= kRight;
    if (u > 49 && u % 12 <= 3) p |= kB;
    if (within(u % 120, 18, 49)) p |= kA;
    return p;
}

// Needs f at or above kBossStart, or the unsigned difference wraps; demo_pressed_keys checks that
// first. A strategy name not listed here gets the last line: run right, fire and jump.
std::uint16_t boss_keys(std::string_view s, std::uint64_t f) {
    const std::uint64_t t = f - kBossStart;
    const std::uint64_t r = t % 120;
    if (s == "jump_fire") return (t % 10 <= 2 ? kB : 0) | (within(r, 18, 49) ? kA : 0);
    if (s == "retreat_jump_fire") return (t <= 179 ? kLeft : 0) | (t % 10 <= 2 ? kB : 0) | (within(r, 18, 49) ? kA : 0);
    if (s == "jump_slash") return within(r, 18, 49) ? (kA | (within(r, 30, 35) ? kB : 0)) : 0;
    if (s == "stand_fire") return t % 10 <= 2 ? kB : 0;
    if (s == "charge_jump") return r <= 71 ? (kB | (within(r, 30, 65) ? kA : 0)) : 0;
    if (s == "saber_jump") return saber_jump(r);
    if (s == "saber_charge_jump") return r <= 71 ? (kR | (within(r, 30, 65) ? kA : 0)) : 0;
    if (s == "golem_attempt") return golem_attempt(f, t);
    return kRight | (t % 10 < 3 ? kB : 0) | (within(r, 18, 49) ? kA : 0);
}

}  // namespace

DemoTimeline demo_timeline_from(const char* name) {
    if (!name) return DemoTimeline::none;
    for (const NamedTimeline& t : kTimelines)
        if (std::strcmp(t.name, name) == 0) return t.timeline;
    return DemoTimeline::none;
}

std::uint16_t demo_pressed_keys(DemoTimeline timeline, const std::string& boss_strategy, std::uint64_t f) {
    if (timeline == DemoTimeline::walk) return walk_keys(f);
    if (timeline == DemoTimeline::none || f < kMenuPhaseEnd) return menu_keys(f);
    const std::uint64_t g = f - kMenuPhaseEnd;
    switch (timeline) {
        case DemoTimeline::campaign: return walk_keys(g);
        case DemoTimeline::campaign_clear:
            // Up to frame 14499 this timeline plays the same keys as campaign_safe.
            if (f >= kBossStart) return boss_keys(boss_strategy, f);
            [[fallthrough]];
        case DemoTimeline::campaign_safe: return kRight | (g % 10 < 3 ? kB : 0) | (within(g % 120, 18, 49) ? kA : 0);
        case DemoTimeline::campaign_traverse: {
            std::uint16_t p = kRight | (g % 10 < 3 ? kB : 0);
            if (g % 120 <= 74) p |= kL | (within(g % 120, 18, 49) ? kA : 0);
            return p;
        }
        case DemoTimeline::campaign_combat: {
            std::uint16_t p = kRight | (g % 12 < 3 ? kB : 0);
            if (g % 180 <= 49) p |= kL | (within(g % 180, 30, 39) ? kA : 0);
            return p;
        }
        default: return menu_keys(f);
    }
}

DemoInputDriver DemoInputDriver::from_options(const HostOptions& host) {
    return DemoInputDriver(demo_timeline_from(host.demo_input ? host.demo_input->c_str() : nullptr),
                           host.boss_strategy);
}

void DemoInputDriver::apply(gba::IoBlock& io, std::uint64_t frame) {
    // last_frame_ starts as all ones, so frame 0 is written too. The test is for equality, so a
    // counter that jumps back after a load writes again.
    if (frame == last_frame_) return;
    // Flips the ten key bits to active low: kStart alone, 0x008, becomes 0x3F7.
    io.set_keys(static_cast<std::uint16_t>(0x3FF ^ demo_pressed_keys(timeline_, strategy_, frame)));
    last_frame_ = frame;
}

}  // namespace corvantel
