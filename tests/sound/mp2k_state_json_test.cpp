// The JSON view of the driver state, read back by Python's json module.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "gba/apu/mp2k_state_json.h"
#include "gba/bus/gba_bus.h"

namespace {

// SetUp stores this address at 0x03007FF0, where the code under test looks for it. The channel
// records begin 80 bytes in and take 64 bytes each, so twelve of them end at 0x03001350.
constexpr std::uint32_t kInfo = 0x03001000;

// Writes straight into the RAM arrays, bypassing the bus and its counters. Whatever is not in
// region 3 lands in EWRAM, wrapped to its size, so pass RAM addresses only.
void put8(gba::GbaBus& bus, std::uint32_t a, std::uint8_t v) {
    if ((a >> 24) == 3) bus.iwram[a & 0x7FFF] = v;
    else bus.ewram[a & 0x3FFFF] = v;
}
// Low byte first, as the CPU stores it. Going byte by byte also lets the address be unaligned.
void put16(gba::GbaBus& bus, std::uint32_t a, std::uint16_t v) {
    put8(bus, a, static_cast<std::uint8_t>(v));
    put8(bus, a + 1, static_cast<std::uint8_t>(v >> 8));
}
void put32(gba::GbaBus& bus, std::uint32_t a, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) put8(bus, a + i, static_cast<std::uint8_t>(v >> (8 * i)));
}

// Writes `json` to a file and runs `script` on it with Python (the parsed
// value is `d`); returns what the script printed, or "PARSE ERROR".
std::string python_view(const std::string& json, const std::string& script) {
    // The test's name keeps the files of different tests apart. Calls within one test share a
    // path, which works because each call removes its file before returning.
    const auto path = std::filesystem::temp_directory_path() /
                      ("mp2k_json_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json");
    std::ofstream(path, std::ios::binary) << json;
    // The script sits between single quotes for the shell, so it must not contain one itself;
    // strings inside it use double quotes. The line feeds are real ones, since Python needs the
    // try block on separate lines.
    const std::string cmd =
        "python3 -c 'import json,sys\ntry:\n d=json.load(open(sys.argv[1]))\n"
        "except Exception:\n print(\"PARSE ERROR\"); sys.exit(0)\n" +
        script + "' " + path.string();
    std::string out;
    // If the pipe cannot be opened the result stays empty, which fails the caller's comparison.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::filesystem::remove(path);
    return out;
}

class Mp2kStateJsonTest : public ::testing::Test {
protected:
    void SetUp() override { put32(*bus, 0x03007FF0, kInfo); }
    std::string json() {
        std::string out;
        gba::mp2k_state_json(*bus, out);
        return out;
    }
    void channel(std::uint32_t k, std::uint8_t status, std::uint8_t type, std::uint32_t count, std::uint32_t wav) {
        // Channel 4, for example, starts at 0x03001000 + 80 + 256 = 0x03001150. The helper sets
        // four fields and leaves the others at what the RAM held.
        const std::uint32_t r = kInfo + 80 + 64 * k;
        put8(*bus, r, status);
        put8(*bus, r + 1, type);
        put32(*bus, r + 24, count);
        put32(*bus, r + 36, wav);
    }
    void wave(std::uint32_t a, std::uint16_t status, std::uint32_t loop, std::uint32_t size) {
        put16(*bus, a + 2, status);
        put32(*bus, a + 8, loop);
        put32(*bus, a + 12, size);
    }
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
};

TEST_F(Mp2kStateJsonTest, NullSoundInfoIsTheErrorObject) {
    put32(*bus, 0x03007FF0, 0);
    const std::string j = json();
    // "ok" stays true although nothing is playing: the query itself worked, and "live" with
    // "reason" tells that there is no driver state to show.
    EXPECT_EQ(j, "{\"ok\":true,\"live\":false,\"reason\":\"SoundInfo ptr 0x00000000 out of RAM\",\"sound_info\":0}");
    EXPECT_EQ(python_view(j, "print(d[\"ok\"], d[\"live\"], d[\"sound_info\"], d[\"reason\"])"),
              "True False 0 SoundInfo ptr 0x00000000 out of RAM\n");
}

TEST_F(Mp2kStateJsonTest, CartridgePointerIsOutOfRam) {
    // A wave may lie in the cartridge, but the driver's own record may not. The number is decimal
    // in "sound_info" (0x08001234 is 134222388) and hexadecimal in the reason.
    put32(*bus, 0x03007FF0, 0x08001234);
    EXPECT_EQ(python_view(json(), "print(d[\"sound_info\"], d[\"reason\"])"),
              "134222388 SoundInfo ptr 0x08001234 out of RAM\n");
}

TEST_F(Mp2kStateJsonTest, AppendsToWhatTheCallerHas) {
    put32(*bus, 0x03007FF0, 0);
    std::string out = "mp2k=";
    gba::mp2k_state_json(*bus, out);
    EXPECT_EQ(out.rfind("mp2k={\"ok\":true,", 0), 0u);
}

TEST_F(Mp2kStateJsonTest, ChannelsAreReportedAndCorruptOnesMarked) {
    put32(*bus, kInfo, 0x68736D54);
    // The top bit is dropped: 0xB0 gives 0x30, printed as 48. The master volume below likewise
    // keeps its low four bits, so 0x5C gives 12.
    put8(*bus, kInfo + 5, 0xB0);  // reverb 0x30
    put8(*bus, kInfo + 6, 40);    // shown as 12
    put8(*bus, kInfo + 7, 0x5C);  // master volume 0x0C
    put32(*bus, kInfo + 16, 224);
    put32(*bus, kInfo + 20, 13379);
    wave(0x02001000, 0x4000, 10, 500);
    wave(0x02002000, 0, 0, 0);
    channel(0, 0x80, 0x00, 100, 0x02001000);         // good looped wave
    // An address outside the wave regions is reported with size 0, so no header is taken from it.
    channel(1, 0x80, 0x00, 100, 0x05000000);         // wave outside every wave region
    channel(2, 0x03, 0x01, 0, 0x05000000);           // tone channel: its wave does not matter
    channel(3, 0x02, 0x00, 0, 0x02002000);           // header of size 0
    // The address is a valid one, so the region check passes and it is the header check that marks
    // this channel.
    channel(4, 0x01, 0x00, 0x02000000, 0x02001000);  // wave + count leaves RAM
    // 0x02001000 + 0x02000000 is 0x04001000, well past the end of EWRAM, although the header
    // itself is good.
    channel(5, 0x00, 0x00, 0, 0x05000000);           // inactive
    // The second line printed pairs with the six channels above in order. Channel 11 was never set
    // up, and its presence shows that twelve records are written whatever their state.
    const std::string script =
        "print(d[\"ident\"], d[\"live\"], d[\"master_vol\"], d[\"reverb\"], d[\"max_chans\"], d[\"pcm_freq\"], "
        "d[\"spv\"], len(d[\"channels\"]), d[\"any_corrupt\"])\n"
        "print([c[\"corrupt\"] for c in d[\"channels\"][:6]])\n"
        "c=d[\"channels\"][0]\n"
        "print(c[\"ch\"], c[\"active\"], c[\"wav\"], c[\"wav_region_ok\"], c[\"wav_hdr_ok\"], c[\"wav_size\"], "
        "c[\"wav_loop\"], c[\"loop\"], c[\"count\"])\n"
        "print(d[\"channels\"][1][\"wav_region_ok\"], d[\"channels\"][1][\"wav_size\"], "
        "d[\"channels\"][3][\"wav_hdr_ok\"], d[\"channels\"][11][\"ch\"])";
    EXPECT_EQ(python_view(json(), script),
              "1752395092 True 12 48 12 13379 224 12 True\n"
              "[False, True, False, True, True, False]\n"
              "0 True 33558528 True True 500 10 True 100\n"
              "False 0 False 11\n");
}

TEST_F(Mp2kStateJsonTest, LongestRecordsStayValidJson) {
    // Every number at its widest: ten-digit counts, frequencies and wave
    // sizes, the widest wave address inside a wave region.
    put32(*bus, kInfo, 0xFFFFFFFF);
    put32(*bus, kInfo + 16, 0xFFFFFFFF);
    put32(*bus, kInfo + 20, 0xFFFFFFFF);
    // The header lies clear of both the channel records, which end at 0x03001350, and the pointer
    // at 0x03007FF0, so filling it overwrites neither.
    wave(0x03007000, 0x3FFF, 0xFFFFFFFF, 0xFFFFFFFF);
    for (std::uint32_t k = 0; k < 12; ++k) {
        const std::uint32_t r = kInfo + 80 + 64 * k;
        for (std::uint32_t i = 0; i < 64; ++i) put8(*bus, r + i, 0xFF);
        // Six channels get the address whose header has the widest numbers, and six get the widest
        // address itself. Their type byte is 0xFF rather than 0, so, as with the tone channel
        // above, a bad wave does not count as corruption.
        put32(*bus, r + 36, k < 6 ? 0x03007000 : 0xFFFFFFF0);
    }
    const std::string j = json();
    EXPECT_EQ(python_view(j,
                          "c=d[\"channels\"]\n"
                          "print(len(c), c[11][\"freq\"], c[0][\"wav_size\"], c[0][\"wav_hdr_ok\"], "
                          "d[\"any_corrupt\"])"),
              "12 4294967295 4294967295 False False\n");
}

TEST_F(Mp2kStateJsonTest, ReadsHaveNoSideEffects) {
    // A wave address in the EEPROM's window: a real read would clock the
    // chip's serial output.
    bus->saves.enable_eeprom(8192);
    // The chip is placed in the middle of a read, at index 5, so a single real bus read in its
    // window would show as a moved index.
    bus->saves.eeprom_reading = 1;
    bus->saves.eeprom_read_index = 5;
    put32(*bus, kInfo, 0x68736D54);
    channel(0, 0x80, 0x00, 0, 0x0D000000);
    // Taken after the setup and just before the call, so the comparison covers the JSON code
    // alone.
    const std::uint64_t unmapped = bus->unmapped_count;
    const std::string j = json();
    EXPECT_EQ(bus->saves.eeprom_read_index, 5u);
    EXPECT_EQ(bus->saves.eeprom_reading, 1);
    EXPECT_EQ(bus->unmapped_count, unmapped);
    EXPECT_EQ(python_view(j, "print(d[\"channels\"][0][\"wav_region_ok\"])"), "True\n");
}

}  // namespace
