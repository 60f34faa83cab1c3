#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/bus/gba_bus.h"

namespace bus_test {

// A bus with a loaded BIOS image and a 1 MiB cartridge image, both zero
// except where a test puts bytes.
struct BusFixture : ::testing::Test {
    void SetUp() override {
        bios_bytes.assign(gba::BiosImage::kSize, 0);
        rom.assign(0x100000, 0);
    }
    void load_bios() {
        std::string error;
        ASSERT_TRUE(bios.load_from_memory(bios_bytes.data(), bios_bytes.size(), "", &error)) << error;
        bus->bios = &bios;
    }
    void load_rom() {
        bus->rom = rom.data();
        bus->rom_size = rom.size();
        bus->mapper.reset(rom.data(), rom.size());
    }
    static void put32(std::vector<std::uint8_t>& mem, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) mem[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    gba::BiosImage bios;
    std::vector<std::uint8_t> bios_bytes;
    std::vector<std::uint8_t> rom;
};

}  // namespace bus_test
