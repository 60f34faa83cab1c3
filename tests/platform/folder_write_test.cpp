#include "platform/folder_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using corvantel::platform::FolderReplace;
using corvantel::platform::kDefaultFileMode;
using corvantel::platform::write_file_below;
using corvantel::platform::WriteStatus;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

class FolderWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        fs::create_directories(outside_);
        write_text(victim_, "someone's file");
    }
    WriteStatus put(const std::string& name, const std::string& text, FolderReplace replace = FolderReplace::any,
                    std::string* why = nullptr) {
        return write_file_below(root_, name, text.data(), text.size(), kDefaultFileMode, replace, why);
    }
    // Only the victim is outside, as it was.
    void expect_outside_untouched() {
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(outside_)) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 1u);
        EXPECT_EQ(read_text(victim_), "someone's file");
    }

    ScratchDir dir_;
    const std::string root_ = dir_ / "states";
    const std::string outside_ = dir_ / "outside";
    const std::string victim_ = outside_ + "/victim";
};

TEST_F(FolderWriteTest, LinkAtTheNameIsReplacedNotWrittenThrough) {
    fs::create_symlink(victim_, root_ + "/x.state");
    ASSERT_EQ(put("x.state", "state one"), WriteStatus::ok);
    EXPECT_FALSE(fs::is_symlink(root_ + "/x.state"));
    EXPECT_EQ(read_text(root_ + "/x.state"), "state one");
    ASSERT_EQ(put("x.state", "state two"), WriteStatus::ok);
    EXPECT_EQ(read_text(root_ + "/x.state"), "state two");
    expect_outside_untouched();
}

TEST_F(FolderWriteTest, FolderLinkOnTheWayRefusesTheWrite) {
    fs::create_directory_symlink(outside_, root_ + "/sub");
    fs::create_directories(root_ + "/real");
    std::string why;
    EXPECT_EQ(put("sub/x.state", "s", FolderReplace::any, &why), WriteStatus::open_failed);
    EXPECT_EQ(why, "sub: not a folder (a link is not followed)");
    EXPECT_EQ(put("real/./x.state", "s"), WriteStatus::ok);
    EXPECT_EQ(read_text(root_ + "/real/x.state"), "s");
    expect_outside_untouched();
}

TEST_F(FolderWriteTest, TakenNamesAndNamesOutsideAreRefused) {
    write_text(root_ + "/kept.state", "old");
    fs::create_symlink(outside_ + "/made", root_ + "/dangling");
    fs::create_directories(root_ + "/folder");
    struct Case {
        std::string name;
        FolderReplace replace;
        WriteStatus status;
    };
    const Case cases[] = {
        {"kept.state", FolderReplace::none, WriteStatus::name_taken},
        {"dangling", FolderReplace::none, WriteStatus::name_taken},
        {"folder", FolderReplace::any, WriteStatus::name_taken},
        {"", FolderReplace::any, WriteStatus::open_failed},
        {"/abs.state", FolderReplace::any, WriteStatus::open_failed},
        {"../outside/victim", FolderReplace::any, WriteStatus::open_failed},
        {"folder/../../outside/victim", FolderReplace::any, WriteStatus::open_failed},
        {"x.state/", FolderReplace::any, WriteStatus::open_failed},
        {"missing/x.state", FolderReplace::any, WriteStatus::open_failed},
    };
    for (const Case& c : cases) EXPECT_EQ(put(c.name, "new", c.replace), c.status) << c.name;
    EXPECT_EQ(read_text(root_ + "/kept.state"), "old");
    EXPECT_TRUE(fs::is_symlink(root_ + "/dangling"));
    EXPECT_FALSE(fs::exists(outside_ + "/made"));
    EXPECT_TRUE(fs::is_empty(root_ + "/folder"));
    expect_outside_untouched();
    // No temporary file was left behind by any refusal.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root_)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 3u);
}

// Links swapped in and out for the folder and for the file while writes go
// on: whatever the order, nothing is ever written outside.
TEST_F(FolderWriteTest, SwappedLinksNeverLeadAWriteOutside) {
    fs::create_directories(root_ + "/sub");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string sub = root_ + "/sub";
        const std::string file = root_ + "/x.state";
        for (unsigned i = 0; !stop.load(); ++i) {
            std::error_code ec;
            if (i % 2 == 0) {
                fs::rename(sub, sub + ".real", ec);
                fs::create_directory_symlink(outside_, sub, ec);
                fs::remove(file, ec);
                fs::create_symlink(victim_, file, ec);
            } else {
                fs::remove(sub, ec);
                fs::rename(sub + ".real", sub, ec);
            }
        }
    });
    int written = 0;
    for (int i = 0; i < 400; ++i) {
        written += put("sub/y.state", "attempt " + std::to_string(i)) == WriteStatus::ok;
        written += put("x.state", "attempt " + std::to_string(i)) == WriteStatus::ok;
    }
    stop = true;
    swapper.join();
    EXPECT_GT(written, 0);
    expect_outside_untouched();
}

}  // namespace
