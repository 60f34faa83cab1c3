// The widescreen probe and sidecar: arming by the environment, chaining to
// the entry hook they find, the recorded draws and both text reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "fixtures/fixture_files.h"
#include "games/machine_image.h"
#include "games/widescreen/ws_probe.h"
#include "gba/ppu/ppu_hooks.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/dispatch/hook_slots.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/yield.h"
#include "support/scratch_dir.h"

namespace {

// These tests drive the widescreen probe and sidecar through process-wide state: environment
// variables choose what gets armed, arming installs function pointers in the runtime and PPU hook
// slots, and a simulated draw is a call through the entry hook with registers set by hand. The
// order is therefore fixed: variables first, then arming, then draws or a cache fill, then the
// report, which is compared as text. Because variables, hooks and instrument counters outlive a
// test, the fixture clears them on both sides. The last test goes further and lets the sidecar run
// real cartridge code, comparing the machine before and after.
const char* const kVariables[] = {
    "CORVANTEL_WS_PROBE_METATILE",     "CORVANTEL_WS_PROBE_FIELDCAMERA", "CORVANTEL_WS_PROBE_MAINSTATE",
    "CORVANTEL_WS_PROBE_OVERWORLD_CB", "CORVANTEL_WS_SIDECAR",           "CORVANTEL_WS_SC_METATILE",
    "CORVANTEL_WS_SC_TILEMAP_PTRS",    "CORVANTEL_WS_SC_ACTIVE",         "CORVANTEL_WS_SC_CENTERX",
    "CORVANTEL_WS_SC_MAPHEADER",       "CORVANTEL_WS_SC_CURCOORDS",
};

int g_chained = 0;
// Stands in for a hook installed before arming. It counts calls and ignores the address, so the
// count shows whether entries are passed on even when the probe does not record them.
void chained_entry(std::uint32_t) { ++g_chained; }

// Reads in binary mode so the comparison covers the exact bytes of a report, line ends included. A
// file that cannot be opened yields an empty string, which then fails the comparison in the
// caller.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class WidescreenProbeTest : public ::testing::Test {
protected:
    // Variables, instruments and the entry hook are cleared before the machine is built, so a
    // setting inherited from the shell cannot arm anything. The bus pointer is valid only after
    // attach, which is why the register setup comes last.
    void SetUp() override {
        for (const char* v : kVariables) unsetenv(v);
        ws::reset_widescreen_instruments();
        g_runtime_fn_entry_hook = nullptr;
        g_chained = 0;
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                                 quenlo::fixtures::read_fixture("vzo_layer_routines.gba"), &error))
            << error;
        machine.attach();
        bus = runtime_get_bus();
        // The reports print scroll and control registers for all four backgrounds, so the whole
        // block is zeroed first. Registers are stored as little-endian bytes: 0x11 at offset 1
        // makes DISPCNT 0x1100, whose low three bits give mode 0.
        std::memset(bus->io.regs, 0, 0x60);
        bus->io.regs[0x01] = 0x11;  // DISPCNT 0x1100
        bus->io.regs[0x0A] = 0x05;  // BG1CNT 0x4A05
        bus->io.regs[0x0B] = 0x4A;
        // A scroll of 16 pixels is two 8-pixel tiles, so the visible part of BG1 starts at map
        // column 2. That is the base_col=2 of the provenance report, and the first draw in that
        // test targets cell 2 to match.
        bus->io.regs[0x14] = 16;  // BG1HOFS
        gba::g_extended_view_masked = 0;
    }
    // SetUp does not assign the PPU fetch hook itself, and one test expects it to be null after a
    // refused arming, so the pointer must not survive the test that installed it.
    void TearDown() override {
        for (const char* v : kVariables) unsetenv(v);
        ws::reset_widescreen_instruments();
        g_runtime_fn_entry_hook = nullptr;
        gba::g_ppu_synthetic_fetch_hook = nullptr;
    }
    // Imitates the guest entering a function at pc with the map cell in R1 and the metatile
    // coordinates in R2 and R3. It calls the hook pointer directly without a null check, so
    // something must be installed first.
    void draw(std::uint32_t pc, std::uint32_t cell, std::uint32_t mtx, std::uint32_t mty) {
        g_cpu.R[1] = cell;
        g_cpu.R[2] = mtx;
        g_cpu.R[3] = mty;
        g_runtime_fn_entry_hook(pc);
    }
    runtime_harness::Machine machine;
    gba::GbaBus* bus = nullptr;
    quenlo_test::ScratchDir dir;
};

TEST_F(WidescreenProbeTest, NotArmedWithoutTheSwitches) {
    testing::internal::CaptureStderr();
    ws::arm_widescreen_probe();
    ws::arm_widescreen_sidecar();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(ws::widescreen_probe_armed());
    EXPECT_FALSE(ws::widescreen_sidecar_armed());
    // The switch alone is not enough: the sidecar also needs the routine address and the pointer
    // table. Refusal must print the reason and leave both hook slots null, as checked below.
    setenv("CORVANTEL_WS_SIDECAR", "1", 1);
    testing::internal::CaptureStderr();
    ws::arm_widescreen_sidecar();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ws-sidecar] NOT armed: need CORVANTEL_WS_SC_METATILE and _TILEMAP_PTRS\n");
    EXPECT_FALSE(ws::widescreen_sidecar_armed());
    EXPECT_EQ(g_runtime_fn_entry_hook, nullptr);
    EXPECT_EQ(gba::g_ppu_synthetic_fetch_hook, nullptr);
    setenv("CORVANTEL_WS_PROBE_METATILE", "0", 1);
    ws::arm_widescreen_probe();
    EXPECT_FALSE(ws::widescreen_probe_armed()) << "zero does not arm";
}

TEST_F(WidescreenProbeTest, ProbeChainsAndWritesTheProvenanceReport) {
    g_runtime_fn_entry_hook = chained_entry;
    // Bit 0 marks a Thumb address. Arming drops it, as the message shows with 0x08001000, and the
    // draws below use that even address because it is the one compared with the entry address.
    setenv("CORVANTEL_WS_PROBE_METATILE", "0x08001001", 1);
    testing::internal::CaptureStderr();
    ws::arm_widescreen_probe();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ws-probe] armed: metatile=0x08001000 fieldcamera=0x00000000 mainstate=0x00000000 "
              "overworld_cb=0x00000000\n");
    // Each draw claims a 2 x 2 block of map tiles. Cell 2 covers columns 2 and 3 and cell 4 covers
    // columns 4 and 5, both in rows 0 and 1, which gives the 8 valid slots in the report.
    draw(0x08001000, 2, 5, 7);
    draw(0x08001000, 4, 6, 7);
    draw(0x08001002, 8, 9, 9);  // another function: not a draw
    EXPECT_EQ(g_chained, 3) << "the replaced entry hook still sees every entry";

    const std::string path = dir / "provenance.txt";
    testing::internal::CaptureStderr();
    // Eight extra pixels add one tile on each side of the 30 native ones, so the span runs from
    // offset -1 to 30, 32 tiles in all.
    ASSERT_TRUE(ws::write_widescreen_provenance_report(path.c_str(), 8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ws-probe] wrote " + path + " (draws=2 alias=0)\n");
    std::string expected =
        "# widescreen tilemap-provenance report\n"
        "metatile=0x08001000  draws_recorded=2  extra_px=8\n"
        "DISPCNT=0x1100  mode=0\n"
        "BG0 HOFS=0 VOFS=0 (tilecol=0 tilerow=0)\n"
        "BG1 HOFS=16 VOFS=0 (tilecol=2 tilerow=0)\n"
        "BG2 HOFS=0 VOFS=0 (tilecol=0 tilerow=0)\n"
        "BG3 HOFS=0 VOFS=0 (tilecol=0 tilerow=0)\n"
        "\n# owner-grid coherence (valid slots only)\n"
        "valid_slots=8/1024  incoherent_cols=0  incoherent_rows=0\n"
        "\n# expanded-span alias map: BG1, base_col=2 base_row=0 ref_world_x=5 extra_tiles=1\n"
        "# o  tmap_col  owner(wx,wy)  expected_wx  status\n"
        "  -1        1   (0,0)  4  MAGENTA(untracked)  <margin>\n"
        "   0        2   (5,7)  5  green(ok)\n"
        "   1        3   (5,7)  5  green(ok)\n"
        "   2        4   (6,7)  6  green(ok)\n"
        "   3        5   (6,7)  6  green(ok)\n";
    // Offsets 4 to 29 map to columns 6 to 31, which nobody drew, so their owner stays (0,0). The
    // expected metatile starts at 5 for offset 0 and grows by one every two tiles: offset 4 gives
    // 4 + 6 / 2 = 7. Offset 30 is written separately because column 32 wraps to 0 and the line
    // carries the margin tag.
    for (int o = 4; o <= 29; ++o) {
        char line[96];
        std::snprintf(line, sizeof line, "%4d  %7d   (0,0)  %d  MAGENTA(untracked)\n", o, o + 2, 4 + (o + 2) / 2);
        expected += line;
    }
    expected +=
        "  30        0   (0,0)  20  MAGENTA(untracked)  <margin>\n"
        "\nSUMMARY: span=32 tiles  green=4  alias=0  wrong=0  untracked=28\n"
        "  central(30 tiles): correct=4 incorrect=26   margins(2 tiles): seam(alias|wrong|untracked)=2\n"
        "  central correct + margin seam confirms: the central 240px view is\n"
        "  faithful, but every margin tile is alias/wrong/untracked \xE2\x80\x94 the 256px\n"
        "  ring cannot supply a 256-px span. Step C extended-tilemap injection is\n"
        "  required (camera panning alone cannot fix it: text BGs wrap mod 256).\n";
    EXPECT_EQ(read_text(path), expected);
}

TEST_F(WidescreenProbeTest, SidecarArmsOverTheProbeAndWritesItsReport) {
    // The probe and the sidecar get different routine addresses, so a draw can be aimed at one of
    // them. The draw at 0x08001000 below must leave the sidecar count at draws=0.
    setenv("CORVANTEL_WS_PROBE_METATILE", "0x08001001", 1);
    ws::arm_widescreen_probe();
    setenv("CORVANTEL_WS_SIDECAR", "1", 1);
    setenv("CORVANTEL_WS_SC_METATILE", "0x08002001", 1);
    setenv("CORVANTEL_WS_SC_TILEMAP_PTRS", "0x03001000", 1);
    setenv("CORVANTEL_WS_SC_CENTERX", "0", 1);
    testing::internal::CaptureStderr();
    ws::arm_widescreen_sidecar();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[ws-sidecar] WARNING: fn-entry hook already installed by another probe; sidecar overriding\n"
              "[ws-sidecar] armed: metatile=0x08002000 tilemap_ptrs=0x03001000 cache=64x32\n");
    EXPECT_TRUE(ws::widescreen_sidecar_armed());
    EXPECT_FALSE(ws::widescreen_sidecar_active());
    EXPECT_EQ(gba::g_ppu_synthetic_fetch_hook, ws::fetch_sidecar_entry);
    draw(0x08001000, 2, 5, 7);  // still reaches the probe through the chain

    const std::string path = dir / "sidecar.txt";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ws::write_widescreen_sidecar_report(path.c_str(), 8));
    (void)testing::internal::GetCapturedStderr();
    // BG1CNT 0x4A05 shows every field decoded: priority 1 in bits 0-1, character base 1 in bits
    // 2-3, screen base 10 in bits 8-12, which is 10 x 0x800 = 0x5000, and size 1 in bits 14-15.
    EXPECT_EQ(read_text(path),
              "# widescreen sidecar verify report\n"
              "draws=0 syncs=0 active_calls=0 cache_filled=0/2048 extra_px=8\n"
              "provider_calls=0 provider_hits=0 pillarbox=0\n"
              "DISPCNT=0x1100 mode=0\n"
              "BG0CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)\n"
              "BG1CNT=0x4A05 prio=1 charBase=1(0x04000) scrBase=10(0x05000) size=1(512x256)\n"
              "BG2CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)\n"
              "BG3CNT=0x0000 prio=0 charBase=0(0x00000) scrBase=0(0x00000) size=0(256x256)\n"
              "central slot not owned yet (no field draw seen)\n");

    // Sidecar draws and the passive copy into the cache.
    draw(0x08002000, 2 + 32 * 10, 20, 30);
    // Address 0x03001000 is offset 0x1000 in IWRAM, the first slot of the pointer table named at
    // arming. The pointer leads to EWRAM offset 0x10000, where the loop writes a full 32 x 32 map
    // of two-byte entries.
    std::uint32_t ptr = 0x02010000;
    std::memcpy(bus->iwram + 0x1000, &ptr, 4);
    for (std::uint32_t k = 0; k < 1024; ++k) {
        const std::uint16_t e = static_cast<std::uint16_t>(k);
        std::memcpy(bus->ewram + 0x10000 + 2 * k, &e, 2);
    }
    ws::sync_widescreen_sidecar();
    ASSERT_TRUE(ws::write_widescreen_sidecar_report(path.c_str(), 0));
    const std::string text = read_text(path);
    // One draw claims one 2 x 2 block, so the sync fills 4 cache cells although all 1024 map
    // entries hold data.
    EXPECT_NE(text.find("draws=1 syncs=1 active_calls=0 cache_filled=4/2048 extra_px=0\n"), std::string::npos) << text;
    std::uint16_t entry = 0;
    EXPECT_EQ(ws::fetch_sidecar_entry(1, -8, 0, &entry), 0) << "synced cells carry no tag and are not served";
}

// The active fill on the test cartridge's metatile routine (it reads VCOUNT,
// writes EWRAM, calls nested functions and draws 2 x 2 tiles per layer into
// the maps the pointer table names): the margin metatiles land in the cache
// and are served by world tile, the native columns are left out, and the
// machine is as it was, call-return stack and access count included. A run
// stopped by a break PC leaves nothing in the cache.
TEST_F(WidescreenProbeTest, ActiveFillRunsTheRoutineInTheSandbox) {
    const auto symbols = quenlo::fixtures::read_symbols("vzo_layer_routines");
    char metatile[32];
    std::snprintf(metatile, sizeof metatile, "0x%08X", symbols.at("metatile_draw") | 1u);
    setenv("CORVANTEL_WS_SIDECAR", "1", 1);
    setenv("CORVANTEL_WS_SC_METATILE", metatile, 1);
    setenv("CORVANTEL_WS_SC_TILEMAP_PTRS", "0x03001000", 1);
    setenv("CORVANTEL_WS_SC_MAPHEADER", "0x03002000", 1);
    setenv("CORVANTEL_WS_SC_CURCOORDS", "0x03002010", 1);
    testing::internal::CaptureStderr();
    ws::arm_widescreen_sidecar();
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ws::widescreen_sidecar_armed());
    const std::uint32_t live_maps[3] = {0x02010000, 0x02011000, 0x02012000};
    std::memcpy(bus->iwram + 0x1000, live_maps, sizeof live_maps);
    const std::uint32_t header = 0x08001234;
    std::memcpy(bus->iwram + 0x2000, &header, 4);
    // Player at metatile (10, 5): world origin (2 x 10 - 14, 2 x 5 - 9) = (6, 1).
    const std::int16_t coords[2] = {10, 5};
    std::memcpy(bus->iwram + 0x2010, coords, sizeof coords);
    // The sandboxed routine needs a usable stack pointer. Status 0x1F is System mode with the
    // Thumb bit clear, while the routine is Thumb, so a fill that failed to put the status back
    // would show in the comparison.
    g_cpu.R[13] = 0x03007E00;
    g_cpu.cpsr = 0x1F;
    runtime_call_stack_restore(nullptr, 0);
    // Two entries make the call-return stack non-empty, so the comparison can notice a fill that
    // drops or replaces them.
    runtime_call_push_return(0x08000201);
    runtime_call_push_return(0x08000301);

    struct Fetch {
        std::uint32_t layer;
        std::int32_t x, y;
        std::int32_t served;
        std::uint16_t entry;
    };
    // BG1 scrolls by 16 (two tiles), BG3 not at all. World tile (38, 4) is
    // metatile (19, 2), (39, 5) its bottom-right tile; (0, 0) is metatile
    // (0, 0); world tile 20 lies in the native metatile columns 3..17.
    const Fetch fetches[] = {
        {1, 192, -80, 1, (2 << 6) | 19},
        {1, 200, -72, 1, ((2 << 6) | 19) + 3},
        {3, 208, -80, 1, 0x2000 | (2 << 6) | 19},
        {2, -96, -112, 1, 0x1000},
        {3, 64, -112, 0, 0},
    };
    // The stopped run goes first, while the cache holds no served cells yet, so a hit after it
    // could only come from the interrupted fill.
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "break PC" : "returns");
        g_runtime_break_pc = stopped ? (symbols.at("scribble") & ~1u) : 0;
        const games_test::MachineImage before = games_test::MachineImage::take(*bus);
        ws::fill_widescreen_sidecar_cache();
        g_runtime_break_pc = 0;
        games_test::expect_same(before, games_test::MachineImage::take(*bus));
        // The break ends the routine inside the sandbox. The stop request it raises must not stay
        // set, or the live machine would stop too.
        EXPECT_EQ(g_runtime_stop_requested, 0);
        for (const Fetch& f : fetches) {
            std::uint16_t entry = 0xDEAD;
            const std::int32_t served = ws::fetch_sidecar_entry(f.layer, f.x, f.y, &entry);
            EXPECT_EQ(served, stopped ? 0 : f.served) << f.layer << " " << f.x << " " << f.y;
            if (!stopped && f.served) {
                EXPECT_EQ(entry, f.entry) << f.layer << " " << f.x << " " << f.y;
            }
        }
    }
    // 13 metatile rows x 9 margin columns, each run once per fill.
    const std::string path = dir / "sidecar.txt";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(ws::write_widescreen_sidecar_report(path.c_str(), 0));
    (void)testing::internal::GetCapturedStderr();
    const std::string text = read_text(path);
    // 13 x 9 = 117 calls per fill, and both fills count, the stopped one included: 234. The cache
    // total is not cumulative: 117 metatiles of 4 tiles make 468.
    EXPECT_NE(text.find("active_calls=234 cache_filled=468/2048"), std::string::npos) << text;
    runtime_call_stack_restore(nullptr, 0);
}

}  // namespace
