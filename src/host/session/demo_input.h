#pragma once
// Scripted key presses for unattended headless runs (CORVANTEL_DEMO_INPUT):
// fixed timelines that walk the title menus, move through stages and try a
// boss, always following the absolute PPU frame counter.
#include <cstdint>
#include <string>

namespace gba {
class IoBlock;
}

namespace corvantel {

struct HostOptions;

enum class DemoTimeline {
    none,  // menu pattern forever
    walk,
    campaign,
    campaign_combat,
    campaign_traverse,
    campaign_safe,
    campaign_clear,
};

// Exact, case-sensitive names; anything else (null too) is `none`.
DemoTimeline demo_timeline_from(const char* name);

// Pressed keys (KEYINPUT bit order, 1 = pressed) at absolute frame f.
std::uint16_t demo_pressed_keys(DemoTimeline timeline, const std::string& boss_strategy, std::uint64_t f);

class DemoInputDriver {
public:
    // From CORVANTEL_DEMO_INPUT and CORVANTEL_BOSS_STRATEGY as the session
    // read them.
    static DemoInputDriver from_options(const HostOptions& host);
    DemoInputDriver(DemoTimeline timeline, std::string boss_strategy)
        : timeline_(timeline), strategy_(std::move(boss_strategy)) {}

    // Writes the active-low key word once per PPU frame.
    void apply(gba::IoBlock& io, std::uint64_t frame);

private:
    DemoTimeline timeline_;
    std::string strategy_;
    std::uint64_t last_frame_ = ~std::uint64_t{0};
};

}  // namespace corvantel
