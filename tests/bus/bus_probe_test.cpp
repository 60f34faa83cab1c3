// A guest program run by the reference interpreter on the console bus.
#include <gtest/gtest.h>

#include <memory>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/interpreter.h"
#include "fixtures/fixture_files.h"
#include "gba/bus/gba_bus.h"

namespace {

using quenlo::fixtures::halfword_at;
using quenlo::fixtures::read_fixture;
using quenlo::fixtures::read_symbols;

// The top byte is widened before its shift because, promoted to int, a value of 0x80 or more would
// be shifted into the sign bit; the other three shifts stay within int.
std::uint32_t word(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t{p[3]} << 24; }

TEST(BusProbeTest, GuestProgramSeesTheConsoleMemoryMap) {
    const std::vector<std::uint8_t> image = read_fixture("bus_probe.gba");
    ASSERT_FALSE(image.empty());
    const auto symbols = read_symbols("bus_probe");
    ASSERT_TRUE(symbols.count("thumb_done") && symbols.count("open_load") && symbols.count("_start"));

    auto bus = std::make_unique<gba::GbaBus>();
    bus->rom = image.data();
    bus->rom_size = image.size();
    bus->mapper.reset(image.data(), image.size());
    // The program runs outside the BIOS, so its protected load must answer this latched word; the
    // check at IWRAM + 8 expects it back.
    bus->bios_latch = 0xE3A02004;

    armv4t::InterpreterState cpu;
    cpu.psr = static_cast<std::uint16_t>(armv4t::kModeSystem << armv4t::kPsrModeShift);
    cpu.r[15] = symbols.at("_start");
    const std::uint32_t end = symbols.at("thumb_done");
    int steps = 0;
    // The 200-step limit stops a program that never reaches thumb_done; the comparison after the
    // loop then fails instead of the test hanging.
    for (; steps < 200 && cpu.r[15] != end; ++steps) {
        const std::uint32_t pc = cpu.r[15];
        // What the execution core publishes before each instruction.
        bus->fetch_pc = pc;
        bus->fetch_thumb = cpu.thumb;
        bus->bios_readable = pc <= 0x3FFF;
        armv4t::DecodedInsn insn;
        if (cpu.thumb) armv4t::decode_thumb(&insn, bus->peek16(pc), pc);
        else armv4t::decode_arm(&insn, bus->peek32(pc), pc);
        std::uint32_t cycles = 0;
        ASSERT_LE(armv4t::execute(cpu, *bus, insn, &cycles), armv4t::kExecExceptionReturn) << std::hex << pc;
    }
    ASSERT_EQ(cpu.r[15], end);

    EXPECT_EQ(word(bus->iwram + 0), 0x5FFFu);      // WAITCNT read-back
    EXPECT_EQ(word(bus->iwram + 4), 0x0D000020u);  // memory control
    EXPECT_EQ(word(bus->iwram + 8), 0xE3A02004u);  // protected BIOS
    EXPECT_EQ(word(bus->iwram + 12), 0x1234u);     // VRAM 0x18000 shows 0x10000
    EXPECT_EQ(bus->palette[0], 0xAB);
    EXPECT_EQ(bus->palette[1], 0xAB);
    EXPECT_EQ(bus->oam[0], 0x34);
    EXPECT_EQ(bus->oam[1], 0x12);
    EXPECT_EQ(bus->vram[2], 0xAB);
    EXPECT_EQ(bus->vram[3], 0xAB);
    EXPECT_EQ(bus->vram[0x10000], 0x34);
    EXPECT_EQ(bus->vram[0x10001], 0x12);
    EXPECT_EQ(bus->waits->prefetch_enabled, 1u);
    // WAITCNT 0x5FFF has bits 2-3 equal to 3, which gives 8 wait states for a first access to
    // region 0x08, and bit 14 set, which turns the prefetch buffer on.
    EXPECT_EQ(bus->waits->n16[8], 8);

    // Thumb open bus shows the halfword at pc + 4 in both lanes: multiplying by 0x10001 turns
    // 0x1234 into 0x12341234. Subtracting 0x08000000 turns the cartridge address into an offset in
    // the image.
    const std::uint32_t prefetched = halfword_at(image, symbols.at("open_load") + 4 - 0x08000000);
    EXPECT_EQ(word(bus->iwram + 0x10), prefetched * 0x10001u);
    EXPECT_EQ(cpu.r[2], 0xFFFFu);        // no save chip: the lines float high
    EXPECT_EQ(bus->unmapped_count, 3u);  // open-bus load, empty save read and write
}

}  // namespace
