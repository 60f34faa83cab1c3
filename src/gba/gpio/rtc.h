#pragma once
// Cartridge real-time clock (Seiko S-3511 style) behind the GPIO port: a
// 3-wire serial device (pin 0 clock, pin 1 data, pin 2 chip select) with a
// status register and BCD date/time registers. It keeps no time of its own:
// guest time is the host's local time (or a fixed epoch, or counted guest
// cycles) plus the offset the game's own setting leaves.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gba/gpio/gpio_device.h"
#include "gba/options/console_options.h"
#include "platform/snapshot/snapshot_section.h"

namespace gba {

struct RtcCivilTime {
    std::int32_t year = 1970;
    std::uint8_t month = 1;    // 1-12
    std::uint8_t day = 1;      // 1-31
    std::uint8_t weekday = 4;  // 0 = Sunday
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
};

// Where host time comes from; the platform's clocks unless a test or host
// puts its own in.
struct RtcHostClock {
    std::function<RtcCivilTime()> local_time;
    std::function<std::int64_t()> steady_seconds;
};
RtcHostClock platform_rtc_host_clock();

class GbaRtc : public GpioDevice {
public:
    static constexpr std::size_t kSnapshotBlockSize = 42;
    // Guest seconds are kept within years 0000-9999.
    static constexpr std::int64_t kMinSeconds = -62167219200LL;  // 0000-01-01 00:00:00
    static constexpr std::int64_t kMaxSeconds = 253402300799LL;  // 9999-12-31 23:59:59

    enum TransferState : std::uint32_t { kIdle = 0, kCommand = 1, kSending = 2, kReceiving = 3 };

    // Takes the fixed epoch and the trace switch now; keeps `rtc_off` for
    // configure.
    explicit GbaRtc(const ConsoleOptions& options = {});

    bool enabled() const override { return enabled_ != 0; }
    void write_pins(std::uint8_t value) override;
    int read_pin(int pin) const override;

    // Fitted when the image carries "SIIRTC_V" and the clock is not switched
    // off; starts the clock.
    void configure(const std::uint8_t* rom, std::size_t size);
    void start_clock();
    void reset_registers();
    std::int64_t now_seconds() const;

    void use_guest_cycles(std::int64_t base_seconds, std::uint64_t cycle_count);
    void add_cycles(std::uint32_t n);

    // Replay pin: the host-derived time is held at `seconds`; the minimum
    // 64-bit value releases it.
    void set_replay_time(std::int64_t seconds);

    RtcCivilTime host_civil_time() const;
    RtcCivilTime guest_civil_time() const;

    static std::int64_t civil_to_seconds(const RtcCivilTime& t);
    static RtcCivilTime seconds_to_civil(std::int64_t seconds);

    std::uint8_t bit_position() const;
    void advance_bit(bool commit);

    // The clock block inside "BUS0" (42 bytes). An inconsistent block is
    // refused (false, message in `error`, reader's ok cleared) and nothing
    // changes; a short block reads its missing fields as 0.
    void write_snapshot(std::vector<std::uint8_t>& out) const;
    bool read_snapshot(SnapshotReader& in, std::string* error = nullptr);
    static bool check_snapshot(SnapshotReader in, std::string* error = nullptr);

    static std::uint64_t register_length(std::uint8_t reg);

    std::uint8_t cycle_clock = 0;
    std::uint64_t cycles = 0;  // 2^24 make one second
    std::uint8_t enabled_ = 0;
    std::uint8_t sck_level = 0;
    std::uint8_t cs_high = 0;
    std::uint8_t sio_out = 0;
    std::uint32_t transfer_state = kIdle;
    std::uint8_t command = 0;
    std::uint8_t bit_index = 0;
    std::uint64_t byte_index = 0;
    std::uint64_t transfer_length = 0;
    std::uint8_t regs[7] = {};
    std::uint8_t reg = 0;
    std::uint8_t data_lsb_first = 0;
    std::uint8_t status = 0;  // bit 6 = 24-hour mode, bit 7 = power-loss flag
    std::int64_t offset = 0;
    std::uint8_t started = 0;
    std::int64_t base_seconds = 0;
    std::int64_t steady_base = 0;
    std::uint8_t epoch_override = 0;
    std::optional<std::int64_t> replay_time;
    std::int64_t epoch_seconds = 0;
    std::uint8_t trace = 0;

    RtcHostClock host_clock = platform_rtc_host_clock();

private:
    std::int64_t host_seconds() const;  // without offset and replay pin
    std::int64_t steady_now() const;
    void clock_bit(std::uint8_t bit);
    void begin_command();
    void load_registers();
    void commit_write();
    void set_clock(const RtcCivilTime& t);
    std::uint8_t encode_hour(std::uint8_t hour) const;
    std::uint8_t decode_hour(std::uint8_t b) const;

    bool switched_off_ = false;
};

}  // namespace gba
