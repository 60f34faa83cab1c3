// Names of the state-slot and suspend files.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/config/session_config.h"
#include "host/state/state_files.h"
#include "support/scratch_dir.h"

namespace {

// Fills only the two fields the names are built from; the rest of the session config keeps its
// defaults.
corvantel::SessionConfig config(const std::string& state_dir, const std::string& rom_path) {
    corvantel::SessionConfig c;
    c.state_dir = state_dir;
    c.rom_path = rom_path;
    return c;
}

// With a state_dir the names are fixed inside that folder. With an empty one, the ROM path without
// its last extension becomes the prefix, so roms/game.old.gba and slot 1 give
// roms/game.old.state1, and roms/game, which has no extension, is used whole.
TEST(StateFilesTest, SlotAndSuspendNames) {
    struct Case {
        const char* state_dir;
        const char* rom_path;
        int slot;
        const char* slot_path;
        const char* suspend_state;
        const char* marker;
    };
    // The slot number is printed as given, without a range check: 0, 12 and -1 end in state0,
    // state12 and state-1. A trailing slash in state_dir is not doubled, and "." stays visible as
    // "./".
    const Case cases[] = {
        {"saves/states", "roms/game.gba", 1, "saves/states/state1", "saves/states/suspend.state",
         "saves/states/suspend.pending"},
        {"", "roms/game.gba", 1, "roms/game.state1", "roms/game.suspend.state", "roms/game.suspend.pending"},
        {"", "roms/game.gba", 12, "roms/game.state12", "roms/game.suspend.state", "roms/game.suspend.pending"},
        {"", "roms/game.gba", 0, "roms/game.state0", "roms/game.suspend.state", "roms/game.suspend.pending"},
        {"", "roms/game.gba", -1, "roms/game.state-1", "roms/game.suspend.state", "roms/game.suspend.pending"},
        {"saves", "roms/game.gba", -1, "saves/state-1", "saves/suspend.state", "saves/suspend.pending"},
        {"", "roms/game", 3, "roms/game.state3", "roms/game.suspend.state", "roms/game.suspend.pending"},
        {"", "roms/game.old.gba", 1, "roms/game.old.state1", "roms/game.old.suspend.state",
         "roms/game.old.suspend.pending"},
        {".", "roms/game.gba", 2, "./state2", "./suspend.state", "./suspend.pending"},
        {"/abs/dir/", "x.gba", 5, "/abs/dir/state5", "/abs/dir/suspend.state", "/abs/dir/suspend.pending"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message; the slot is not part of it.
        SCOPED_TRACE(std::string(c.state_dir) + " | " + c.rom_path);
        const auto cfg = config(c.state_dir, c.rom_path);
        EXPECT_EQ(corvantel::state_slot_path(cfg, c.slot), c.slot_path);
        EXPECT_EQ(corvantel::suspend_state_path(cfg), c.suspend_state);
        EXPECT_EQ(corvantel::suspend_marker_path(cfg), c.marker);
    }
}

// The marker alone says that a resume is pending, so removing it must leave the much larger state
// file in place.
TEST(StateFilesTest, RemovingTheMarkerKeepsTheSuspendState) {
    quenlo_test::ScratchDir dir;
    const auto cfg = config(dir.str(), "game.gba");
    quenlo_test::write_text(dir / "suspend.pending", "1\nmissing\n");
    quenlo_test::write_text(dir / "suspend.state", "state");
    corvantel::remove_suspend_marker(cfg);
    EXPECT_FALSE(std::filesystem::exists(dir / "suspend.pending"));
    EXPECT_TRUE(std::filesystem::exists(dir / "suspend.state"));
    // Nothing to remove: no effect, no report.
    testing::internal::CaptureStderr();
    // Both streams are captured before the second call, so a message on either one would show up
    // below.
    testing::internal::CaptureStdout();
    corvantel::remove_suspend_marker(cfg);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
