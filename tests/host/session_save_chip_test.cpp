// The real program with Flash and EEPROM test cartridges: the battery file
// holds the raw chip image after the run, goes through ".tmp" and rename,
// and is loaded by the next run; and a loaded machine state restarts the
// guest clock.
#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "session_program_support.h"

namespace session_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SessionSaveChipTest : public ::testing::Test {
protected:
    std::vector<std::string> args(const char* cart, std::vector<std::string> more) {
        std::vector<std::string> a = {"--no-launcher", "--bios",     fixture("test_bios.bin"),
                                      "--bios-sha1",   bios_sha1_,   "--rom",
                                      fixture(cart),   "--rom-sha1", sha1_of(fixture(cart))};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    WorkDir dir_;
    std::string bios_sha1_ = sha1_of(fixture("test_bios.bin"));
};

struct ChipCase {
    const char* cart;
    std::size_t size;  // bytes of the chip image
    // Bytes the program leaves after its first boot (offset, value); every
    // other byte stays erased (0xFF).
    std::vector<std::pair<std::size_t, unsigned char>> written;
};

class SessionSaveChipFileTest : public SessionSaveChipTest, public ::testing::WithParamInterface<ChipCase> {};

std::string image_with(const ChipCase& c) {
    std::string image(c.size, '\xFF');
    for (const auto& [at, value] : c.written) image[at] = static_cast<char>(value);
    return image;
}

TEST_P(SessionSaveChipFileTest, RawChipImageIsWrittenAndLoadedByTheNextRun) {
    const ChipCase& c = GetParam();
    const std::string save = (dir_ / "chip.sav").string();
    const auto run_args = args(c.cart, {"--save", save, "--frames", "2"});
    const ProgramRun first = dir_.run(run_args);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_THAT(first.out, Not(HasSubstr("save_loaded")));
    // Erased byte 0 reads 0xFF, so the first boot count is 0x00.
    const std::string expected = image_with(c);
    EXPECT_EQ(read_text(save), expected);
    EXPECT_FALSE(std::filesystem::exists(save + ".tmp"));

    const ProgramRun second = dir_.run(run_args);
    ASSERT_EQ(second.code, 0) << second.err;
    const std::string size = std::to_string(c.size);
    EXPECT_THAT(second.out, HasSubstr("save_loaded path=\"" + save + "\" size=" + size + "/" + size + "\n"));
    std::string counted = expected;
    counted[0] = '\x01';
    EXPECT_EQ(read_text(save), counted);
    EXPECT_FALSE(std::filesystem::exists(save + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SessionSaveChipFileTest,
    ::testing::Values(
        // Flash: boot count, marker, and the last byte of the 64 KiB chip.
        ChipCase{"session_flash_save.gba", 0x10000, {{0, 0x00}, {1, 0xA5}, {0xFFFF, 0x3C}}},
        // EEPROM: block 0 is count, 0xA5, 12 34 56 78 9A BC, first bit first.
        ChipCase{"session_eeprom_save.gba",
                 8192,
                 {{0, 0x00}, {1, 0xA5}, {2, 0x12}, {3, 0x34}, {4, 0x56}, {5, 0x78}, {6, 0x9A}, {7, 0xBC}}}),
    [](const ::testing::TestParamInfo<ChipCase>& info) {
        return std::string(info.param.cart).find("flash") != std::string::npos ? std::string("Flash")
                                                                               : std::string("Eeprom");
    });

// The MMIO capture stamps each register write with the guest clock; the
// CPU-bound cartridge acknowledges IF in its VBlank handler.
std::vector<unsigned long long> if_write_cycles(const std::string& csv) {
    std::vector<unsigned long long> cycles;
    for (const std::string& line : lines_of(csv)) {
        if (line.find(",0x04000202,") == std::string::npos) continue;
        const std::size_t first = line.find(',');
        cycles.push_back(std::strtoull(line.c_str() + first + 1, nullptr, 10));
    }
    return cycles;
}

TEST_F(SessionSaveChipTest, LoadedStateRestartsTheGuestClockAndCountsFramesFromTheLoadedOne) {
    const std::string state = (dir_ / "f2.state").string();
    // Interpreted: a program that never waits gives the bridge no point to stop at.
    const ProgramRun first =
        dir_.run(args("cart_cpu_bound.gba", {"--frames", "2", "--dump-state", state}), {"CORVANTEL_FORCE_INTERP=1"});
    ASSERT_EQ(first.code, 0) << first.err;
    const ProgramRun second = dir_.run(args("cart_cpu_bound.gba", {"--frames", "1", "--load-state", state}),
                                       {"CORVANTEL_FORCE_INTERP=1", "CORVANTEL_MMIO_DUMP=m.csv"});
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr("bounded_run start_frame=2 end_frame=3 "));
    const std::vector<unsigned long long> cycles = if_write_cycles(read_text(dir_ / "m.csv"));
    ASSERT_FALSE(cycles.empty());
    // The first VBlank after the load comes 160 lines of 1,232 cycles into
    // the frame; a clock carried over from the state would read past 2
    // frames of 280,896 cycles.
    EXPECT_GE(cycles.front(), 160ull * 1232);
    EXPECT_LT(cycles.front(), 280896ull);
}

}  // namespace
}  // namespace session_test
