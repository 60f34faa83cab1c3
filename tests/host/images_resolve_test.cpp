/*
 * Pins down how an image file such as a BIOS dump is found: a configured path comes first, a path
 * remembered in a .cfg file beside the program is used when none is configured, and a file picker
 * is asked when these give no usable file. The fixture's resolve() feeds scripted picker answers
 * into resolve_image_file; the tests then compare the result, the ImageResolution, the recorded
 * requests and messages, and the .cfg file. Later tests cover the single-path loader, the writing
 * of the remembered path, the choice of its folder, and the session settings that rule out a
 * picker.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "host/config/session_config.h"
#include "host/images/image_resolve.h"
#include "support/scratch_dir.h"
#include "support/special_files.h"

namespace {

using corvantel::ImageDialogs;
using corvantel::ImageLoadResult;
using corvantel::ImagePickerSpec;
using corvantel::ImageResolution;
using corvantel::ImageResolveOptions;
using corvantel::ImageSource;
using corvantel::PickerOutcome;
using corvantel::platform::DialogStatus;
using corvantel::platform::MessageKind;
using corvantel::platform::OpenFileRequest;
using corvantel::platform::OpenFileResult;
using quenlo_test::exists;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Digests of the text "123456789" from sha1sum and zlib.crc32.
constexpr const char* kDigitsSha1 = "f7c3bc1d808e04732adf679965ccc34ca7ae3441";
constexpr std::uint32_t kDigitsCrc = 0xCBF43926;

// Descriptions and patterns alternate with a NUL after each. It has to travel as a pointer into
// the whole array, since a copy made as an ordinary C string would end at the first NUL.
constexpr char kBiosFilter[] = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0All Files (*.*)\0*.*\0";

// A picker that answers from a script and records what it was shown.
struct ScriptedDialogs {
    // Request n gets answers[n - 1]. Once the script runs out the answer is a cancel, which ends a
    // picker that would otherwise keep coming back.
    std::vector<OpenFileResult> answers;
    std::vector<OpenFileRequest> requests;
    struct Message {
        MessageKind kind;
        std::string caption, text;
    };
    std::vector<Message> messages;

    // Both callbacks hold a pointer to this object, so it must stay in place while they are in
    // use. Assigning {} to it between calls just clears the lists.
    ImageDialogs dialogs() {
        return ImageDialogs{[this](const OpenFileRequest& request) {
                                requests.push_back(request);
                                // The request has already been added, so its count is one ahead of
                                // the answer's index: the first request compares 1 with
                                // answers.size() and reads answers[0].
                                if (requests.size() > answers.size())
                                    return OpenFileResult{DialogStatus::cancelled, "", ""};
                                return answers[requests.size() - 1];
                            },
                            [this](MessageKind kind, const std::string& caption, const std::string& text) {
                                messages.push_back({kind, caption, text});
                                // True reports the message as shown; a false here would make the
                                // resolver print it to standard error.
                                return true;
                            }};
    }
};

OpenFileResult chose(const std::string& path) { return {DialogStatus::chosen, path, ""}; }

// Holds a scratch folder with one usable image, one of the wrong size and a plain folder, plus the
// picker script and the latest resolution. Requests and messages add up across calls to resolve()
// until a test assigns {} to picker_.
class ImageResolveTest : public ::testing::Test {
protected:
    ImageResolveTest() {
        write_text(good_, "123456789");
        write_text(other_, "abc");
        std::filesystem::create_directory(dir_ / "a folder");
    }

    // The BIOS-like spec: nine bytes with the digits' digests, not strict.
    ImagePickerSpec spec(std::uint64_t size = 9) const {
        // Size 9 refuses a file of another length. Passing 0 leaves the length open, so a test can
        // look at the digests alone.
        ImagePickerSpec s;
        s.label = "GBA BIOS";
        s.filter = kBiosFilter;
        s.dialog_title = "Select your GBA BIOS dump (gba_bios.bin)";
        s.remembered_file = "bios.cfg";
        s.expected_size = size;
        s.expected_sha1 = kDigitsSha1;
        s.expected_crc32 = kDigitsCrc;
        // With strict off a digest mismatch is only a warning, and the file is still accepted.
        s.strict = false;
        s.remember = true;
        return s;
    }

    ImageLoadResult resolve(const std::string& configured, const ImagePickerSpec& s, bool dialogs_allowed = true) {
        // The options point at this local, so it has to live until the call below returns.
        ImageDialogs d = picker_.dialogs();
        ImageResolveOptions options;
        options.dialogs_allowed = dialogs_allowed;
        // Set even when dialogs are allowed; the expected errors contain it only where they are
        // not.
        options.no_dialog_reason = "the session runs without a window";
        options.dialogs = &d;
        return corvantel::resolve_image_file(configured, s, program_, options, &resolution_);
    }

    ScratchDir dir_;
    const std::string program_ = dir_ / "OrrivaneQuenlo";
    // Where the remembered path is expected: the spec's remembered_file, in the folder that holds
    // program_.
    const std::string cfg_ = dir_ / "bios.cfg";
    const std::string good_ = dir_ / "good bios.bin";
    const std::string other_ = dir_ / "other.bin";  // three bytes: wrong size
    ScriptedDialogs picker_;
    ImageResolution resolution_;
};

TEST_F(ImageResolveTest, UsableConfiguredPathIsTakenAndRemembered) {
    const ImageLoadResult r = resolve(good_, spec());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path, good_);
    EXPECT_EQ(r.sha1, kDigitsSha1);
    // A usable configured path is written down too, so a later start without one can use it.
    EXPECT_EQ(read_text(cfg_), good_ + "\n");
    EXPECT_TRUE(picker_.requests.empty());
    EXPECT_EQ(resolution_.source, ImageSource::configured);
    EXPECT_EQ(resolution_.picker, PickerOutcome::not_shown);
}

TEST_F(ImageResolveTest, ConfiguredMismatchIsAcceptedWithItsWarningUnshown) {
    // With the length left open, only the digest can object to this file.
    ImagePickerSpec s = spec(0);
    s.expected_sha1 = "0000000000000000000000000000000000000000";
    const ImageLoadResult r = resolve(good_, s);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.warning, "");
    // The warning travels in the result and no box pops up, unlike for a picked file, whose
    // warning is shown.
    EXPECT_TRUE(picker_.messages.empty());
    EXPECT_EQ(read_text(cfg_), good_ + "\n");
}

TEST_F(ImageResolveTest, RememberedFirstLineIsUsedWhenNoPathIsConfigured) {
    // The CRLF ending checks that the carriage return is cut off too; left in, the path would name
    // no existing file.
    write_text(cfg_, good_ + "\r\n" + other_ + "\n");
    const ImageLoadResult r = resolve("", spec());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path, good_);
    EXPECT_EQ(resolution_.source, ImageSource::remembered);
    // Not rewritten: the second line is still there.
    EXPECT_EQ(read_text(cfg_), good_ + "\r\n" + other_ + "\n");
    EXPECT_TRUE(picker_.requests.empty());
}

// A path the user named that cannot be used is not swapped for the older
// remembered choice: the picker is asked (where there is one), else the
// named file's own reason is the result.
TEST_F(ImageResolveTest, RefusedConfiguredPathNeverFallsBackOnTheRememberedOne) {
    // The remembered file is usable, so a wrong fallback would succeed and be caught.
    write_text(cfg_, good_ + "\n");
    // A folder, a missing file and a file of the wrong length each keep their own reason, with the
    // system's error text for the first two.
    const std::pair<std::string, std::string> cases[] = {
        {dir_ / "a folder", "open failed: " + (dir_ / "a folder") + ": " + std::strerror(EISDIR)},
        {dir_ / "missing.bin", "open failed: " + (dir_ / "missing.bin") + ": " + std::strerror(ENOENT)},
        {other_, "GBA BIOS size mismatch: got 3 bytes, expected 9 bytes."},
    };
    for (const auto& [configured, reason] : cases) {
        picker_ = {};
        // Without dialogs the refusal itself is the final error.
        ImageLoadResult r = resolve(configured, spec(), /*dialogs_allowed=*/false);
        EXPECT_FALSE(r.ok) << configured;
        EXPECT_EQ(r.path, configured);
        EXPECT_EQ(r.error, "GBA BIOS: configured path \"" + configured + "\" was refused: " + reason);
        EXPECT_TRUE(picker_.requests.empty());
        // With dialogs the picker is asked once and, having no scripted answer, cancels. picker_
        // needs no reset in between because the first call left no request.
        r = resolve(configured, spec());
        EXPECT_FALSE(r.ok) << configured;
        EXPECT_EQ(picker_.requests.size(), 1u);
        EXPECT_NE(resolution_.source, ImageSource::remembered);
    }
    // Neither the refusals nor the cancels may disturb the older choice.
    EXPECT_EQ(read_text(cfg_), good_ + "\n");
}

TEST_F(ImageResolveTest, RememberedFileIsIgnoredWithoutTheRememberFlag) {
    write_text(cfg_, good_ + "\n");
    ImagePickerSpec s = spec();
    // The remembered path is usable, so only the cleared flag can explain why the picker is asked.
    s.remember = false;
    const ImageLoadResult r = resolve("", s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(picker_.requests.size(), 1u);
}

TEST_F(ImageResolveTest, EmptyOrStaleRememberedFileLeadsStraightToThePicker) {
    // An empty file, a path to a file that is gone and a blank first line all count as nothing
    // usable remembered. The pick then replaces the old content.
    for (const std::string& content : {std::string(), dir_ / "gone.bin" + "\n", std::string("\n")}) {
        write_text(cfg_, content);
        picker_ = {};
        picker_.answers = {chose(good_)};
        const ImageLoadResult r = resolve("", spec());
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(picker_.requests.size(), 1u);
        EXPECT_EQ(resolution_.source, ImageSource::picked);
        EXPECT_EQ(resolution_.picker, PickerOutcome::chosen);
        EXPECT_EQ(read_text(cfg_), good_ + "\n");
    }
}

// The remembered-path file is sized first: a pipe there never holds the
// start, a device or a huge file is never read, and the refusal says why.
TEST_F(ImageResolveTest, SpecialRememberedFileIsRefusedWithItsReason) {
    // Each kind of file is planted under the .cfg name in turn, tried first without dialogs and
    // then with a scripted pick.
    for (const quenlo_test::SpecialFile& f : quenlo_test::special_files(3221225472ull, 65536)) {
        std::filesystem::remove(cfg_);
        f.plant(cfg_);
        picker_ = {};
        const ImageLoadResult r = resolve("", spec(), /*dialogs_allowed=*/false);
        EXPECT_FALSE(r.ok) << f.kind;
        // The reason is an extra indented line below the headline, so the test searches for it
        // instead of comparing the whole error.
        EXPECT_NE(r.error.find("\n  remembered-path file " + cfg_ + " was not read: " + f.reason), std::string::npos)
            << f.kind << ": " << r.error;
        // With a picker the user is asked instead; the choice is not written
        // into what stands at the name.
        picker_.answers = {chose(good_)};
        const ImageLoadResult picked = resolve("", spec());
        EXPECT_TRUE(picked.ok) << f.kind;
        // The sparse file is the one kind that the choice overwrites. For the others the image
        // still loads, and the failed write is reported in remember_error.
        if (std::string(f.kind) == "sparse file") {
            EXPECT_EQ(read_text(cfg_), good_ + "\n");
        } else {
            EXPECT_EQ(picked.remember_error, "could not remember " + good_ + " in " + cfg_ + ": " + f.reason);
            // The write must not create a file under this neighbouring name either.
            EXPECT_FALSE(exists(cfg_ + ".nowhere"));
        }
        std::filesystem::remove(cfg_);
    }
}

TEST_F(ImageResolveTest, PickerShowsTheSpecsTitleAndFilters) {
    // The script is empty, so this ends as a cancel; what matters is the recorded request.
    resolve("", spec());
    ASSERT_EQ(picker_.requests.size(), 1u);
    const OpenFileRequest& request = picker_.requests[0];
    EXPECT_EQ(request.title, "Select your GBA BIOS dump (gba_bios.bin)");
    // The four strings in kBiosFilter come apart into two pairs of description and patterns.
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0].description, "GBA BIOS (*.bin;*.BIN)");
    EXPECT_EQ(request.filters[0].patterns, "*.bin;*.BIN");
    EXPECT_EQ(request.filters[1].description, "All Files (*.*)");
    EXPECT_EQ(request.filters[1].patterns, "*.*");

    ImagePickerSpec s = spec();
    // A spec without a filter still gives the picker one entry that matches everything.
    s.filter = nullptr;
    picker_ = {};
    resolve("", s);
    ASSERT_EQ(picker_.requests.size(), 1u);
    ASSERT_EQ(picker_.requests[0].filters.size(), 1u);
    EXPECT_EQ(picker_.requests[0].filters[0].description, "All Files");
    EXPECT_EQ(picker_.requests[0].filters[0].patterns, "*.*");
}

TEST_F(ImageResolveTest, RefusedPickIsExplainedAndThePickerComesBack) {
    // Three bytes, then a folder, then the good file: two refusals, so three requests and two
    // messages.
    picker_.answers = {chose(other_), chose(dir_ / "a folder"), chose(good_)};
    const ImageLoadResult r = resolve("", spec());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path, good_);
    EXPECT_EQ(picker_.requests.size(), 3u);
    ASSERT_EQ(picker_.messages.size(), 2u);
    EXPECT_EQ(picker_.messages[0].kind, MessageKind::error);
    EXPECT_EQ(picker_.messages[0].caption, "GBA BIOS");
    // The reason comes first, then a blank line and the request to pick again.
    EXPECT_EQ(picker_.messages[0].text,
              "GBA BIOS size mismatch: got 3 bytes, expected 9 bytes.\n\nPlease pick a different file.");
    EXPECT_EQ(picker_.messages[1].text, "open failed: " + (dir_ / "a folder") + ": " + std::strerror(EISDIR) +
                                            "\n\nPlease pick a different file.");
    // Only the accepted pick is written, not the refused ones before it.
    EXPECT_EQ(read_text(cfg_), good_ + "\n");
}

TEST_F(ImageResolveTest, SuspectPickShowsOneWarningAndIsRemembered) {
    ImagePickerSpec s = spec(0);
    // The SHA-1 still matches, so one wrong digest is enough to raise the warning.
    s.expected_crc32 = 0x12345678;
    picker_.answers = {chose(good_)};
    const ImageLoadResult r = resolve("", s);
    ASSERT_TRUE(r.ok);
    // A warning does not bring the picker back: a second request would run past the one scripted
    // answer and end as a cancel.
    ASSERT_EQ(picker_.messages.size(), 1u);
    EXPECT_EQ(picker_.messages[0].kind, MessageKind::warning);
    EXPECT_EQ(picker_.messages[0].caption, "GBA BIOS");
    EXPECT_EQ(picker_.messages[0].text, r.warning);
    EXPECT_EQ(read_text(cfg_), good_ + "\n");
}

TEST_F(ImageResolveTest, MessageThatCannotBeShownGoesToStandardError) {
    picker_.answers = {chose(other_), chose(good_)};
    // Calls the resolver directly, because resolve() would build its own callbacks and lose the
    // failing show_message set here.
    ImageDialogs d = picker_.dialogs();
    d.show_message = [](MessageKind, const std::string&, const std::string&) { return false; };
    ImageResolveOptions options;
    options.dialogs = &d;
    ::testing::internal::CaptureStderr();
    const ImageLoadResult r = corvantel::resolve_image_file("", spec(), program_, options);
    // The label stands twice, since the printed line puts it in front of a message that already
    // begins with it.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[corvantel:runtime] GBA BIOS: GBA BIOS size mismatch: got 3 bytes, expected 9 bytes.\n\n"
              "Please pick a different file.\n");
    // The unshown message does not stop the loop; the second pick is still asked for and accepted.
    EXPECT_TRUE(r.ok);
}

TEST_F(ImageResolveTest, CancelGivesTheCancelledErrorNotTheEarlierReason) {
    write_text(cfg_, "something old\n");
    // A chosen status with an empty path is treated the same as a cancel.
    for (const OpenFileResult& answer : {OpenFileResult{DialogStatus::cancelled, "", ""}, chose("")}) {
        picker_ = {};
        picker_.answers = {answer};
        // The configured file is refused for its length first, yet the error must speak only of
        // the cancel and carry no path or bytes.
        const ImageLoadResult r = resolve(other_, spec());
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, "GBA BIOS: no file selected (dialog cancelled).");
        EXPECT_EQ(r.path, "");
        EXPECT_TRUE(r.bytes.empty());
        EXPECT_EQ(resolution_.picker, PickerOutcome::cancelled);
    }
    EXPECT_EQ(read_text(cfg_), "something old\n");
}

TEST_F(ImageResolveTest, SessionWithoutDialogsNeverWaitsAndSaysWhy) {
    write_text(cfg_, dir_ / "gone.bin" + "\n");
    // With a configured path its refusal is the whole error. The stale remembered path goes
    // unmentioned, as a named path rules it out.
    ImageLoadResult r = resolve(other_, spec(), /*dialogs_allowed=*/false);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(picker_.requests.empty());
    EXPECT_TRUE(picker_.messages.empty());
    EXPECT_EQ(resolution_.picker, PickerOutcome::not_allowed);
    EXPECT_EQ(r.error, "GBA BIOS: configured path \"" + other_ +
                           "\" was refused: GBA BIOS size mismatch: got 3 bytes, expected 9 bytes.");

    // With nothing configured the headline says why there was no dialog, and each source of a path
    // adds its own indented line.
    r = resolve("", spec(), false);
    EXPECT_EQ(r.error,
              "GBA BIOS: no file selected (no dialog could be shown: the session runs without a "
              "window).\n  no path was configured\n  remembered path \"" +
                  (dir_ / "gone.bin") + "\" (from " + cfg_ + ") does not exist");
    // A .cfg file that does not exist adds no line, so the remembered part drops out.
    std::filesystem::remove(cfg_);
    r = resolve("", spec(), false);
    EXPECT_EQ(r.error,
              "GBA BIOS: no file selected (no dialog could be shown: the session runs without a "
              "window).\n  no path was configured");
    // A usable configured file needs no dialog at all.
    EXPECT_TRUE(resolve(good_, spec(), false).ok);
}

TEST_F(ImageResolveTest, UnavailableDialogIsNotACancel) {
    // Dialogs were allowed here but the attempt failed. The headline is therefore the dialog's
    // reason with the refused path below it, whereas a session without dialogs puts the refusal
    // itself in front.
    picker_.answers = {
        OpenFileResult{DialogStatus::unavailable, "", "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"}};
    const ImageLoadResult r = resolve(other_, spec());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(resolution_.picker, PickerOutcome::unavailable);
    EXPECT_EQ(resolution_.dialog_problem, "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)");
    EXPECT_EQ(r.error,
              "GBA BIOS: no file selected (no dialog could be shown: no display (neither DISPLAY nor "
              "WAYLAND_DISPLAY is set)).\n  configured path \"" +
                  other_ + "\" was refused: GBA BIOS size mismatch: got 3 bytes, expected 9 bytes.");
}

TEST_F(ImageResolveTest, LoadImageFileChecksOneFixedPath) {
    ImagePickerSpec s = spec();
    // An empty path gets its own message, apart from the one for a missing file.
    ImageLoadResult r = corvantel::load_image_file("", s);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "GBA BIOS: no file selected.");
    // A missing file and a folder share one general message here, without the system error text
    // that resolve_image_file gives.
    for (const std::string& path : {dir_ / "missing.bin", dir_ / "a folder"}) {
        r = corvantel::load_image_file(path, s);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.path, path);
        EXPECT_EQ(r.error, "GBA BIOS: file is missing or is not a regular file.");
    }
    r = corvantel::load_image_file(other_, s);
    EXPECT_EQ(r.error, "GBA BIOS size mismatch: got 3 bytes, expected 9 bytes.");
    r = corvantel::load_image_file(good_, s);
    EXPECT_TRUE(r.ok);
    // The loader does not write the remembered path, even though the spec has remember set.
    EXPECT_FALSE(exists(cfg_));
}

TEST_F(ImageResolveTest, RememberingIntoAnUnwritablePlaceSaysWhy) {
    std::string error;
    // The parent folder is not created on the caller's behalf; the write fails and the reason
    // comes back through error.
    EXPECT_FALSE(corvantel::remember_image_path(dir_ / "no-such-dir/rom.cfg", good_, &error));
    EXPECT_EQ(error,
              "could not remember " + good_ + " in " + dir_ / "no-such-dir/rom.cfg" + ": " + std::strerror(ENOENT));
    EXPECT_FALSE(exists(dir_ / "no-such-dir"));
    EXPECT_TRUE(corvantel::remember_image_path(dir_ / "rom.cfg", "/x/y z.gba", &error));
    EXPECT_EQ(read_text(dir_ / "rom.cfg"), "/x/y z.gba\n");
    // A shorter path after a longer one shows that nothing of the old line is left behind. The
    // error pointer may be left out.
    corvantel::remember_image_path(dir_ / "rom.cfg", "/short");
    EXPECT_EQ(read_text(dir_ / "rom.cfg"), "/short\n");
}

TEST(ImageProgramDirectoryTest, RemembersBesideTheExecutable) {
    const std::string cwd = std::filesystem::current_path().string();
    // A path with no folder part gives ".", an absolute one keeps its folder, and a relative one
    // with a folder is joined to the current directory.
    EXPECT_EQ(corvantel::program_directory(""), ".");
    EXPECT_EQ(corvantel::program_directory("OrrivaneQuenlo"), ".");
    EXPECT_EQ(corvantel::program_directory("/opt/game/OrrivaneQuenlo"), "/opt/game");
    EXPECT_EQ(corvantel::program_directory("bin/OrrivaneQuenlo"), cwd + "/bin");
}

TEST(ImagePickerPolicyTest, BoundedAutomatedAndWindowlessSessionsGetNoPicker) {
    struct Case {
        const char* name;
        // Each case edits a default SessionConfig the way its option would; lambdas without
        // captures convert to this plain function pointer.
        void (*set)(corvantel::SessionConfig&);
        bool window_supported;
        bool allowed;
        const char* reason;
    };
    // window_set separates an explicit choice from the default. Without it window_supported
    // decides; with it window does, so --window allows the picker even when window_supported is
    // false. Automation wins over both, and frames_set or steps_set counts on its own, with no
    // number given.
    const Case cases[] = {
        {"defaults, window", [](corvantel::SessionConfig&) {}, true, true, ""},
        {"defaults, no window", [](corvantel::SessionConfig&) {}, false, false, "the session runs without a window"},
        {"--window", [](corvantel::SessionConfig& c) { c.window = 1, c.window_set = 1; }, false, true, ""},
        {"--no-window", [](corvantel::SessionConfig& c) { c.window_set = 1; }, true, false,
         "the session runs without a window"},
        {"--frames", [](corvantel::SessionConfig& c) { c.frames_set = 1, c.frames = 5; }, true, false,
         "the session runs under automation (--frames)"},
        {"--steps", [](corvantel::SessionConfig& c) { c.steps_set = 1; }, true, false,
         "the session runs under automation (--steps)"},
        {"--tcp", [](corvantel::SessionConfig& c) { c.tcp_port = 4000; }, true, false,
         "the session runs under automation (--tcp)"},
        {"--replay-diagnostic", [](corvantel::SessionConfig& c) { c.replay_diagnostic_path = "r.bin", c.window = 1; },
         true, false, "the session runs under automation (--replay-diagnostic)"},
        {"--window --frames", [](corvantel::SessionConfig& c) { c.window = 1, c.window_set = 1, c.frames_set = 1; },
         true, false, "the session runs under automation (--frames)"},
    };
    for (const Case& c : cases) {
        corvantel::SessionConfig config;
        c.set(config);
        const corvantel::PickerPolicy policy = corvantel::session_picker_policy(config, c.window_supported);
        EXPECT_EQ(policy.allowed, c.allowed) << c.name;
        EXPECT_EQ(policy.reason, c.reason) << c.name;
        // The policy and the image options come from separate calls, so both are held to the same
        // expectation to keep them in step.
        const ImageResolveOptions options = corvantel::session_image_options(config, c.window_supported);
        EXPECT_EQ(options.dialogs_allowed, c.allowed) << c.name;
        EXPECT_EQ(options.no_dialog_reason, c.reason) << c.name;
    }
}

}  // namespace
