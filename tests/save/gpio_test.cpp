// GPIO port registers and the two sensors behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "gba/gpio/gpio_port.h"
#include "gba/gpio/gyro.h"
#include "gba/gpio/solar_sensor.h"
#include "gba/options/console_options.h"

namespace {

using gba::GbaGyro;
using gba::GbaSolarSensor;
using gba::GpioPort;

// A device that drives chosen pins and records what it was given.
class FakeDevice : public gba::GpioDevice {
public:
    // The flag stands for whether the device is fitted. It is fixed at construction, so one test
    // can hold fitted and unfitted devices side by side.
    explicit FakeDevice(bool on = true) : on_(on) {}
    bool enabled() const override { return on_; }
    // Keeps one entry per call, so a test can check how often the port passed a write on as well
    // as the value.
    void write_pins(std::uint8_t value) override { written.push_back(value); }
    int read_pin(int pin) const override { return drives[pin]; }
    // -1 means the device leaves that pin alone; 0 or 1 is the level it drives. Starting at -1
    // lets a test set just the pins it cares about.
    int drives[4] = {-1, -1, -1, -1};
    std::vector<std::uint8_t> written;

private:
    bool on_;
};

// Register addresses lie two apart; the odd addresses just after them belong to no register and
// read 0.
constexpr std::uint32_t kData = 0xC4, kDirection = 0xC6, kControl = 0xC8;

// The null pointer goes in first: if it took a slot, d[3] could not end up at index 3. The fifth
// device and the repeated d[0] leave the count at four.
TEST(GpioPortTest, AddsAtMostFourDistinctDevices) {
    GpioPort port;
    FakeDevice d[5];
    port.add_device(nullptr);
    for (auto& dev : d) port.add_device(&dev);
    port.add_device(&d[0]);
    EXPECT_EQ(port.device_count, 4);
    EXPECT_EQ(port.devices[3], &d[3]);
}

// An unfitted device may sit in the list without making the port active; one fitted device is
// enough.
TEST(GpioPortTest, ActiveOnlyWithAFittedDevice) {
    GpioPort port;
    FakeDevice off(false), on(true);
    EXPECT_FALSE(port.active());
    port.add_device(&off);
    EXPECT_FALSE(port.active());
    port.add_device(&on);
    EXPECT_TRUE(port.active());
}

TEST(GpioPortTest, RegistersReadBackOnlyWhenEnabled) {
    GpioPort port;
    FakeDevice dev;
    port.add_device(&dev);
    // The direction is stored even while reading is disabled. The reads below return 0 until bit 0
    // of the control register is set, and then the earlier value shows up, cut to its low four
    // bits: 0xF5 becomes 0x5.
    port.write_register(kDirection, 0xF5);
    EXPECT_EQ(port.read_register(kDirection), 0);
    EXPECT_EQ(port.read_register(kControl), 0);
    // Bit 0 is the part of the control register that is kept, so 0x03 reads back as 1.
    port.write_register(kControl, 0x03);
    EXPECT_EQ(port.read_enable, 1);
    EXPECT_EQ(port.read_register(kControl), 1);
    EXPECT_EQ(port.read_register(kDirection), 0x5);
    for (std::uint32_t odd : {0xC5u, 0xC7u, 0xC9u}) EXPECT_EQ(port.read_register(odd), 0) << odd;
}

TEST(GpioPortTest, DataMixesOutputsWithDeviceLevels) {
    GpioPort port;
    FakeDevice off(false), first, second;
    off.drives[1] = 1;  // not fitted: ignored
    first.drives[1] = 0;
    second.drives[1] = 1;  // the first device that drives a pin wins
    second.drives[3] = 1;
    port.add_device(&off);
    port.add_device(&first);
    port.add_device(&second);
    port.write_register(kControl, 1);
    // Pins 0 and 2 become outputs and read back the written 1s. Pins 1 and 3 are inputs: `first`
    // drives pin 1 low and `second` drives pin 3 high, which gives 0b1101.
    port.write_register(kDirection, 0b0101);
    port.write_register(kData, 0xFF);
    EXPECT_EQ(port.data, 0xF);
    EXPECT_EQ(port.read_register(kData), 0b1101);
    // Devices see all four written bits, whatever the direction says.
    EXPECT_EQ(first.written, (std::vector<std::uint8_t>{0xF}));
    // A device that is not fitted gets no writes either. For `first`, the single entry checked
    // above shows that control and direction writes are not passed on as pin writes.
    EXPECT_TRUE(off.written.empty());
    // An input no device drives reads 0.
    port.write_register(kDirection, 0);
    // With all four pins as inputs, the 1s written to pins 0 and 2 no longer show, pin 1 is held
    // at 0 by `first`, and just pin 3 remains high.
    EXPECT_EQ(port.read_register(kData), 0b1000);
}

// Builds a zeroed ROM with the four-letter game code at 0xAC to 0xAF. The size test inside the
// loop keeps a short ROM from being written past its end: at 175 bytes the first three letters fit
// and the fourth is dropped.
std::vector<std::uint8_t> rom_with_code(const char* code, std::size_t size = 0x200) {
    std::vector<std::uint8_t> rom(size, 0);
    for (std::size_t i = 0; i < 4 && 0xAC + i < size; ++i) rom[0xAC + i] = static_cast<std::uint8_t>(code[i]);
    return rom;
}

// Shifts the 16-bit word out: latch, then one falling edge per bit.
std::uint32_t shift_out(GbaGyro& gyro) {
    // Raising bit 0 latches a sample and already puts bit 15 on pin 2. That bit is read before any
    // clocking, which is why the loop needs 15 edges and not 16.
    gyro.write_pins(0b0001);
    std::uint32_t word = static_cast<std::uint32_t>(gyro.read_pin(2));
    for (int i = 0; i < 15; ++i) {
        // Bit 1 is the clock. It has to go high first so that the next write makes a falling edge,
        // which brings up the next bit.
        gyro.write_pins(0b0010);
        gyro.write_pins(0b0000);
        word = word << 1 | static_cast<std::uint32_t>(gyro.read_pin(2));
    }
    return word;
}

TEST(GyroTest, PresentOnlyForTheTwistedGameCodes) {
    gba::ConsoleOptions pinned;
    pinned.gyro_offset = 100;
    GbaGyro gyro(pinned);
    for (const char* code : {"RZWE", "RZWJ", "RZWP"}) {
        const auto rom = rom_with_code(code);
        gyro.configure(rom.data(), rom.size());
        EXPECT_TRUE(gyro.enabled()) << code;
        // The pinned offset is applied again by each configure call, so reusing one sensor for
        // three ROMs must give 100 each time.
        EXPECT_EQ(gyro.offset, 100) << code;  // the test input outlives each configure
    }
    const auto other = rom_with_code("AXVE");
    gyro.configure(other.data(), other.size());
    EXPECT_FALSE(gyro.enabled());
    // Without a matching code the offset goes back to 0, even though the options still pin it at
    // 100.
    EXPECT_EQ(gyro.offset, 0);
    // 175 bytes end one short of the last code letter, so the code cannot match. The null ROM
    // below claims 1024 bytes, so a check of the size alone would not be enough to refuse it.
    const auto tiny = rom_with_code("RZWE", 175);
    gyro.configure(tiny.data(), tiny.size());
    EXPECT_FALSE(gyro.enabled());
    gyro.configure(nullptr, 1024);
    EXPECT_FALSE(gyro.enabled());
}

TEST(GyroTest, SampleShiftsOutMostSignificantBitFirst) {
    GbaGyro gyro;
    const auto rom = rom_with_code("RZWE");
    gyro.configure(rom.data(), rom.size());
    EXPECT_EQ(gyro.read_pin(2), -1);  // nothing latched yet
    // The sample is 0x700 (1792) plus the offset. So 100 gives 1892 = 0x764, -1792 gives 0, and
    // 2303 gives 4095 = 0xFFF, the top of 12 bits.
    EXPECT_EQ(shift_out(gyro), 0x0700u);
    gyro.set_offset(100);
    EXPECT_EQ(shift_out(gyro), 0x0764u);
    gyro.set_offset(-1792);
    EXPECT_EQ(shift_out(gyro), 0x0000u);
    gyro.set_offset(2303);
    EXPECT_EQ(shift_out(gyro), 0x0FFFu);
    // The sensor answers on pin 2; for these other pins it reports -1, which leaves them free for
    // another device on the port.
    EXPECT_EQ(gyro.read_pin(0), -1);
    EXPECT_EQ(gyro.read_pin(3), -1);
}

TEST(GyroTest, ClockMustFallToShift) {
    GbaGyro gyro;
    gyro.set_offset(0x1FF);  // sample 0x8FF: bit 15 = 0, bit 11 = 1
    gyro.write_pins(0b0001);
    gyro.write_pins(0b0000);  // clock was low: no edge
    gyro.write_pins(0b0000);
    // The single shift in the expected value comes from the latch itself, which moves bit 15 out
    // to the pin. The two writes after it must add none, since the clock was low all along.
    EXPECT_EQ(gyro.shift, static_cast<std::uint16_t>(0x08FF << 1));
}

// The limits are those that keep 1792 plus the offset within 0 to 4095, so a sample always fits in
// 12 bits.
TEST(GyroTest, SetOffsetClamps) {
    GbaGyro gyro;
    gyro.set_offset(5000);
    EXPECT_EQ(gyro.offset, 2303);
    gyro.set_offset(-5000);
    EXPECT_EQ(gyro.offset, -1792);
}

TEST(GyroTest, TestInputPinsOrSweeps) {
    const auto rom = rom_with_code("RZWJ");
    // Out-of-range inputs are clamped and not ignored: 5000 becomes 2303 and -9999 becomes -1792.
    // A pinned offset also leaves the sweep off.
    const std::pair<std::int64_t, int> pins[] = {{256, 256}, {-20, -20}, {5000, 2303}, {-9999, -1792}};
    for (auto [given, offset] : pins) {
        gba::ConsoleOptions o;
        o.gyro_offset = given;
        GbaGyro gyro(o);
        gyro.configure(rom.data(), rom.size());
        EXPECT_EQ(gyro.offset, offset) << given;
        EXPECT_EQ(gyro.sweep, 0);
    }

    gba::ConsoleOptions sweeping;
    sweeping.gyro_sweep = true;
    GbaGyro gyro(sweeping);
    gyro.configure(rom.data(), rom.size());
    // An assertion stops the test here, because the sample table below means nothing if the sweep
    // is not running.
    ASSERT_EQ(gyro.sweep, 1);
    // Expected triangle, sample number -> value.
    const std::pair<int, int> expected[] = {{1, 512},    {2, 533},    {3, 555},   {119, 3050}, {120, 3072},
                                            {121, 3072}, {122, 3050}, {240, 512}, {241, 512}};
    std::vector<std::uint32_t> samples;
    // Each shift_out latches once, so each call advances the sweep by one sample. The rise from
    // 512 to 3072 takes 119 steps of about 21.5, rounded down: sample 2 is 533 and sample 3 is
    // 555. Both ends are held for two samples, so the pattern repeats after 240.
    for (int i = 0; i < 241; ++i) samples.push_back(shift_out(gyro));
    // The table counts samples from 1 while the vector counts from 0.
    for (auto [n, value] : expected) EXPECT_EQ(samples[n - 1], std::uint32_t(value)) << n;
}

class SolarTest : public ::testing::Test {
protected:
    void configure(bool enable) {
        // Standard output is captured around this one call, so `printed` holds just what the
        // latest configure wrote and is replaced by the next.
        testing::internal::CaptureStdout();
        solar.configure(enable);
        printed = testing::internal::GetCapturedStdout();
    }
    // Reset (select low, reset high), then `n` rising clock edges.
    void reset_and_clock(int n) {
        // Bit 1 is reset, bit 2 is select (active when low) and bit 0 is the clock. Reset is
        // released by the second write, before the clock starts to move.
        solar.write_pins(0b0010);
        solar.write_pins(0b0000);
        for (int i = 0; i < n; ++i) {
            solar.write_pins(0b0001);
            solar.write_pins(0b0000);
        }
    }
    void pin(std::optional<std::int64_t> level) {
        gba::ConsoleOptions o;
        o.solar_fixed = level;
        rebuild(o);
    }
    // A sensor built with `o`, keeping the provider and override set so far.
    void rebuild(const gba::ConsoleOptions& o) {
        // Options enter through the constructor, so changing them takes a new sensor. Apart from
        // the two members copied here, the old state is lost, and the tests call configure again
        // afterwards.
        GbaSolarSensor next(o);
        next.level_provider = solar.level_provider;
        next.override_level = solar.override_level;
        solar = next;
    }
    GbaSolarSensor solar;
    std::string printed;
};

TEST_F(SolarTest, ConfigureAnnouncesThePresentSensor) {
    configure(true);
    EXPECT_TRUE(solar.enabled());
    EXPECT_EQ(printed, "solar_sensor=ENABLED\n");
    configure(false);
    EXPECT_FALSE(solar.enabled());
    EXPECT_EQ(printed, "");
}

TEST_F(SolarTest, OffSwitchCountsWhenMerelyPresent) {
    gba::ConsoleOptions off;
    // The off switch beats the true passed to configure, and the sensor then stays silent as well.
    off.solar_off = true;
    rebuild(off);
    configure(true);
    EXPECT_FALSE(solar.enabled());
    EXPECT_EQ(printed, "");
}

TEST_F(SolarTest, FixedLevelPinsOnlyValidBytes) {
    // Values outside 0 to 255 are rejected and not clamped: 300 and -1 leave the level unpinned,
    // just as no value does.
    const std::tuple<std::optional<std::int64_t>, bool, int> cases[] = {
        {64, true, 64}, {255, true, 255}, {0, true, 0}, {300, false, 0}, {-1, false, 0}, {std::nullopt, false, 0}};
    for (auto [given, pinned, level] : cases) {
        pin(given);
        configure(true);
        EXPECT_EQ(solar.pinned, pinned) << given.value_or(-999);
        EXPECT_EQ(solar.pinned_level, level) << given.value_or(-999);
        EXPECT_EQ(printed, pinned ? "solar_sensor=ENABLED (QUENLO_SOLAR_FIXED pinned)\n" : "solar_sensor=ENABLED\n");
    }
}

TEST_F(SolarTest, LevelComesFromOverrideThenPinThenProvider) {
    EXPECT_EQ(solar.light_level(), -1);
    // With no source the level is -1, but the threshold is worked out as if it were 0: ~0 =
    // 0xFFFFFFFF.
    EXPECT_EQ(solar.threshold_value(), 0xFFFFFFFFu);
    solar.level_provider = [](const GbaSolarSensor&) { return std::uint8_t{10}; };
    EXPECT_EQ(solar.light_level(), 10);
    EXPECT_EQ(solar.threshold_value(), ~10u);
    // The provider still offers 10 after the rebuild, so reading 20 shows that the pin wins over
    // it. The override of 30 then wins over both.
    pin(20);
    configure(true);
    EXPECT_EQ(solar.light_level(), 20);
    solar.override_level = 30;
    EXPECT_EQ(solar.light_level(), 30);
    configure(true);  // the override survives configuration
    EXPECT_EQ(solar.override_level, 30);
}

TEST_F(SolarTest, ThresholdReachedAfterNotLevelPulses) {
    configure(true);
    solar.level_provider = [](const GbaSolarSensor&) { return std::uint8_t{200}; };
    reset_and_clock(0);
    // The threshold is the inverted level cut to eight bits: ~200 & 0xFF = 255 - 200 = 55.
    // Brighter light therefore needs fewer pulses.
    EXPECT_EQ(solar.threshold, 55);
    for (int i = 1; i <= 60; ++i) {
        solar.write_pins(0b0001);
        EXPECT_EQ(solar.read_pin(3), i >= 55 ? 1 : 0) << i;
        solar.write_pins(0b0000);
    }
    // Deselected, pin 3 is not driven, and clocks are ignored.
    solar.write_pins(0b0100);
    EXPECT_EQ(solar.read_pin(3), -1);
    // This write raises the clock while the sensor is deselected, so the counter must stay at the
    // 60 pulses counted above.
    solar.write_pins(0b0101);
    EXPECT_EQ(solar.counter, 60);
}

TEST_F(SolarTest, BrightestLightAnswersAtOnceDarkestAfter255) {
    configure(true);
    solar.override_level = 255;
    reset_and_clock(0);
    // Level 255 gives threshold 0, which a counter of 0 already meets. Level 0 gives 255, so 254
    // pulses are one too few.
    EXPECT_EQ(solar.read_pin(3), 1);
    solar.override_level = 0;
    reset_and_clock(254);
    EXPECT_EQ(solar.read_pin(3), 0);
    reset_and_clock(255);
    EXPECT_EQ(solar.read_pin(3), 1);
}

TEST_F(SolarTest, CounterWrapsAfter4095) {
    configure(true);
    // The counter has 12 bits: 4095 is its highest value, and the 4096th edge takes it back to 0,
    // below the threshold again.
    reset_and_clock(4096);
    EXPECT_EQ(solar.counter, 0);
    EXPECT_EQ(solar.read_pin(3), 0);  // no provider: threshold 0xFF
}

TEST_F(SolarTest, ResetWithClockHighCountsOneEdge) {
    configure(true);
    // One write both resets the counter and raises the clock. The result 1 fixes the order: reset
    // first, then the edge. The other way round would leave 0.
    solar.write_pins(0b0011);
    EXPECT_EQ(solar.counter, 1);
}

TEST_F(SolarTest, GameReadsThroughThePort) {
    configure(true);
    solar.override_level = 250;  // threshold 5
    GpioPort port;
    port.add_device(&solar);
    port.write_register(kControl, 1);
    // Pins 0 to 2 are outputs to the sensor and pin 3 is the input it answers on.
    port.write_register(kDirection, 0b0111);
    port.write_register(kData, 0b0010);
    port.write_register(kData, 0b0000);
    int pulses = 0;
    // The pin is read before each pulse, so the loop ends after exactly five, with the counter at
    // the threshold. The limit of 300 makes a sensor that never answers fail the test and not hang
    // it.
    while (!(port.read_register(kData) & 0b1000) && pulses < 300) {
        port.write_register(kData, 0b0001);
        port.write_register(kData, 0b0000);
        ++pulses;
    }
    EXPECT_EQ(pulses, 5);
}

}  // namespace
