// The access costs emitted code computes inline (generated_code.h) against
// the runtime's own out-of-line answers, on a booted machine under several
// WAITCNT settings: the same cycles, and the same prefetch buffer after.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fixtures/fixture_files.h"
#include "runtime/codegen/generated_code.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/region/native_region.h"

namespace {

constexpr std::uint32_t kWaitcnt = 0x04000204u;

struct Setting {
    const char* name;
    std::uint16_t waitcnt;
};
// Power-on waits with the buffer off; fast ROM waits with it on; slow waits
// with it on and the SRAM wait at its longest.
constexpr Setting kSettings[] = {{"BufferOff", 0x0000}, {"FastWithBuffer", 0x4317}, {"SlowWithBuffer", 0x4003}};

std::unique_ptr<runtime_harness::Machine> booted(std::uint16_t waitcnt) {
    runtime_harness::power_on_reset();
    auto machine = std::make_unique<runtime_harness::Machine>();
    std::string error;
    EXPECT_TRUE(machine->load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                              quenlo::fixtures::read_fixture("cart_cpu_bound.gba"), &error))
        << error;
    machine->attach();
    bus_write_u16(kWaitcnt, waitcnt);
    return machine;
}

TEST(EmittedCostsTest, PrefetchCorrectionAsTheRuntimeGivesIt) {
    // Instruction pcs across the regions the buffer does and does not serve.
    const std::uint32_t pcs[] = {0x00000100u, 0x02000100u, 0x03000100u, 0x07FFFFFEu, 0x08000100u,
                                 0x0A000100u, 0x0C000100u, 0x0DFFFFFCu, 0x0E000000u, 0x0F000000u};
    for (const Setting& s : kSettings) {
        const auto machine = booted(s.waitcnt);
        EXPECT_EQ(g_runtime_waits.prefetch_enabled != 0, (s.waitcnt & 0x4000u) != 0) << s.name;
        for (std::uint32_t pc : pcs) {
            for (std::uint32_t thumb = 0; thumb < 2; ++thumb) {
                for (std::uint32_t cycles : {1u, 3u, 9u, 40u}) {
                    SCOPED_TRACE(testing::Message() << s.name << " pc " << std::hex << pc << " thumb " << thumb
                                                    << std::dec << " cycles " << cycles);
                    const RuntimeWaits start = g_runtime_waits;
                    const std::int32_t own = runtime_prefetch_adjust(cycles, pc, thumb != 0);
                    const RuntimeWaits after_own = g_runtime_waits;
                    g_runtime_waits = start;
                    const std::int32_t inline_form = runtime_prefetch_adjust(cycles, 0x03000000u, pc, thumb);
                    EXPECT_EQ(inline_form, own);
                    EXPECT_EQ(std::memcmp(&g_runtime_waits, &after_own, sizeof(RuntimeWaits)), 0)
                        << "prefetch head " << std::hex << g_runtime_waits.prefetch_head << " / "
                        << after_own.prefetch_head;
                }
            }
        }
    }
}

// The correction emitted code and native regions add for one data access,
// with WAITCNT 0x4000 (wait state 0: n16 4, s16 2, n32 7; the buffer on) and
// an empty buffer. A data access at 0x08000000 or above holds the GamePak
// bus, so the buffer cannot fill and nothing is corrected: the interpreter
// charges such a load in full. Below, c = the access + 1 for a load, s = 2,
// n the halfwords fetched (the first k with c <= 2k + 1), and the correction
// is max(c, 2n + 1) - (2n + 1) + s - n16 - c.
TEST(EmittedCostsTest, PrefetchCorrectsOnlyDataAccessesBelowTheCartridge) {
    struct Case {
        const char* what;
        std::uint32_t pc, thumb, address, size, load;
        std::int32_t correction;
        std::uint32_t head;  // 0: the buffer is left as it was
    };
    const Case cases[] = {
        {"IWRAM word load", 0x08000100u, 0, 0x03001000u, 4, 1, (0 + 2 - 4) - 2, 0x08000108u},          // c 2, n 1
        {"EWRAM word load", 0x08000100u, 0, 0x02000000u, 4, 1, (0 + 2 - 4) - 7, 0x0800010Cu},          // c 7, n 3
        {"EWRAM word store, Thumb", 0x08000100u, 1, 0x02000000u, 4, 0, (0 + 2 - 4) - 6, 0x08000108u},  // c 6, n 3
        {"OAM halfword load, the last below the cartridge", 0x08000100u, 0, 0x07FFFFFEu, 2, 1, (0 + 2 - 4) - 2,
         0x08000108u},
        {"literal-pool load", 0x08000100u, 0, 0x080001B0u, 4, 1, 0, 0},
        {"cartridge halfword load, Thumb", 0x08000100u, 1, 0x08000200u, 2, 1, 0, 0},
        {"wait state 2 word store", 0x08000100u, 0, 0x0C000000u, 4, 0, 0, 0},
        {"SRAM byte load", 0x08000100u, 0, 0x0E000000u, 1, 1, 0, 0},
        {"unmapped word load", 0x08000100u, 0, 0xFFFFFFFCu, 4, 1, 0, 0},
    };
    const auto machine = booted(0x4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t cycles = runtime_mem_cycles(c.address, c.size, 0u) + c.load;
        g_runtime_waits.prefetch_head = 0;
        EXPECT_EQ(runtime_prefetch_adjust(cycles, c.address, c.pc, c.thumb), c.correction);
        EXPECT_EQ(g_runtime_waits.prefetch_head, c.head);

        g_runtime_waits.prefetch_head = 0;
        RuntimeNativeRegion region;
        EXPECT_EQ(region.runtime_prefetch_adjust(cycles, c.address, c.pc, c.thumb), c.correction);
        EXPECT_EQ(region.waits.prefetch_head, c.head);
    }
}

TEST(EmittedCostsTest, AccessCyclesAsTheRuntimeGivesThem) {
    const std::uint32_t addresses[] = {0x00000000u, 0x02000000u, 0x03007FFCu, 0x04000200u, 0x05000000u,
                                       0x06000000u, 0x07000000u, 0x08000000u, 0x0A000000u, 0x0C000000u,
                                       0x0E000000u, 0x0FFFFFFFu, 0x10000000u, 0xFFFFFFFCu};
    for (const Setting& s : kSettings) {
        const auto machine = booted(s.waitcnt);
        for (std::uint32_t a : addresses) {
            for (std::uint32_t size : {1u, 2u, 4u}) {
                for (std::uint32_t sequential = 0; sequential < 2; ++sequential) {
                    EXPECT_EQ(runtime_mem_cycles(a, size, sequential),
                              (runtime_mem_cycles)(a, static_cast<std::uint8_t>(size), sequential != 0))
                        << s.name << " " << std::hex << a << " size " << size << " seq " << sequential;
                }
            }
        }
    }
}

}  // namespace
