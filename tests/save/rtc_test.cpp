// Cartridge clock over the 3-wire protocol, as the game drives it through
// the GPIO port: CS on pin 2, SCK on pin 0, SIO on pin 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "gba/gpio/gpio_port.h"
#include "gba/gpio/rtc.h"

namespace {

using gba::GbaRtc;
using gba::RtcCivilTime;
using Regs = std::vector<std::uint8_t>;

constexpr std::uint32_t kData = 0xC4, kDirection = 0xC6, kControl = 0xC8;

// Takes plain ints so that the tables stay readable, and narrows them without checking. Weekdays
// count from Sunday as 0, so Saturday is 6.
RtcCivilTime civil(int y, int mo, int d, int wd, int h, int mi, int s) {
    RtcCivilTime t;
    t.year = y;
    t.month = static_cast<std::uint8_t>(mo);
    t.day = static_cast<std::uint8_t>(d);
    t.weekday = static_cast<std::uint8_t>(wd);
    t.hour = static_cast<std::uint8_t>(h);
    t.minute = static_cast<std::uint8_t>(mi);
    t.second = static_cast<std::uint8_t>(s);
    return t;
}

// Names the order in which the bits of a byte travel on SIO; commands and data each have their
// own.
enum class Order { msb_first, lsb_first };

class RtcTest : public ::testing::Test {
protected:
    void SetUp() override { make_clock(); }
    void make_clock() {
        // The options are read by the constructor. A test that needs others sets `options` first
        // and then calls make_clock again.
        rtc = std::make_unique<GbaRtc>(options);
        // The time sources must be in place before configure, which starts the clock once it finds
        // the signature.
        rtc->host_clock.local_time = [this] { return host_time; };
        rtc->host_clock.steady_seconds = [this] { return steady; };
        // The port keeps a pointer to the clock it was given, and the previous clock has just been
        // destroyed, so the port is replaced along with it.
        port = gba::GpioPort{};
        port.add_device(rtc.get());
        port.write_register(kControl, 1);
        std::vector<std::uint8_t> rom(0x400, 0);
        const char sig[] = "SIIRTC_V";
        // The odd offset shows that the search does not depend on alignment. The copy leaves out
        // the string's closing zero.
        std::copy(sig, sig + 8, rom.begin() + 0x201);
        rtc->configure(rom.data(), rom.size());
    }

    void pins(std::uint8_t v) { port.write_register(kData, v); }
    void select() {
        // CS, SCK and SIO are all outputs here. SCK is already high when CS rises, so selecting
        // the clock does not itself make a clock edge.
        port.write_register(kDirection, 0b0111);
        pins(0b001);  // SCK high, CS low
        pins(0b101);  // CS high
    }
    void deselect() { pins(0b001); }
    // The bit is put on SIO while SCK is low and held there while SCK rises, so it is steady at
    // the edge.
    void send_bit(int b) {
        pins(static_cast<std::uint8_t>(0b100 | b << 1));
        pins(static_cast<std::uint8_t>(0b101 | b << 1));
    }
    int receive_bit() {
        // SIO has to become an input first; as an output, the port would read back the bit last
        // written and not the one the clock drives.
        port.write_register(kDirection, 0b0101);
        pins(0b100);
        pins(0b101);
        return (port.read_register(kData) >> 1) & 1;
    }
    void send_byte(std::uint8_t byte, Order order) {
        // Index i counts the bits in the order sent: 0x65 goes out as 0,1,1,0,0,1,0,1 with bit 7
        // first and as 1,0,1,0,0,1,1,0 with bit 0 first.
        for (int i = 0; i < 8; ++i) send_bit((byte >> (order == Order::msb_first ? 7 - i : i)) & 1);
    }
    std::uint8_t receive_byte(Order order) {
        std::uint8_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = static_cast<std::uint8_t>(v | receive_bit() << (order == Order::msb_first ? 7 - i : i));
        return v;
    }

    // Command 0x6N: 0110, register in bits 1-3, bit 0 = read. Sent bit 7
    // first it arrives as is and data travels LSB first; sent bit 0 first
    // it arrives reversed and data travels MSB first.
    static Order data_order(Order command_order) {
        return command_order == Order::msb_first ? Order::lsb_first : Order::msb_first;
    }
    Regs read_register(int reg, std::size_t length, Order command_order = Order::msb_first) {
        select();
        // For register 2 this is 0x60 | 4 | 1 = 0x65. The write form below leaves bit 0 clear, so
        // register 1 is written with 0x62.
        send_byte(static_cast<std::uint8_t>(0x60 | reg << 1 | 1), command_order);
        Regs out;
        for (std::size_t i = 0; i < length; ++i) out.push_back(receive_byte(data_order(command_order)));
        deselect();
        return out;
    }
    void write_register(int reg, const Regs& bytes, Order command_order = Order::msb_first) {
        select();
        send_byte(static_cast<std::uint8_t>(0x60 | reg << 1), command_order);
        port.write_register(kDirection, 0b0111);
        for (std::uint8_t b : bytes) send_byte(b, data_order(command_order));
        deselect();
    }

    gba::ConsoleOptions options;  // what the next make_clock builds with
    // Saturday, half past twelve in the afternoon. Hour 12 is a useful default because it reads
    // 0x92 in 12-hour mode and 0x12 in 24-hour mode.
    RtcCivilTime host_time = civil(2026, 3, 14, 6, 12, 30, 45);
    // Stays put unless a test moves it, so repeated reads within a test return the same second.
    std::int64_t steady = 5000;
    std::unique_ptr<GbaRtc> rtc;
    gba::GpioPort port;
};

TEST_F(RtcTest, SignatureAnywhereEnablesTheClock) {
    EXPECT_TRUE(rtc->enabled());
    EXPECT_EQ(rtc->started, 1);
    GbaRtc absent;
    std::vector<std::uint8_t> rom(0x400, 0);
    absent.configure(rom.data(), rom.size());
    EXPECT_FALSE(absent.enabled());
    const char sig[] = "SIIRTC_V";
    // The bytes are exactly the signature, yet the clock stays absent: a ROM of just eight bytes
    // is too short to be searched.
    absent.configure(reinterpret_cast<const std::uint8_t*>(sig), 8);  // needs more than 8 bytes
    EXPECT_FALSE(absent.enabled());
    gba::ConsoleOptions off;
    off.rtc_off = true;
    // The ROM built by make_clock still carries the signature, so the clock is missing here
    // because of the option alone.
    options = off;
    make_clock();
    EXPECT_FALSE(rtc->enabled());
}

TEST_F(RtcTest, CommandBitOrderSelectsDataBitOrder) {
    select();
    send_byte(0x65, Order::msb_first);  // 0,1,1,0,0,1,0,1
    EXPECT_EQ(rtc->command, 0x65);
    EXPECT_EQ(rtc->reg, 2);
    EXPECT_EQ(rtc->data_lsb_first, 1);
    EXPECT_EQ(rtc->transfer_state, GbaRtc::kSending);
    EXPECT_EQ(rtc->transfer_length, 7u);
    // Dropping CS ends the transfer although none of the seven bytes was read, and the next
    // command starts clean.
    deselect();
    EXPECT_EQ(rtc->transfer_state, GbaRtc::kIdle);

    select();
    send_byte(0x65, Order::lsb_first);  // 1,0,1,0,0,1,1,0 arrives as 0xA6
    // `command` holds the value put back in order, so the same register is found either way;
    // data_lsb_first is what remembers how the command came.
    EXPECT_EQ(rtc->command, 0x65);
    EXPECT_EQ(rtc->reg, 2);
    EXPECT_EQ(rtc->data_lsb_first, 0);
    deselect();
}

TEST_F(RtcTest, DateTimeReadsInBcdInBothBitOrders) {
    // 2026-03-14 (Saturday) 12:30:45 in 12-hour mode: hour 12 PM = 0x92.
    const Regs expected{0x26, 0x03, 0x14, 0x06, 0x92, 0x30, 0x45};
    EXPECT_EQ(read_register(2, 7, Order::msb_first), expected);
    EXPECT_EQ(read_register(2, 7, Order::lsb_first), expected);
    // Register 3 is the time part of register 2: its last three bytes, hour, minute and second.
    EXPECT_EQ(read_register(3, 3, Order::lsb_first), (Regs{0x92, 0x30, 0x45}));
}

TEST_F(RtcTest, HourEncodingIn12And24HourMode) {
    struct Case {
        int hour, minute;
        std::uint8_t h12, h24;
    };
    const Case cases[] = {
        {0, 30, 0x12, 0x00}, {12, 30, 0x92, 0x12}, {23, 0, 0x91, 0x23}, {9, 5, 0x09, 0x09}, {13, 0, 0x81, 0x13}};
    for (const Case& c : cases) {
        host_time = civil(2026, 3, 14, 6, c.hour, c.minute, 0);
        // A new clock per case does two jobs: it picks up the changed host time and returns to
        // 12-hour mode, which the case before had left.
        make_clock();
        EXPECT_EQ(read_register(3, 3)[0], c.h12) << c.hour;
        write_register(1, {0x40});
        EXPECT_EQ(read_register(1, 1)[0], 0x40);
        EXPECT_EQ(read_register(3, 3)[0], c.h24) << c.hour;
        EXPECT_EQ(read_register(2, 7)[4], c.h24) << c.hour;
    }
}

TEST_F(RtcTest, WritingDateTimeClampsAndSetsTheClock) {
    write_register(1, {0x40});  // 24-hour mode
    // Each field out of range moves to the nearest valid value: month 13 to 12, day 0 to 1, hour
    // 25 to 23 and minute 61 to 59.
    write_register(2, {0x24, 0x13, 0x00, 0x03, 0x25, 0x61, 0x00});
    EXPECT_EQ(rtc->now_seconds(), 1733097540);  // 2024-12-01 23:59:00
    const RtcCivilTime t = rtc->guest_civil_time();
    EXPECT_EQ(t.weekday, 0);  // a Sunday, whatever weekday was written
    EXPECT_EQ(read_register(2, 7), (Regs{0x24, 0x12, 0x01, 0x00, 0x23, 0x59, 0x00}));
    // 61 seconds after 23:59:00 is 00:00:01 on the next day, so date and weekday must move on
    // together with the time.
    steady += 61;
    EXPECT_EQ(read_register(2, 7), (Regs{0x24, 0x12, 0x02, 0x01, 0x00, 0x00, 0x01}));
}

TEST_F(RtcTest, WritingTimeIn12HourModeKeepsTheDate) {
    // (0x66 reads the same both ways round, so it always arrives as LSB-first data.)
    write_register(3, {0x91, 0x05, 0x09});  // 11 PM
    // 0x91 is 0x80 for the afternoon plus 11, thus hour 23. The date bytes in front are still
    // those of the host.
    EXPECT_EQ(read_register(2, 7), (Regs{0x26, 0x03, 0x14, 0x06, 0x91, 0x05, 0x09}));
    write_register(3, {0x12, 0x00, 0x00});  // 12 AM = midnight
    const RtcCivilTime t = rtc->guest_civil_time();
    // Going from 11 PM to midnight moves the clock back to the start of the same day, not on to
    // the 15th.
    EXPECT_EQ(t.day, 14);
    EXPECT_EQ(t.hour, 0);
}

TEST_F(RtcTest, ResetCommandReturnsToHostTimeAnd12HourMode) {
    write_register(1, {0x40});
    write_register(2, {0x01, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00});
    // Makes sure the clock really was moved; otherwise an offset of 0 after the reset would prove
    // nothing.
    ASSERT_NE(rtc->offset, 0);
    // Register 0 takes no data, so the command byte alone has to carry out the reset.
    write_register(0, {});
    EXPECT_EQ(rtc->offset, 0);
    EXPECT_EQ(rtc->status, 0);
    EXPECT_EQ(read_register(2, 7), (Regs{0x26, 0x03, 0x14, 0x06, 0x92, 0x30, 0x45}));
}

TEST_F(RtcTest, ClockFollowsTheSteadyClock) {
    // An hour and 14 seconds after 12:30:45 is 13:30:59, which 12-hour mode shows as 1 PM, 0x81.
    steady += 3600 + 14;
    EXPECT_EQ(read_register(2, 7), (Regs{0x26, 0x03, 0x14, 0x06, 0x81, 0x30, 0x59}));
}

TEST_F(RtcTest, EpochOverrideStandsStill) {
    gba::ConsoleOptions epoch;
    epoch.rtc_epoch = 0;
    options = epoch;
    make_clock();
    // Second 0 is Thursday 1970-01-01 at midnight, and midnight reads 0x12 in 12-hour mode.
    EXPECT_EQ(read_register(2, 7), (Regs{0x70, 0x01, 0x01, 0x04, 0x12, 0x00, 0x00}));
    steady += 1000;
    EXPECT_EQ(rtc->now_seconds(), 0);
    write_register(1, {0x40});
    // A fixed epoch can still be set by the game: the written time replaces it and then stands
    // still too, whatever the steady clock does.
    write_register(2, {0x24, 0x02, 0x29, 0x04, 0x00, 0x30, 0x00});
    steady += 1000;
    EXPECT_EQ(rtc->now_seconds(), 1709166600);  // 2024-02-29 00:30:00
}

TEST_F(RtcTest, EpochOptionIsTakenAtConstructionAndClamped) {
    // The two extremes are pulled in to the clock's own limits and still count as given. An epoch
    // of 0 with the override off means that none was set.
    const std::tuple<std::optional<std::int64_t>, bool, std::int64_t> cases[] = {
        {1000000000, true, 1000000000},
        {-86400, true, -86400},
        {std::nullopt, false, 0},
        {INT64_MAX, true, GbaRtc::kMaxSeconds},
        {INT64_MIN, true, GbaRtc::kMinSeconds}};
    for (auto [epoch, on, seconds] : cases) {
        gba::ConsoleOptions o;
        o.rtc_epoch = epoch;
        GbaRtc r(o);
        EXPECT_EQ(r.epoch_override, on) << epoch.value_or(0);
        EXPECT_EQ(r.epoch_seconds, seconds) << epoch.value_or(0);
    }
}

TEST_F(RtcTest, StatusRegisterAndPowerFlag) {
    GbaRtc fresh;
    // Both top bits are set so that the start can be seen to clear bit 7 and keep bit 6, the
    // 24-hour setting.
    fresh.status = 0xC0;
    fresh.host_clock = rtc->host_clock;
    fresh.start_clock();
    EXPECT_EQ(fresh.status, 0x40);  // power-loss flag cleared at start
    // The value is written in one bit order and read in the other; 0x4A would come back reversed
    // as 0x52 if either side used the wrong order.
    write_register(1, {0x4A}, Order::lsb_first);
    EXPECT_EQ(read_register(1, 1, Order::msb_first), (Regs{0x4A}));
}

TEST_F(RtcTest, ExtraClocksAndUnknownRegistersChangeNothing) {
    select();
    send_byte(0x63, Order::msb_first);  // status read
    EXPECT_EQ(receive_byte(Order::lsb_first), 0x00);
    // The status register has one byte, so these eight clocks run past its end and read zeros.
    EXPECT_EQ(receive_byte(Order::lsb_first), 0x00);  // past the register
    deselect();
    // Register 5 holds nothing, so its two bytes are clocked in and have no effect on mode or
    // time.
    write_register(5, {0xFF, 0xFF});
    EXPECT_EQ(rtc->status, 0);
    EXPECT_EQ(rtc->offset, 0);
}

TEST_F(RtcTest, DeselectMidByteAbandonsTheTransfer) {
    select();
    send_bit(0);
    send_bit(1);
    deselect();
    // The two bits sent before must be forgotten. If they still counted, the next command would be
    // complete two bits early and name another register.
    EXPECT_EQ(read_register(1, 1), (Regs{0x00}));
    EXPECT_EQ(rtc->reg, 1);
}

TEST_F(RtcTest, GuestCyclesDriveTheClock) {
    rtc->use_guest_cycles(946684800, 0);  // 2000-01-01
    rtc->add_cycles(3u << 24);
    // Together this is one cycle short of four seconds, so the clock shows three. The part of a
    // second is kept between calls, which is why one more cycle completes it.
    rtc->add_cycles((1u << 24) - 1);
    EXPECT_EQ(rtc->now_seconds(), 946684803);
    rtc->add_cycles(1);
    EXPECT_EQ(rtc->now_seconds(), 946684804);
}

TEST_F(RtcTest, ReplayPinHoldsHostTime) {
    write_register(1, {0x40});
    // In 24-hour mode this is 13:30:45 against the host's 12:30:45, an offset of 3600 seconds.
    write_register(3, {0x13, 0x30, 0x45});  // one hour ahead
    rtc->set_replay_time(1000);
    // The replay time takes the place of the host time, and the offset set by the game is still
    // added: 1000 + 3600. Steady time no longer counts.
    EXPECT_EQ(rtc->now_seconds(), 1000 + 3600);
    steady += 50;
    EXPECT_EQ(rtc->now_seconds(), 1000 + 3600);
    // INT64_MIN is not taken as a time; it removes the pin.
    rtc->set_replay_time(INT64_MIN);
    EXPECT_FALSE(rtc->replay_time.has_value());
}

TEST_F(RtcTest, TraceLinesDescribeCommandsAndSettings) {
    gba::ConsoleOptions trace;
    trace.rtc_trace = true;
    options = trace;
    make_clock();
    // Done before the capture starts, so its own trace line stays out of the expected text. It
    // also selects 24-hour mode, in which the hour byte 0x23 below means 23.
    write_register(1, {0x40});
    testing::internal::CaptureStderr();
    read_register(2, 7);
    write_register(2, {0x24, 0x12, 0x01, 0x00, 0x23, 0x59, 0x00}, Order::lsb_first);
    const std::string err = testing::internal::GetCapturedStderr();
    // The offset is the written time minus the host's, here -40393905. The trace prints it with
    // its sign.
    const std::int64_t offset = 1733097540 - 1773491445;
    EXPECT_EQ(err,
              "rtc: cmd reg=2 read len=7 msb\n"
              "rtc: cmd reg=2 write len=7 lsb\n"
              "rtc: clock set to 2024-12-01 23:59:00 (offset " +
                  std::to_string(offset) + " s)\n");
}

TEST(RtcCalendarTest, CivilConversionsMatchTheCalendar) {
    struct Case {
        RtcCivilTime t;
        std::int64_t seconds;
    };
    // The rows cover the places where such conversions tend to slip: the second before 1970, a
    // leap day, the first days of years 0 and 1, and the last second of year 9999.
    const Case cases[] = {
        {civil(1970, 1, 1, 4, 0, 0, 0), 0},
        {civil(1969, 12, 31, 3, 23, 59, 59), -1},
        {civil(2000, 1, 1, 6, 0, 0, 0), 946684800},
        {civil(2024, 2, 29, 4, 0, 30, 0), 1709166600},
        {civil(2024, 12, 1, 0, 23, 59, 0), 1733097540},
        {civil(1, 1, 1, 1, 0, 0, 0), -62135596800},
        {civil(0, 1, 1, 6, 0, 0, 0), -62167219200},
        {civil(9999, 12, 31, 5, 23, 59, 59), 253402300799},
    };
    // Each row is checked in both directions. The weekday matters on the way back, where it has to
    // be worked out from the seconds.
    for (const Case& c : cases) {
        EXPECT_EQ(GbaRtc::civil_to_seconds(c.t), c.seconds) << c.t.year;
        const RtcCivilTime back = GbaRtc::seconds_to_civil(c.seconds);
        EXPECT_EQ(back.year, c.t.year);
        EXPECT_EQ(back.month, c.t.month);
        EXPECT_EQ(back.day, c.t.day);
        EXPECT_EQ(back.weekday, c.t.weekday) << c.t.year;
        EXPECT_EQ(back.hour, c.t.hour);
        EXPECT_EQ(back.minute, c.t.minute);
        EXPECT_EQ(back.second, c.t.second);
    }
    // Readings past the calendar range are held at its ends.
    EXPECT_EQ(GbaRtc::seconds_to_civil(INT64_MAX).year, 9999);
    // The extreme inputs also check that the conversion does not overflow on its way to the
    // limits.
    EXPECT_EQ(GbaRtc::seconds_to_civil(INT64_MIN).year, 0);
}

}  // namespace
