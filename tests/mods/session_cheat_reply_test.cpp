// The debug server's "mod_cheats" reply from the session's armed mod cheats:
// the names the mods report and the count of frames the cheats were applied.
#include <gtest/gtest.h>

#include "gba/console/console.h"
#include "host/session/debug_session.h"
#include "host/session/mod_session_slots.h"
#include "host/session/session_automation.h"
#include "mods/cheats/codebreaker.h"

namespace {

// The cheat list and the session slots are global, so they are cleaned on both sides of each test.
// Setting empty slots in TearDown detaches what SetUp installed.
class SessionCheatReplyTest : public ::testing::Test {
protected:
    void SetUp() override {
        mod_active_cheats().clear();
        install_mod_cheat_slots();
    }
    void TearDown() override {
        mod_active_cheats().clear();
        corvantel::set_mod_session_slots({});
    }
    void add(const char* feature, const char* code) {
        std::vector<CodeBreakerCode> codes;
        std::string error;
        // A failed ASSERT leaves only this helper, not the calling test; the cheat is then simply
        // not added.
        ASSERT_TRUE(parse_codebreaker_codes({code}, &codes, &error)) << error;
        mod_active_cheats().push_back({"demo.pack", feature, codes});
    }
    // Arms the cheats as a session does before it runs, then applies them `frames` times.
    std::string reply_after(int frames, bool replaying_diagnostic = false) {
        // Each call uses a new automation object, so the frame count starts from 0 for every case.
        corvantel::SessionAutomation a;
        // Whatever arming prints to stderr is captured and dropped to keep the test output short.
        testing::internal::CaptureStderr();
        corvantel::arm_mod_cheats(a, console.bus(), replaying_diagnostic);
        testing::internal::GetCapturedStderr();
        for (int i = 0; i < frames; ++i) corvantel::apply_mod_cheats(a);
        std::string reply = "untouched";
        EXPECT_TRUE(corvantel::tcp_game_command(a, R"({"cmd":"mod_cheats"})", reply));
        return reply;
    }
    gba::Console console;
};

TEST_F(SessionCheatReplyTest, ReportsTheArmedCheatsAndTheFramesTheyWereAppliedOn) {
    struct Case {
        const char* what;
        int cheats;
        int frames;
        bool replaying;
        const char* reply;
    };
    // Frames count only while cheats are armed: five frames without cheats and three frames in a
    // diagnostic replay both report 0.
    const Case cases[] = {
        {"no mod cheats", 0, 5, false, R"({"ok":true,"active":false,"frames_applied":0,"cheats":[]})"},
        {"one cheat, no frame yet", 1, 0, false,
         R"({"ok":true,"active":true,"frames_applied":0,"cheats":["demo.pack/lives"]})"},
        {"two cheats, three frames", 2, 3, false,
         R"({"ok":true,"active":true,"frames_applied":3,"cheats":["demo.pack/lives","demo.pack/coins"]})"},
        {"a diagnostic replay keeps them off", 2, 3, true,
         R"({"ok":true,"active":false,"frames_applied":0,"cheats":[]})"},
    };
    for (const Case& c : cases) {
        mod_active_cheats().clear();
        // The second test builds on the first, so a count of 2 adds "lives" and then "coins", the
        // order the reply must keep.
        if (c.cheats > 0) add("lives", "83000100 0063");
        if (c.cheats > 1) add("coins", "E3000200 0010");
        EXPECT_EQ(reply_after(c.frames, c.replaying), c.reply) << c.what;
    }
}

// The feature name holds a real quote and a real newline. In the raw string of the expected reply
// they are two characters each, a backslash followed by the quote or by "n".
TEST_F(SessionCheatReplyTest, NamesAreEscapedInsideTheReply) {
    add("a\"b\nc", "83000100 0063");
    EXPECT_EQ(reply_after(1, false), R"({"ok":true,"active":true,"frames_applied":1,"cheats":["demo.pack/a\"b\nc"]})");
}

TEST_F(SessionCheatReplyTest, OnlyTheQuotedTokenIsAnsweredHere) {
    add("lives", "83000100 0063");
    corvantel::SessionAutomation a;
    // The lines cover another command, the word without quotes, a longer name that begins with it,
    // and an empty line. Each must return false and leave the reply as it was.
    for (const char* line : {R"({"cmd":"registers"})", "mod_cheats", R"({"cmd":"mod_cheats_x"})", ""}) {
        std::string reply = "untouched";
        EXPECT_FALSE(corvantel::tcp_game_command(a, line, reply)) << line;
        EXPECT_EQ(reply, "untouched") << line;
    }
}

}  // namespace
