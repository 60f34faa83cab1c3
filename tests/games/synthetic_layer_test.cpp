// The synthetic side layers' sandbox on the test cartridge's layer routines:
// an accepted run stores the map and leaves the machine exactly as it was;
// device access, a broken stack marker, an endless loop, a break PC and a
// return into garbage are refused and leave nothing behind either.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures/fixture_files.h"
#include "games/machine_image.h"
#include "games/vzo/extended_view.h"
#include "gba/ppu/obj_decode.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/harness/machine_harness.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/yield/yield.h"

namespace {

using games_test::expect_same;
using games_test::MachineImage;

// Gives each test a freshly loaded machine, patterned memory and a capture that describes a run of
// layer 0. Much of what the tests touch is process-wide, so SetUp puts it in a known state and
// TearDown removes what a test may have left behind.
class SyntheticLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_harness::power_on_reset();
        std::string error;
        ASSERT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                                 quenlo::fixtures::read_fixture("vzo_layer_routines.gba"), &error))
            << error;
        machine.attach();
        bus = runtime_get_bus();
        ASSERT_NE(bus, nullptr);
        symbols = quenlo::fixtures::read_symbols("vzo_layer_routines");
        // These flags outlive a test, and a flag left set changes the entry from which the next
        // run starts.
        std::memset(vzo::g_side_valid, 0, sizeof vzo::g_side_valid);
        // Near the top of the 32 KB of IWRAM, so the guest routine has room for its stack below
        // this address.
        g_cpu.R[13] = 0x03007E00;
        g_cpu.cpsr = 0x1F;  // system mode, ARM
        // The patterns vary from byte to byte (index 37 gives 259, stored as 3), so a stray write
        // is far more likely to show than over cleared memory.
        for (std::uint32_t i = 0; i < 0x8000; ++i) bus->iwram[i] = static_cast<std::uint8_t>(i * 7);
        for (std::uint32_t i = 0; i < 0x4000; ++i) bus->vram[i] = static_cast<std::uint8_t>(i * 3);
        capture.words[0] = 1000;
        capture.camera_x = 200;
        capture.camera_y = 50;
        // The target lies in EWRAM, which the before and after images cover. The entry is the
        // address of layer0_full, which the first test confirms against the symbol file.
        capture.target = 0x0202165C;
        capture.entry = 0x08004ED8;
        // Two returns with host frames waiting below the run, as inside a guest call.
        runtime_call_stack_restore(nullptr, 0);
        runtime_call_push_return(0x08000201);
        runtime_call_push_return(0x08000301);
    }
    void TearDown() override {
        // A break PC left set could stop a later test's run.
        g_runtime_break_pc = 0;
        // One test installs a hook that refers to a local variable, so the hook must not outlive
        // that test.
        g_runtime_present_hook = nullptr;
        runtime_call_stack_restore(nullptr, 0);
        vzo::g_trace = false;
    }
    // Clears the Thumb bit, so a symbol stored as 0x08004ED9 compares equal to 0x08004ED8. An
    // unknown name makes at() throw and fails the test.
    std::uint32_t sym(const char* name) const { return symbols.at(name) & ~1u; }

    runtime_harness::Machine machine;
    gba::GbaBus* bus = nullptr;
    std::map<std::string, std::uint32_t> symbols;
    vzo::LayerCapture capture;
};

TEST_F(SyntheticLayerTest, AcceptedRunStoresTheMapAndLeavesNoTrace) {
    // The capture and the view code use fixed addresses, so the cartridge must place its routines
    // exactly there. If it does not, the test stops here rather than running some other code.
    ASSERT_EQ(sym("layer0_full"), 0x08004ED8u);
    ASSERT_EQ(sym("layer12_full"), 0x08003F1Cu);
    // Shifts of -24 and 0 use side 0 and a shift of 120 uses side 1, so both side maps get
    // written.
    for (const std::int32_t shift : {-24, 0, 120}) {
        SCOPED_TRACE(shift);
        const MachineImage before = MachineImage::take(*bus);
        ASSERT_TRUE(vzo::render_synthetic_layer(bus, capture, shift, 0, shift > 0 ? 1 : 0));
        EXPECT_EQ(vzo::last_run_verdict(), vzo::RunVerdict::accepted);
        const MachineImage after = MachineImage::take(*bus);
        expect_same(before, after);
        // For shift -24, entry 1 must be 1000 + 200 - 48 + 1 = 1153. The shift counts twice, once
        // in the camera position the routine sees and once in the value it adds.
        const std::uint8_t* map = vzo::g_side_maps[0][shift > 0 ? 1 : 0];
        // Entry i = x + shift + camera_x + shift + i.
        for (std::uint32_t i : {0u, 1u, 777u, 2047u})
            EXPECT_EQ(gba::load_le16(map + 2 * i), static_cast<std::uint16_t>(1000 + 200 + 2 * shift + i)) << i;
        // Each shift must start with no valid side map, or the second run on side 0 would take the
        // route for continuing an existing one.
        std::memset(vzo::g_side_valid, 0, sizeof vzo::g_side_valid);
    }
}

// Here the routine draws straight into VRAM, so the image comparison also proves that VRAM is put
// back after the result has been copied out.
TEST_F(SyntheticLayerTest, VramTargetOfLayersOneAndTwo) {
    capture.target = 0x06002000;
    const MachineImage before = MachineImage::take(*bus);
    ASSERT_TRUE(vzo::render_synthetic_layer(bus, capture, 8, 1, 1));
    expect_same(before, MachineImage::take(*bus));
    // Entry 5 sits at byte offset 10 and must be 1000 + 200 + 2 * 8 + 5 = 1221.
    EXPECT_EQ(gba::load_le16(vzo::g_side_maps[1][1] + 2 * 5), 1000 + 200 + 16 + 5);
    EXPECT_EQ(vzo::g_side_valid[1][1], 1);
}

// Each routine breaks the sandbox's rules in its own way. All must give the expected verdict, an
// unchanged machine and an untouched side map.
TEST_F(SyntheticLayerTest, RefusedRunsLeaveNothing) {
    struct Case {
        const char* routine;
        vzo::RunVerdict verdict;
        bool set_break;
    };
    const Case cases[] = {
        {"io_writer", vzo::RunVerdict::device, false},
        {"stack_hog", vzo::RunVerdict::stack_marker, false},
        {"forever", vzo::RunVerdict::stopped_early, false},
        {"break_here_routine", vzo::RunVerdict::stopped_early, true},
        {"garbage_return", vzo::RunVerdict::stopped_early, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.routine);
        // A valid side map makes the run continue from the capture's own entry.
        vzo::g_side_valid[0][0] = 1;
        // A marker value, so that even a partial copy from a refused run would be noticed.
        std::memset(vzo::g_side_maps[0][0], 0x11, vzo::kSideMapBytes);
        capture.entry = sym(k.routine);
        // The break PC is armed for one case only; elsewhere it is 0, so the verdict comes from
        // the routine itself.
        g_runtime_break_pc = k.set_break ? sym("break_here") : 0;
        const MachineImage before = MachineImage::take(*bus);
        EXPECT_FALSE(vzo::render_synthetic_layer(bus, capture, -24, 0, 0));
        g_runtime_break_pc = 0;
        EXPECT_EQ(vzo::last_run_verdict(), k.verdict);
        expect_same(before, MachineImage::take(*bus));
        EXPECT_EQ(vzo::g_side_maps[0][0][100], 0x11) << "a refused run never becomes a side map";
        // The stop that ended the sandboxed run must be withdrawn, or it would reach the guest
        // code that was running around it.
        EXPECT_EQ(g_runtime_stop_requested, 0);
    }
}

// A run happens in the middle of a guest call, so it must neither present a frame nor use up the
// VBlank that the outer run still has to handle.
TEST_F(SyntheticLayerTest, PresentHookNeverRunsInside) {
    int presents = 0;
    g_runtime_present_hook = [&](std::uint64_t, bool) {
        ++presents;
        return false;
    };
    // The order matters: the mark is set equal to the count before the count goes up. The other
    // way round they would match and no VBlank would be due.
    g_runtime_last_yield_vblank = g_runtime_vblank_count;
    ++g_runtime_vblank_count;  // a VBlank is due
    ASSERT_TRUE(vzo::render_synthetic_layer(bus, capture, -24, 0, 0));
    EXPECT_EQ(presents, 0);
    EXPECT_NE(g_runtime_last_yield_vblank, g_runtime_vblank_count) << "the VBlank is still due afterwards";
    // The hook must be in place again after the run, even if it was taken out for the duration.
    EXPECT_TRUE(static_cast<bool>(g_runtime_present_hook));
}

TEST_F(SyntheticLayerTest, RunsThatCannotBeMade) {
    // Only 0x100 bytes above the start of IWRAM, so the run is turned down before it begins, with
    // a verdict of its own.
    g_cpu.R[13] = 0x03000100;
    EXPECT_FALSE(vzo::render_synthetic_layer(bus, capture, 0, 0, 0));
    EXPECT_EQ(vzo::last_run_verdict(), vzo::RunVerdict::not_made);
    // Restored so that the second refusal can come only from the observer.
    g_cpu.R[13] = 0x03007E00;
    // Stands for an observer that someone else has installed. The run must give up rather than
    // displace it.
    struct Other : gba::BusWriteObserver {
        bool before_write(std::uint8_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t,
                          std::uint32_t) override {
            return false;
        }
    } other;
    bus->write_observer = &other;
    EXPECT_FALSE(vzo::render_synthetic_layer(bus, capture, 0, 0, 0));
    EXPECT_EQ(bus->write_observer, &other);
    // The observer is a local object, so the bus must let go of it before the test ends.
    bus->write_observer = nullptr;
}

TEST_F(SyntheticLayerTest, RenderTriggerKeepsOrDropsSideMapsByCameraDistance) {
    vzo::install_extended_view_hooks(24, 24);
    g_view_margin_left = g_view_margin_right = 24;
    // The layer-0 descriptor and camera in EWRAM, as the game keeps them.
    const auto put32 = [&](std::uint32_t a, std::uint32_t v) { std::memcpy(bus->ewram + (a - 0x02000000), &v, 4); };
    put32(0x02005004, 1000);
    put32(0x02005010, 0x08100000);  // tiles
    put32(0x02005014, 0x08200000);  // chunks
    put32(0x02005018, 0x08300000);  // map
    // Plays one redraw as the hooks see it: the arguments in R0 to R2 at the routine's entry, then
    // a second call at 0x0800527C with R0 holding the descriptor again.
    const auto frame = [&](std::int32_t camera_x, std::uint32_t entry) {
        put32(0x02006000, static_cast<std::uint32_t>(camera_x));
        g_cpu.R[0] = 0x02005004;
        g_cpu.R[1] = 0x02006000;
        g_cpu.R[2] = 0x0202165C;
        vzo::extended_view_entry_hook(entry);
        g_cpu.R[0] = 0x02005004;
        vzo::extended_view_entry_hook(0x0800527C);
    };
    frame(100, 0x08004ED8);
    EXPECT_EQ(vzo::g_ready_layers & 1, 1u);
    EXPECT_EQ(vzo::g_stage_map, 0x08300000u);
    frame(130, 0x0800507C);  // 30: kept, continues through the captured entry
    EXPECT_EQ(vzo::g_ready_layers & 1, 1u);
    EXPECT_EQ(vzo::g_layer_capture[0].pending, 0);
    frame(161, 0x0800507C);  // 31: dropped, the full-redraw entry renders them again
    EXPECT_EQ(vzo::g_ready_layers & 1, 1u);
    // Entry 0 for shift -24 is 1000 - 24 + 161 - 24 = 1113. It contains the new camera position,
    // so the map was rendered again and not kept from an earlier frame.
    EXPECT_EQ(gba::load_le16(vzo::g_side_maps[0][0]), static_cast<std::uint16_t>(1000 - 24 + 161 - 24));
    // The fixture's TearDown does not remove the view's hooks, so the tests that install them do
    // it themselves.
    gba::clear_ppu_session_hooks();
    gba::unregister_ppu_span_provider();
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_thumb_alu_immediate_hook = nullptr;
    gba::g_cart_read32_hook = nullptr;
}

TEST_F(SyntheticLayerTest, FetchServesMarginPixelsFromTheSideMaps) {
    // Writes the register bytes directly, past the bus, so no write side effects take place.
    const auto io16 = [&](std::uint32_t o, std::uint16_t v) { std::memcpy(bus->io.regs + o, &v, 2); };
    io16(0x0C, 0x4400);  // BG2CNT: 512 x 256, screen base 4
    io16(0x18, 0x0107);  // BG2HOFS 263
    io16(0x1A, 0x0003);  // BG2VOFS 3
    // Each entry holds its own index, and the right map adds bit 15. One fetched value thus tells
    // both which entry was read and from which side. The 2048 entries are two screens of 1024.
    for (std::uint32_t i = 0; i < 2048; ++i) {
        const std::uint16_t left = static_cast<std::uint16_t>(i), right = static_cast<std::uint16_t>(0x8000 | i);
        std::memcpy(vzo::g_side_maps[1][0] + 2 * i, &left, 2);
        std::memcpy(vzo::g_side_maps[1][1] + 2 * i, &right, 2);
    }
    std::uint16_t e = 0;
    EXPECT_EQ(vzo::fetch_synthetic_layer_entry(2, -10, 20, &e), 0) << "no valid side map yet";
    vzo::g_side_valid[1][0] = vzo::g_side_valid[1][1] = 1;
    // x -10: h = 253, v = 23 -> index 0 * 1024 + 2 * 32 + 31.
    ASSERT_EQ(vzo::fetch_synthetic_layer_entry(2, -10, 20, &e), 1);
    EXPECT_EQ(e, 2 * 32 + 31);
    // x 250: h = 513 mod 512 = 1 -> index 0 * 1024 + 2 * 32 + 0, right side map.
    ASSERT_EQ(vzo::fetch_synthetic_layer_entry(2, 250, 20, &e), 1);
    EXPECT_EQ(e, 0x8000 | (2 * 32));
    // x 0: h = 263 -> the right half of the map, 1024 + 2 * 32 + 0.
    ASSERT_EQ(vzo::fetch_synthetic_layer_entry(2, 0, 20, &e), 1);
    // Screen columns from 0 up are served from the right map too: 0x8000 | 1088 is 0x8440.
    EXPECT_EQ(e, 0x8000 | (1024 + 2 * 32));
    // x 300: h = 563 mod 512 = 51 -> 2 * 32 + 6.
    ASSERT_EQ(vzo::fetch_synthetic_layer_entry(2, 300, 20, &e), 1);
    EXPECT_EQ(e, 0x8000 | (2 * 32 + 6));
    // Background numbers run from 0 to 3, so 4 is answered with 0 and not used as an index.
    EXPECT_EQ(vzo::fetch_synthetic_layer_entry(4, 300, 20, &e), 0);
    io16(0x0C, 0x0400);  // size 0: not this game's layout
    EXPECT_EQ(vzo::fetch_synthetic_layer_entry(2, -10, 20, &e), 0);
}

TEST_F(SyntheticLayerTest, FrameDecisionPillarboxesUntilEveryLayerIsReady) {
    vzo::install_extended_view_hooks(24, 24);
    g_view_margin_left = g_view_margin_right = 24;
    const auto io16 = [&](std::uint32_t o, std::uint16_t v) { std::memcpy(bus->io.regs + o, &v, 2); };
    const auto ew16 = [&](std::uint32_t a, std::uint16_t v) { std::memcpy(bus->ewram + (a - 0x02000000), &v, 2); };
    // EWRAM copies of the background control values: size 1 for each, with screen bases 2, 4 and
    // 6.
    ew16(0x02004F36, 0x4200);
    ew16(0x02004F38, 0x4400);
    ew16(0x02004F3A, 0x4600);
    // Mode 0 with all four backgrounds on. The later 0x0F01 changes nothing but the mode.
    io16(0x00, 0x0F00);
    // Bits 0 and 1 are set and bit 2 is missing, so one of the three layers is not ready.
    vzo::g_ready_layers = 3;
    vzo::extended_view_entry_hook(0x08001B68);
    EXPECT_EQ(gba::g_extended_view_active, 0u);
    EXPECT_EQ(gba::g_extended_view_masked, 1u) << "a layer without side maps pillarboxes";
    EXPECT_EQ(vzo::g_ready_layers, 3u) << "nothing cleared while the layout is extendable";
    // All ready, but the stage map's width byte is 0.
    vzo::g_ready_layers = 7;
    vzo::g_stage_map = 0x02007000;
    // This is the byte at offset 2 of the stage map. With a width of 0 the view becomes active but
    // stays masked.
    bus->ewram[0x7002] = 0;
    vzo::extended_view_entry_hook(0x08001B68);
    EXPECT_EQ(gba::g_extended_view_active, 1u);
    EXPECT_EQ(gba::g_extended_view_masked, 1u);
    // Not extendable (mode 1) clears the side maps; DISPCNT 0x1300 with BG1CNT 0x284 is wide without them.
    vzo::g_side_valid[2][1] = 1;
    io16(0x00, 0x0F01);
    vzo::extended_view_entry_hook(0x08001B68);
    EXPECT_EQ(gba::g_extended_view_masked, 1u);
    EXPECT_EQ(vzo::g_ready_layers, 0u);
    EXPECT_EQ(vzo::g_side_valid[2][1], 0);
    io16(0x00, 0x1300);
    io16(0x0A, 0x0284);
    // The EWRAM copy has to agree with the BG1CNT value just written to the register.
    ew16(0x02004F36, 0x0284);
    vzo::extended_view_entry_hook(0x08001B68);
    EXPECT_EQ(gba::g_extended_view_active, 0u);
    EXPECT_EQ(gba::g_extended_view_masked, 0u);
    std::int32_t source = -1;
    // Columns count from the left edge of the wide row: 3 lies in the left margin of 24, and 24 +
    // 240 = 264 is the first column of the right margin.
    EXPECT_EQ(vzo::remap_layer_column(1, 3, 50, &source), 1);
    EXPECT_EQ(source, 0) << "BG1 repeats its column 0 across the left margin";
    EXPECT_EQ(vzo::remap_layer_column(1, 24 + 240, 50, &source), 1);
    EXPECT_EQ(source, 239);
    // A loaded state makes every layer unready again.
    vzo::g_ready_layers = 7;
    ++g_runtime_state_generation;
    // The call uses an address other than the frame decision's, so the changed generation must be
    // noticed without waiting for that entry.
    vzo::extended_view_entry_hook(0x08000000);
    EXPECT_EQ(vzo::g_ready_layers, 0u);
    gba::clear_ppu_session_hooks();
    gba::unregister_ppu_span_provider();
    g_runtime_fn_entry_hook = nullptr;
    g_runtime_thumb_alu_immediate_hook = nullptr;
    gba::g_cart_read32_hook = nullptr;
}

}  // namespace

namespace {

TEST(StageRoomScanTest, RangesInsideOneRoomOnly) {
    runtime_harness::power_on_reset();
    runtime_harness::Machine machine;
    std::string error;
    ASSERT_TRUE(machine.load(quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile),
                             quenlo::fixtures::read_fixture("vzo_stage_tables.gba"), &error))
        << error;
    machine.attach();
    const gba::GbaBus* bus = runtime_get_bus();
    // Positions are in 1/256 pixel, so 300 pixels are passed as 76800.
    constexpr std::uint32_t px = 256;
    struct Case {
        const char* what;
        // The x range may run in either direction, but the bottom must not lie above the top. In
        // room A, one screen high, a bottom of 159 pixels passes and 170 does not.
        std::uint32_t x_from, x_to, y_top, y_bottom;
        bool inside;
    } cases[] = {
        {"inside room A", 100 * px, 300 * px, 10 * px, 100 * px, true},
        {"leftwards inside room A", 300 * px, 20 * px, 0, 159 * px, true},
        {"into room B", 300 * px, 500 * px, 10 * px, 100 * px, false},
        {"below room A's one screen", 100 * px, 200 * px, 10 * px, 170 * px, false},
        {"inside room B", 500 * px, 900 * px, 0, 150 * px, true},
        {"bottom above top", 100 * px, 200 * px, 100 * px, 10 * px, false},
        {"x past the stage", 100 * px, 0x771000, 0, 10 * px, false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(vzo::scan_stage_map_range(bus, k.x_from, k.x_to, k.y_top, k.y_bottom), k.inside) << k.what;
}

}  // namespace
