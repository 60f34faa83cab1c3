// The real program runs a cartridge that writes write-only and masked I/O
// registers and reads them back; its IWRAM dump holds what each read gave.
// The expected values are the documented console's: masked registers drop
// their unused and write-only bits, a 32-bit fragment with nothing readable
// floats (the cartridge places a marker word where the prefetched opcode
// sits), and the unreadable half of a readable fragment reads 0.
#include <gmock/gmock.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "session_program_support.h"

namespace session_test {
namespace {

struct Expected {
    const char* what;
    std::uint32_t value;
};

// In the cartridge's read order, from IWRAM 0x03000100 on.
constexpr Expected kReads[] = {
    {"BG0CNT (bit 13 reads 0)", 0xDFFF},
    {"BG1CNT (bit 13 reads 0)", 0xDFFF},
    {"BG2CNT", 0xFFFF},
    {"BG0HOFS, write-only", 0xC010},
    {"BG2PA, write-only", 0xC020},
    {"WIN0H, write-only", 0xC040},
    {"WININ", 0x3F3F},
    {"WINOUT", 0x3F3F},
    {"MOSAIC, write-only", 0xC04C},
    {"0x04E beside MOSAIC", 0xD04E},
    {"BLDCNT", 0x3FFF},
    {"BLDALPHA", 0x1F1F},
    {"BLDY, write-only", 0xC054},
    {"SOUND1CNT_L", 0x007F},
    {"SOUND1CNT_H, length write-only", 0xFFC0},
    {"SOUND1CNT_X, only the length enable", 0x4000},
    {"0x066 beside SOUND1CNT_X", 0x0000},
    {"SOUND3CNT_L", 0x00E0},
    {"SOUND3CNT_H, length write-only", 0xE000},
    {"SOUND4CNT_L, length write-only", 0xFF00},
    {"SOUNDCNT_L", 0xFF77},
    {"SOUNDCNT_H, FIFO resets write-only", 0x770F},
    {"SOUNDCNT_X, no channel playing", 0x0080},
    {"FIFO_A, write-only", 0xC0A0},
    {"0x0A8, unused", 0xC0A8},
    {"DMA0SAD, write-only", 0xC0B0},
    {"DMA0CNT_L beside DMA0CNT_H", 0x0000},
    {"DMA0CNT_H (no DRQ bit)", 0x77E0},
    {"DMA3CNT_H", 0x7FE0},
    {"0x0E0, unused", 0xC0E0},
    {"TM0CNT_H", 0x0047},
    {"0x110, unused", 0xC110},
    {"KEYCNT", 0xC3FF},
    {"JOYSTAT, no JOY bus partner", 0x0030},
    {"0x206 beside WAITCNT", 0x0000},
    {"0x20C, unused", 0xC20C},
    {"0x410, past the block", 0xC410},
    {"0x804, past memory control", 0xC804},
    {"DMA0CNT as a word", 0x77E00000},
    {"DMA0SAD as a word", 0xD0B0C0B0},
    {"MOSAIC as a word", 0xD04CC04C},
    {"SOUND1CNT_X as a word", 0x00004000},
    {"byte 0x04E, unused", 0x4E},
    {"byte 0x009, BG0CNT high", 0xDF},
};

std::uint32_t word_at(const std::vector<char>& bytes, std::size_t offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<std::uint8_t>(bytes[offset + i])} << (8 * i);
    return v;
}

TEST(SessionIoReadbackTest, WriteOnlyAndMaskedRegistersReadAsTheConsoleDoes) {
    WorkDir dir;
    const std::string iwram = (dir / "iwram.bin").string();
    const ProgramRun r = dir.run({"--no-launcher", "--bios", fixture("test_bios.bin"), "--bios-sha1",
                                  sha1_of(fixture("test_bios.bin")), "--rom", fixture("session_io_readback.gba"),
                                  "--rom-sha1", sha1_of(fixture("session_io_readback.gba")), "--save",
                                  (dir / "default.sav").string(), "--frames", "2"},
                                 {"CORVANTEL_IWRAM_DUMP=" + iwram});
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream in(iwram, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 32768u);
    constexpr std::size_t kBase = 0x100;
    constexpr std::size_t kCount = sizeof kReads / sizeof kReads[0];
    ASSERT_EQ(word_at(bytes, kBase + 4 * kCount), 0x600D600Du) << "the program did not finish its reads";
    for (std::size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(word_at(bytes, kBase + 4 * i), kReads[i].value) << kReads[i].what << std::hex << " (read " << i << ")";
}

}  // namespace
}  // namespace session_test
