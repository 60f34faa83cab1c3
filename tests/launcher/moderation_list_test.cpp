// The moderation list and its file moderation.ini.
#include <gmock/gmock.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "launcher/net/moderation_list.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Two tests compare this with the start of the saved file, so it must match the first line the
// launcher writes, newline included.
const std::string kHeaderFirstLine = "# Players you have chosen not to hear from, or not to meet.\n";

// The list is a process-wide global that outlives each test, while the scratch directory belongs
// to one test. Tests therefore load from their own directory before looking at the list; the one
// about the unloaded state clears the global in a child process instead.
class ModerationTest : public ::testing::Test {
protected:
    void load_text(const std::string& text) {
        write_text(file(), text);
        moderation_list_load(dir_.str().c_str());
    }
    std::string file() const { return dir_ / "moderation.ini"; }
    // The buffer is zeroed first, so it is a valid empty string even if nothing gets written. Its
    // 64 bytes leave room for the longest id these tests see, 39 characters.
    std::string entry_id(int i) const {
        char id[64] = {};
        moderation_entry(i, id, sizeof id, nullptr, 0, nullptr);
        return id;
    }
    ScratchDir dir_;
};

TEST_F(ModerationTest, ReadsTheTwoSectionsAndKeepsTheirOrder) {
    // Only exact, lower-case headers open a section. `[Blocked]` and `[blocked] x` both stop
    // collection, so `lost` and `lost2` vanish, as do the stray line before any header, the line
    // with no id and the 40-character id. Four entries remain.
    load_text(
        "# comment\n; other comment\nstray = outside\n[ignored]\n  alice = Alice A  \nbob\ncarol =   \n"
        "[Blocked]\nlost = capital section\n[blocked] x\nlost2 = trailing text\n[blocked]\n\tdave=Dave\n"
        "=no id\n" +
        std::string(40, 'z') + " = too long id\n");
    ASSERT_EQ(moderation_count(), 4);
    // States are 1 for ignored and 2 for blocked; 0 means not listed.
    struct Want {
        const char* id;
        const char* label;
        int state;
    };
    const Want want[] = {{"alice", "Alice A", 1}, {"bob", "", 1}, {"carol", "", 1}, {"dave", "Dave", 2}};
    for (int i = 0; i < 4; ++i) {
        char id[40], label[64];
        std::int32_t state = 0;
        ASSERT_EQ(moderation_entry(i, id, sizeof id, label, sizeof label, &state), 1);
        EXPECT_STREQ(id, want[i].id);
        EXPECT_STREQ(label, want[i].label);
        EXPECT_EQ(state, want[i].state);
    }
    EXPECT_EQ(moderation_entry(4, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(moderation_entry(-1, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(moderation_is_blocked("dave"), 1);
    EXPECT_EQ(moderation_is_blocked("alice"), 0);
    EXPECT_EQ(moderation_is_listed("alice"), 1);
    EXPECT_EQ(moderation_state("lost"), 0);
    EXPECT_EQ(moderation_state(nullptr), 0);
    EXPECT_EQ(moderation_state(""), 0);
}

TEST_F(ModerationTest, RoundTripWritesTheHeaderAndBothGroups) {
    moderation_list_load(dir_.str().c_str());
    moderation_set("u1", "One", 2);
    moderation_set("u2", "Two", 1);
    moderation_set("u3", nullptr, 2);
    // An empty label for an id already listed keeps the stored one, which is why the file below
    // still says `u1 = One`.
    moderation_set("u1", "", 2);  // the label stays
    const std::string text = read_text(file()).value_or("");
    EXPECT_EQ(text.rfind(kHeaderFirstLine, 0), 0u);
    EXPECT_THAT(text, ::testing::EndsWith("# Written by the launcher; safe to edit by hand while it is closed.\n"
                                          "\n[ignored]\nu2 = Two\n\n[blocked]\nu1 = One\nu3 = \n"));
    // Saving groups ignored entries before blocked ones, so after a reload `u2` comes first
    // although `u1` was added first.
    moderation_list_load(dir_.str().c_str());
    ASSERT_EQ(moderation_count(), 3);
    EXPECT_EQ(entry_id(0), "u2");
    EXPECT_EQ(moderation_state("u1"), 2);
    EXPECT_EQ(moderation_state("u3"), 2);
}

TEST_F(ModerationTest, RemovingTheMiddleEntryMovesTheLastIntoItsPlace) {
    load_text("[ignored]\na = 1\nb = 2\nc = 3\n");
    moderation_set("b", nullptr, 0);
    ASSERT_EQ(moderation_count(), 2);
    EXPECT_EQ(entry_id(0), "a");
    EXPECT_EQ(entry_id(1), "c");
}

// Neither loading an empty directory nor removing an unknown id may create the file.
TEST_F(ModerationTest, StateZeroForAnUnlistedIdWritesNothing) {
    moderation_list_load(dir_.str().c_str());
    moderation_set("nobody", "x", 0);
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(ModerationTest, BlockedIdsJoinAsManyWholeIdsAsFit) {
    load_text("[blocked]\naaaaa\nbbbbb\n[ignored]\nzzzzz\n[blocked]\nccccc\n");
    // Two ids need 5 + 1 + 5 characters plus the terminator, 12 bytes, so 11 bytes hold only the
    // first. The return value is still the full length, 3 * 5 + 2 separators = 17, which lets a
    // caller size its buffer as 17 + 1.
    char buffer[11];
    EXPECT_EQ(moderation_blocked_ids(buffer, sizeof buffer), 17u);
    EXPECT_STREQ(buffer, "aaaaa");
    char big[64];
    EXPECT_EQ(moderation_blocked_ids(big, sizeof big), 17u);
    EXPECT_STREQ(big, "aaaaa;bbbbb;ccccc");
    EXPECT_EQ(moderation_blocked_ids(nullptr, 0), 17u);
    char exact[18];
    EXPECT_EQ(moderation_blocked_ids(exact, sizeof exact), 17u);
    EXPECT_STREQ(exact, "aaaaa;bbbbb;ccccc");
}

TEST_F(ModerationTest, FiveHundredAndTwelveEntriesAtMost) {
    std::string text = "[ignored]\n";
    // This writes `id0` to `id512`, one more than the list holds, so `id512` is the one dropped.
    for (int i = 0; i < 513; ++i) text += "id" + std::to_string(i) + " = n\n";
    load_text(text);
    EXPECT_EQ(moderation_count(), 512);
    EXPECT_EQ(moderation_state("id511"), 1);
    EXPECT_EQ(moderation_state("id512"), 0);
    const std::string before = read_text(file()).value_or("");
    // With the list full, a new id changes neither memory nor the file.
    moderation_set("newcomer", "x", 2);
    EXPECT_EQ(moderation_count(), 512);
    EXPECT_EQ(read_text(file()).value_or(""), before);
}

TEST_F(ModerationTest, HostileIdsAndLabelsAddNoLineOfTheirOwn) {
    moderation_list_load(dir_.str().c_str());
    // Line breaks are stripped from the label, so its text stays on one line and cannot open a
    // section or add `victim`.
    moderation_set("peer", "Nice\n[blocked]\nvictim = gotcha", 1);
    moderation_set("[blocked]", "x", 1);
    moderation_set("#c", "x", 2);
    moderation_set(";c", "x", 2);
    moderation_set("a=b", "x", 2);
    moderation_set("\n\r\t", "x", 2);
    // An overlong id set through the call is cut to 39 characters, whereas the loader drops an
    // overlong id found in the file.
    moderation_set(std::string(60, 'q').c_str(), "long", 2);
    moderation_list_load(dir_.str().c_str());
    EXPECT_EQ(moderation_state("victim"), 0);
    EXPECT_EQ(moderation_state("peer"), 1);
    ASSERT_EQ(moderation_count(), 2);
    char label[64];
    moderation_entry(0, nullptr, 0, label, sizeof label, nullptr);
    EXPECT_STREQ(label, "Nice[blocked]victim = gotcha");
    EXPECT_EQ(entry_id(1), std::string(39, 'q'));
}

TEST_F(ModerationTest, BinaryAndMissingFilesGiveShortListsWithoutHarm) {
    std::string noise;
    // 7919 is odd, so the low byte runs through all 256 values, including NUL and line breaks; the
    // largest product still fits in an int.
    for (int i = 0; i < 200000; ++i) noise += static_cast<char>((i * 7919) & 0xFF);
    load_text("[blocked]\n" + noise);
    EXPECT_LE(moderation_count(), 512);
    for (int i = 0; i < moderation_count(); ++i) {
        // Where char is signed, bytes from 0x80 up would compare as negative without the cast.
        for (char c : entry_id(i)) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    }
    moderation_list_load((dir_ / "missing").c_str());
    EXPECT_EQ(moderation_count(), 0);
}

TEST_F(ModerationTest, BeforeTheFirstLoadChangesStayInMemory) {
    // A fresh process: the test forks so the list starts unloaded.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only the child's copy of the global is cleared; the parent's list is untouched.
        std::memset(&g_moderation_list, 0, sizeof g_moderation_list);
        moderation_set("x", "y", 1);
        // The exit code carries the verdict, because a failed expectation in the child would not
        // reach the parent's test results. `_exit` also skips the destructors and exit handlers
        // inherited from the parent.
        _exit(moderation_list_save() == -1 && moderation_state("x") == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ModerationTest, KillDuringSavesLeavesAWholeOldOrNewFile) {
    moderation_list_load(dir_.str().c_str());
    moderation_set("first", "kept", 2);
    for (int round = 0; round < 20; ++round) {
        const std::string old_text = read_text(file()).value_or("");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // This loop never ends; only the parent's signal stops it. Cycling through 300 ids
            // keeps the list below its limit of 512.
            for (int i = 0;; ++i) moderation_set(("p" + std::to_string(i % 300)).c_str(), "label", 1 + (i & 1));
        }
        // Let it write a while: until the file has changed at least once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A failed read counts as unchanged, so the wait goes on until new content is really seen
        // or 30 seconds pass.
        while (read_text(file()).value_or(old_text) == old_text && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        kill(child, SIGKILL);
        int status = 0;
        // Waiting reaps the child and ensures it has stopped writing before the file is read.
        waitpid(child, &status, 0);
        const std::string text = read_text(file()).value_or("");
        // A missing file reads as empty text and fails here, which ends the test before `back()`
        // is called on an empty string.
        ASSERT_EQ(text.rfind(kHeaderFirstLine, 0), 0u) << "round " << round;
        ASSERT_EQ(text.back(), '\n');
        // The parent's list is replaced by what survived on disk, and the next round's child
        // starts from that.
        moderation_list_load(dir_.str().c_str());
        EXPECT_EQ(moderation_state("first"), 2) << "round " << round;
    }
}

}  // namespace
}  // namespace corvantel
