// A console built whole: the I/O block reads its own PPU's counters, tells
// its own PPU of affine reference writes and runs DMA on its own bus, two
// consoles alive at once keep to their own parts, and each follows the
// options it was built with.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gba/console/console.h"
#include "gba/options/console_options.h"

namespace {

void set_counters(gba::GbaPpu& ppu, std::uint32_t line, std::uint32_t dot) {
    ppu.line = line;
    ppu.dot = dot;
    ppu.vcount = static_cast<std::uint16_t>(line);
}

TEST(ConsoleTest, DispstatAndVcountReadThePpuCounters) {
    gba::Console console;
    gba::GbaBus& bus = console.bus();
    const struct {
        std::uint32_t line, dot;
        std::uint16_t lyc, status;  // DISPSTAT bits 0-2
    } cases[] = {
        {0, 0, 0, 4},       // VCOUNT match only
        {100, 260, 0, 2},   // HBlank
        {160, 10, 160, 5},  // VBlank and match
        {227, 307, 1, 3},   // VBlank and HBlank
    };
    for (const auto& c : cases) {
        set_counters(console.ppu(), c.line, c.dot);
        bus.write16(0x04000004, static_cast<std::uint16_t>(c.lyc << 8));
        EXPECT_EQ(bus.read16(0x04000004) & 7u, c.status) << "line " << c.line << " dot " << c.dot;
        EXPECT_EQ(bus.read16(0x04000006), c.line);
        EXPECT_EQ(bus.read8(0x04000006), c.line & 0xFF);
    }
}

TEST(ConsoleTest, AffineReferenceWritesReachThePpu) {
    gba::Console console;
    console.bus().write16(0x04000028, 0x1234);  // BG2X low half
    console.bus().write8(0x0400003C, 0x56);     // BG3Y
    EXPECT_TRUE(console.ppu().affine_latch[0].x_written);
    EXPECT_FALSE(console.ppu().affine_latch[0].y_written);
    EXPECT_FALSE(console.ppu().affine_latch[1].x_written);
    EXPECT_TRUE(console.ppu().affine_latch[1].y_written);
}

TEST(ConsoleTest, ImmediateDmaCopiesOnTheConsolesBus) {
    gba::Console console;
    gba::GbaBus& bus = console.bus();
    for (std::uint32_t i = 0; i < 8; ++i) bus.write32(0x02000000 + 4 * i, 0xA0B0C000u + i);
    bus.write32(0x040000D4, 0x02000000);                                   // DMA3SAD
    bus.write32(0x040000D8, 0x03000100);                                   // DMA3DAD
    bus.write32(0x040000DC, (0x8400u << 16) | 8);                          // 8 words, start now
    console.io().dma().advance(gba::DmaController::kImmediateStartDelay);  // after the start-up
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(bus.read32(0x03000100 + 4 * i), 0xA0B0C000u + i) << i;
    EXPECT_EQ(bus.read32(0x03000120), 0u);
    EXPECT_EQ(console.io().dma().state().dma_runs[3], 1u);
    EXPECT_EQ(console.io().dma().state().dma_units[3], 8u);
}

TEST(ConsoleTest, TwoConsolesKeepToTheirOwnPpus) {
    auto first = std::make_unique<gba::Console>();
    set_counters(first->ppu(), 20, 0);
    {
        gba::Console second;
        set_counters(second.ppu(), 200, 300);
        EXPECT_EQ(first->bus().read16(0x04000006), 20u);
        EXPECT_EQ(second.bus().read16(0x04000006), 200u);
        EXPECT_EQ(first->bus().read16(0x04000004) & 3u, 0u);
        EXPECT_EQ(second.bus().read16(0x04000004) & 3u, 3u);
        second.bus().write16(0x04000038, 1);
        EXPECT_FALSE(first->ppu().affine_latch[1].x_written);
        EXPECT_TRUE(second.ppu().affine_latch[1].x_written);
        EXPECT_EQ(first->io().dma_bus, &first->bus());
        EXPECT_EQ(second.io().dma_bus, &second.bus());
    }
    // The second one is gone; the first still reads its own PPU.
    set_counters(first->ppu(), 161, 0);
    EXPECT_EQ(first->bus().read16(0x04000006), 161u);
    EXPECT_EQ(first->bus().read16(0x04000004) & 1u, 1u);
}

// A cartridge image with the gyro game code and the clock's signature.
std::vector<std::uint8_t> sensor_rom() {
    std::vector<std::uint8_t> rom(0x400, 0);
    std::memcpy(rom.data() + 0xAC, "RZWE", 4);
    std::memcpy(rom.data() + 0x200, "SIIRTC_V", 8);
    return rom;
}

// What one console shows for one option: the output it prints and the state
// it ends in, as text.
std::string probe_unmapped(gba::Console& c) {
    testing::internal::CaptureStderr();
    c.bus().write16(0x00004000, 0xABCD);
    return testing::internal::GetCapturedStderr();
}

std::string probe_solar(gba::Console& c) {
    testing::internal::CaptureStdout();
    c.bus().solar.configure(true);
    return testing::internal::GetCapturedStdout() + "level=" + std::to_string(c.bus().solar.light_level());
}

std::string probe_rtc(gba::Console& c) {
    const auto rom = sensor_rom();
    gba::GbaRtc& rtc = c.bus().rtc;
    rtc.configure(rom.data(), rom.size());
    return "enabled=" + std::to_string(rtc.enabled()) + " override=" + std::to_string(rtc.epoch_override) +
           " seconds=" + std::to_string(rtc.epoch_seconds) + " trace=" + std::to_string(rtc.trace);
}

std::string probe_gyro(gba::Console& c) {
    const auto rom = sensor_rom();
    gba::GbaGyro& gyro = c.bus().gyro;
    gyro.configure(rom.data(), rom.size());
    return "sweep=" + std::to_string(gyro.sweep) + " offset=" + std::to_string(gyro.offset);
}

std::string probe_shadow(gba::Console& c) {
    gba::Mp2kDriverMatch match;
    match.address = 0x03000101;
    const auto rom = sensor_rom();
    gba::GbaBus& bus = c.bus();
    testing::internal::CaptureStderr();
    bus.apu.arm_mp2k_shadow({match}, rom.data(), rom.size(), bus.ewram, sizeof bus.ewram, bus.iwram, sizeof bus.iwram,
                            true);
    testing::internal::GetCapturedStderr();
    return "armed=" + std::to_string(bus.apu.mp2k.armed);
}

// Two words from EWRAM to IWRAM by an immediate channel-3 transfer.
std::string probe_dma(gba::Console& c) {
    gba::GbaBus& bus = c.bus();
    bus.write32(0x02000004, 0xCAFEBABE);
    bus.write32(0x040000D4, 0x02000000);
    bus.write32(0x040000D8, 0x03000000);
    bus.write16(0x040000DC, 2);
    testing::internal::CaptureStderr();
    bus.write16(0x040000DE, 0x8400);
    c.io().dma().advance(gba::DmaController::kImmediateStartDelay);  // no scheduler here: run the start-up
    return testing::internal::GetCapturedStderr() + "copied=" + std::to_string(bus.read32(0x03000004) == 0xCAFEBABE);
}

struct OptionCase {
    const char* name;
    std::function<void(gba::ConsoleOptions&)> set;
    std::string (*probe)(gba::Console&);
    std::string with;     // the console built with the option
    std::string without;  // a default console alive beside it
};

TEST(ConsoleTest, EachConsoleFollowsItsOwnOptions) {
    const OptionCase cases[] = {
        {"log_unmapped", [](auto& o) { o.log_unmapped = [] { return true; }; }, probe_unmapped,
         "[gba:bus] UNMAPPED W2 @ 0x00004000 = 0xabcd\n", ""},
        {"solar_fixed", [](auto& o) { o.solar_fixed = 64; }, probe_solar,
         "solar_sensor=ENABLED (QUENLO_SOLAR_FIXED pinned)\nlevel=64", "solar_sensor=ENABLED\nlevel=-1"},
        {"solar_off", [](auto& o) { o.solar_off = true; }, probe_solar, "level=-1", "solar_sensor=ENABLED\nlevel=-1"},
        {"rtc_epoch", [](auto& o) { o.rtc_epoch = 1000; }, probe_rtc, "enabled=1 override=1 seconds=1000 trace=0",
         "enabled=1 override=0 seconds=0 trace=0"},
        {"rtc_trace", [](auto& o) { o.rtc_trace = true; }, probe_rtc, "enabled=1 override=0 seconds=0 trace=1",
         "enabled=1 override=0 seconds=0 trace=0"},
        {"rtc_off", [](auto& o) { o.rtc_off = true; }, probe_rtc, "enabled=0 override=0 seconds=0 trace=0",
         "enabled=1 override=0 seconds=0 trace=0"},
        {"gyro_offset", [](auto& o) { o.gyro_offset = 100; }, probe_gyro, "sweep=0 offset=100", "sweep=0 offset=0"},
        {"gyro_sweep", [](auto& o) { o.gyro_sweep = true; }, probe_gyro, "sweep=1 offset=0", "sweep=0 offset=0"},
        {"audio_shadow", [](auto& o) { o.audio_shadow = false; }, probe_shadow, "armed=0", "armed=1"},
        {"dma_watch_address", [](auto& o) { o.dma_watch_address = 0x03000004; }, probe_dma,
         "[dma-watch] ch=3 dad=0x03000000 (hit 0x03000004) src=0x02000004 val=0xCAFEBABE size=4 word=1/2 "
         "cnt_h=0x8400\ncopied=1",
         "copied=1"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.name);
        gba::ConsoleOptions options;
        c.set(options);
        auto with = std::make_unique<gba::Console>(options);
        auto without = std::make_unique<gba::Console>();
        EXPECT_EQ(c.probe(*with), c.with);
        EXPECT_EQ(c.probe(*without), c.without);
    }
}

// The unmapped-access request is asked at every access, so each console's
// own reader can change its answer while the console runs.
bool g_first_logs = false;

TEST(ConsoleTest, UnmappedLoggingAsksTheConsolesReaderEachTime) {
    gba::ConsoleOptions first_options;
    first_options.log_unmapped = [] { return g_first_logs; };
    gba::ConsoleOptions second_options;
    second_options.log_unmapped = [] { return true; };
    gba::Console first(first_options);
    gba::Console second(second_options);
    EXPECT_EQ(probe_unmapped(first), "");
    g_first_logs = true;
    EXPECT_EQ(probe_unmapped(first), "[gba:bus] UNMAPPED W2 @ 0x00004000 = 0xabcd\n");
    g_first_logs = false;
    EXPECT_EQ(probe_unmapped(first), "");
    EXPECT_EQ(probe_unmapped(second), "[gba:bus] UNMAPPED W2 @ 0x00004000 = 0xabcd\n");
}

}  // namespace
