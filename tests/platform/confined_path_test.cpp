// File names from a debug client kept inside the state directory: what is
// taken, what is refused, and that a refusal says nothing about what lies
// outside.
#include "platform/confined_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using corvantel::platform::confine_path;
using corvantel::platform::ConfinedUse;

// The refusal is compared as a whole string, so a message that added the cause or the resolved
// target would fail the tests.
constexpr char kRefused[] = "path must name a file inside the state directory";

struct ConfinedPathTest : ::testing::Test {
    quenlo_test::ScratchDir root;
    quenlo_test::ScratchDir outside;

    // in.state holds 4 bytes because the size cap test sets its cap right at that number and one
    // below. The links cover the ways out of the root: through a folder, to a file, and to a file
    // that does not exist.
    ConfinedPathTest() {
        fs::create_directory(root / "sub");
        quenlo_test::write_text(root / "sub/in.state", "abc");
        quenlo_test::write_text(root / "in.state", "abcd");
        quenlo_test::write_text(outside / "secret.state", "xyz");
        fs::create_directory_symlink(outside.str(), root / "out_dir");
        fs::create_symlink(outside / "secret.state", root / "out_file.state");
        fs::create_symlink(outside / "missing.state", root / "dangling.state");
        // The relative target is resolved from the folder holding the link, so this one leads to
        // root/sub and stays inside.
        fs::create_symlink("sub", root / "inner_dir");
    }
};

TEST_F(ConfinedPathTest, NamesInsideTheDirectoryAreTaken) {
    const struct {
        const char* name;
        ConfinedUse use;
        const char* resolved;  // relative to the root
    } cases[] = {
        {"in.state", ConfinedUse::read, "in.state"},
        {"new.state", ConfinedUse::write, "new.state"},
        {"sub/in.state", ConfinedUse::read, "sub/in.state"},
        {"./sub/new.state", ConfinedUse::write, "sub/new.state"},
        {"inner_dir/in.state", ConfinedUse::read, "sub/in.state"},  // a link that stays inside
    };
    // Expected paths start from the canonical root because the scratch directory may itself be
    // reached through a link, while the result is free of links.
    const std::string real_root = fs::canonical(root.str()).string();
    for (const auto& c : cases) {
        std::string out, error;
        EXPECT_TRUE(confine_path(root.str(), c.name, c.use, 1 << 20, out, error)) << c.name << ": " << error;
        EXPECT_EQ(out, real_root + "/" + c.resolved) << c.name;
    }
}

TEST_F(ConfinedPathTest, EscapesAreRefusedWithOneTextWhetherTheTargetExistsOrNot) {
    // These are std::string, not const char*, so that the last entry keeps its embedded NUL: all 9
    // characters are passed, where a C string would end at "in". In "sub/../../x.state" one step
    // down and two up end above the root, and "sub/.." ends at the root itself, which is no file.
    const std::string names[] = {
        outside / "secret.state",
        outside / "missing.state",
        "/etc/passwd",
        "../x.state",
        "sub/../../x.state",
        "..",
        "sub/..",
        "out_dir/secret.state",
        "out_dir/missing.state",
        "out_file.state",
        "dangling.state",
        "",
        "sub/",
        "missing_dir/x.state",
        std::string("in\0.state", 9),
    };
    for (const ConfinedUse use : {ConfinedUse::read, ConfinedUse::write}) {
        for (const std::string& name : names) {
            // The marker text shows that a refusal leaves the output path as it was.
            std::string out = "untouched", error;
            EXPECT_FALSE(confine_path(root.str(), name, use, 1 << 20, out, error)) << name;
            EXPECT_EQ(error, kRefused) << name;
            EXPECT_EQ(out, "untouched") << name;
        }
    }
}

TEST_F(ConfinedPathTest, ReadsNeedAnExistingFileWithinTheSizeCap) {
    std::string out, error;
    EXPECT_FALSE(confine_path(root.str(), "none.state", ConfinedUse::read, 100, out, error));
    EXPECT_EQ(error, "no such state file");
    // The cap is inclusive: the 4 bytes of in.state pass with a cap of 4 and are refused with 3.
    EXPECT_TRUE(confine_path(root.str(), "in.state", ConfinedUse::read, 4, out, error)) << error;
    EXPECT_FALSE(confine_path(root.str(), "in.state", ConfinedUse::read, 3, out, error));
    EXPECT_EQ(error, "state file too large");
    // A directory inside is no state file, and is not written over.
    EXPECT_FALSE(confine_path(root.str(), "sub", ConfinedUse::read, 100, out, error));
    EXPECT_EQ(error, "no such state file");
    // For writing, a directory gets the general refusal, unlike the read above, which reports it
    // as missing.
    EXPECT_FALSE(confine_path(root.str(), "sub", ConfinedUse::write, 100, out, error));
    EXPECT_EQ(error, kRefused);
}

}  // namespace
