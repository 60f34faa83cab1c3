/*
 * Checks writes that must land inside a given folder, and the writers of whole output files,
 * against links, folders and pipes standing at the target name. The fixture sets a writable root
 * beside an outside folder with one victim file; tests plant links from the first to the second,
 * write, and then confirm that the outside is unchanged. The output file tests run the same steps
 * through a table of three writers, so the whole-buffer, commit and stream forms are held to the
 * same rules. Several tests also count directory entries, because a temporary file left behind
 * would be a failure even when the content is right.
 */
#include "platform/folder_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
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

// Keeps root_ and outside_ side by side in one scratch directory, so that "../outside/victim" from
// the root names a file that really exists and a failed refusal would do visible damage.
class FolderWriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_);
        fs::create_directories(outside_);
        write_text(victim_, "someone's file");
    }
    // Returns the status unchecked, so tests can expect refusals as well as success. By default it
    // may replace what stands at the name.
    WriteStatus put(const std::string& name, const std::string& text, FolderReplace replace = FolderReplace::any,
                    std::string* why = nullptr) {
        return write_file_below(root_, name, text.data(), text.size(), kDefaultFileMode, replace, why);
    }
    // Only the victim is outside, as it was.
    void expect_outside_untouched() {
        // The count catches files newly made outside, which the content check on the victim alone
        // would miss.
        std::size_t entries = 0;
        for (const auto& e : fs::directory_iterator(outside_)) {
            (void)e;
            ++entries;
        }
        EXPECT_EQ(entries, 1u);
        EXPECT_EQ(read_text(victim_), "someone's file");
    }

    // Members are initialised in the order they are declared, so dir_ must come before the paths
    // built from it, and outside_ before victim_.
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
    // The name now holds a regular file where the first write met a link, so this covers ordinary
    // replacement.
    ASSERT_EQ(put("x.state", "state two"), WriteStatus::ok);
    EXPECT_EQ(read_text(root_ + "/x.state"), "state two");
    expect_outside_untouched();
}

TEST_F(FolderWriteTest, FolderLinkOnTheWayRefusesTheWrite) {
    // The link is in the middle of the path here, where replacing the final name does not help:
    // the write has to be refused and the component at fault named.
    fs::create_directory_symlink(outside_, root_ + "/sub");
    fs::create_directories(root_ + "/real");
    std::string why;
    EXPECT_EQ(put("sub/x.state", "s", FolderReplace::any, &why), WriteStatus::open_failed);
    EXPECT_EQ(why, "sub: not a folder (a link is not followed)");
    // A "." component is accepted and stays in the same folder.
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
    // The two name_taken rows with FolderReplace::none show that a dangling link occupies a name
    // just as a file does, and the third that a folder is not replaced even with
    // FolderReplace::any. In "folder/../../outside/victim" the path enters folder, climbs two
    // levels to the scratch directory and would then reach the victim.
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
    // The three are kept.state, dangling and folder, all made by the test itself.
    EXPECT_EQ(entries, 3u);
}

// Links swapped in and out for the folder and for the file while writes go
// on: whatever the order, nothing is ever written outside.
TEST_F(FolderWriteTest, SwappedLinksNeverLeadAWriteOutside) {
    fs::create_directories(root_ + "/sub");
    std::atomic<bool> stop{false};
    // Even rounds move the real folder aside and put links to the outside at both names; odd
    // rounds bring the folder back. The writer thus meets each name in changing states, also
    // between its own check and its use of it.
    std::thread swapper([&] {
        const std::string sub = root_ + "/sub";
        const std::string file = root_ + "/x.state";
        for (unsigned i = 0; !stop.load(); ++i) {
            // Errors are expected, as a write may fill a name between two of these steps. They are
            // collected here because an exception leaving the thread would end the whole program.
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
        // Single writes may fail while a link stands in the way, so successes are counted instead
        // of asserted.
        written += put("sub/y.state", "attempt " + std::to_string(i)) == WriteStatus::ok;
        written += put("x.state", "attempt " + std::to_string(i)) == WriteStatus::ok;
    }
    stop = true;
    // The thread works on locals by reference and still changes the folders, so it must have ended
    // before the results are checked.
    swapper.join();
    // Guards against an empty pass: if all 800 writes were refused, the outside would be untouched
    // too.
    EXPECT_GT(written, 0);
    expect_outside_untouched();
}

// The three ways the program makes its reports, dumps and traces.
struct MadeWriter {
    // Labels failure messages and also forms part of the file names, so each writer works on files
    // of its own.
    const char* what;
    // True means the file was completed, not just opened; each entry folds its own way of
    // finishing into that one result.
    std::function<bool(const std::string& path, const std::string& text)> write;
};

const MadeWriter kMadeWriters[] = {
    {"whole",
     [](const std::string& path, const std::string& text) {
         return corvantel::platform::write_made_file(path, text.data(), text.size()) == WriteStatus::ok;
     }},
    {"printed",
     [](const std::string& path, const std::string& text) {
         // Nothing takes the place of the target until commit, so its result is the one that
         // counts. A null stream means the file could not be started.
         corvantel::platform::MadeFile out(path);
         if (!out.stream()) return false;
         std::fputs(text.c_str(), out.stream());
         return out.commit();
     }},
    {"streamed",
     [](const std::string& path, const std::string& text) {
         std::FILE* f = corvantel::platform::open_made_file(path);
         if (!f) return false;
         std::fputs(text.c_str(), f);
         // There is no separate commit with a plain stream, so the result of fclose decides;
         // buffered text may be written as late as that.
         return std::fclose(f) == 0;
     }},
};

TEST_F(FolderWriteTest, MadeFilesReplaceALinkAtTheirName) {
    for (const MadeWriter& w : kMadeWriters) {
        const std::string path = root_ + "/report-" + w.what + ".csv";
        fs::create_symlink(victim_, path);
        ASSERT_TRUE(w.write(path, "a,b\n")) << w.what;
        EXPECT_FALSE(fs::is_symlink(path)) << w.what;
        EXPECT_EQ(read_text(path), "a,b\n") << w.what;
        // A relative name is made in the working folder's terms.
        fs::create_symlink(victim_, root_ + "/rel-" + w.what);
        const fs::path before = fs::current_path();
        // The working folder belongs to the whole process, so it is put back below. The write in
        // between uses EXPECT because a failing ASSERT would return before that.
        fs::current_path(root_);
        EXPECT_TRUE(w.write(std::string("rel-") + w.what, "relative")) << w.what;
        fs::current_path(before);
        EXPECT_EQ(read_text(root_ + "/rel-" + w.what), "relative") << w.what;
    }
    expect_outside_untouched();
    // Nothing but the files themselves: no temporary left behind.
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root_)) entries += e.is_regular_file() ? 1 : 0;
    // Each writer makes two files, one by full path and one by relative name, so 6 are expected
    // for 3 writers.
    EXPECT_EQ(entries, 2 * std::size(kMadeWriters));
}

TEST_F(FolderWriteTest, MadeFilesRefuseAFolderAndAMissingFolder) {
    for (const MadeWriter& w : kMadeWriters) {
        fs::create_directories(root_ + "/taken-" + w.what);
        EXPECT_FALSE(w.write(root_ + "/taken-" + w.what, "x")) << w.what;
        EXPECT_TRUE(fs::is_directory(root_ + "/taken-" + w.what)) << w.what;
        EXPECT_FALSE(w.write(root_ + "/no-such-folder/x", "x")) << w.what;
        // A path that ends in a slash has no file name to write to.
        EXPECT_FALSE(w.write(root_ + "/", "x")) << w.what;
    }
    EXPECT_FALSE(fs::exists(root_ + "/no-such-folder"));
}

TEST_F(FolderWriteTest, MadeFileReplacingAFileKeepsItsPermissions) {
    // 0444 is the telling one: without special rights such a file cannot be opened for writing,
    // yet it can be replaced, since that depends on the folder.
    const ::mode_t modes[] = {0600, 0640, 0444, 0755};
    for (const MadeWriter& w : kMadeWriters) {
        for (const ::mode_t mode : modes) {
            // The mode appears in decimal, so 0600 gives "-384.ini". A file per mode keeps one
            // round from inheriting the permissions of another.
            const std::string path = root_ + "/config-" + w.what + "-" + std::to_string(mode) + ".ini";
            write_text(path, "[Launcher]\n");
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
            ASSERT_TRUE(w.write(path, "[Launcher]\nskip_launcher = 1\n")) << w.what << " " << mode;
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            // The mask drops the file type bits and keeps the permission bits together with the
            // set-id and sticky bits.
            EXPECT_EQ(st.st_mode & 07777, mode) << w.what;
            EXPECT_EQ(read_text(path), "[Launcher]\nskip_launcher = 1\n") << w.what;
        }
        // A link at the name lends its target's mode to nothing.
        ASSERT_EQ(::chmod(victim_.c_str(), 0700), 0);
        const std::string linked = root_ + "/linked-" + w.what;
        fs::create_symlink(victim_, linked);
        ASSERT_TRUE(w.write(linked, "x")) << w.what;
        struct stat st {};
        ASSERT_EQ(::lstat(linked.c_str(), &st), 0);
        // The victim was given 0700, so the owner's execute bit serves as a marker: finding it
        // here would mean the mode was taken through the link. lstat looks at the name itself,
        // without following a link.
        EXPECT_EQ(st.st_mode & 0100, 0u) << w.what;
    }
}

TEST_F(FolderWriteTest, UncommittedMadeFileLeavesNothing) {
    write_text(root_ + "/report.csv", "the last report");
    {
        // The inner block ends the object's life before the checks, so they see what its
        // destructor leaves when commit was never called.
        corvantel::platform::MadeFile out(root_ + "/report.csv");
        ASSERT_NE(out.stream(), nullptr);
        std::fputs("half a report", out.stream());
    }
    EXPECT_EQ(read_text(root_ + "/report.csv"), "the last report");
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(root_)) entries += e.exists() ? 1 : 0;
    EXPECT_EQ(entries, 1u);
}

TEST_F(FolderWriteTest, MadeFileNamedAsAPipeIsWrittenIntoItAndAPipeNobodyReadsIsRefused) {
    const std::string fifo = root_ + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for writing normally waits for a reader, so this must fail at once and not
    // hang.
    EXPECT_FALSE(kMadeWriters[0].write(fifo, "nobody reads"));
    // O_NONBLOCK lets the reading end open before any writer exists. It has to stay open through
    // the loop so that the writers find a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    for (const MadeWriter& w : kMadeWriters) {
        ASSERT_TRUE(w.write(fifo, w.what)) << w.what;
        char got[32] = {};
        // The exact length shows that the text arrived once and whole, 5 bytes for "whole", and
        // reading it empties the pipe for the next writer. The zeroed buffer supplies the
        // terminator for the comparison below.
        EXPECT_EQ(::read(reader, got, sizeof got), static_cast<ssize_t>(std::strlen(w.what))) << w.what;
        EXPECT_STREQ(got, w.what);
    }
    ::close(reader);
    struct stat st {};
    // Checks that the pipe is still there and was not replaced by a regular file, as happens to a
    // link.
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

}  // namespace
