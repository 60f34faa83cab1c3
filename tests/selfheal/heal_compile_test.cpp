/*
 * Tests the path from guest code bytes to a callable native function. The test emitter turns the
 * bytes into C text, bytes and text together give the entry name, and a library of that name is
 * loaded from the cache or else compiled, checked and loaded. Compilers are chosen through
 * environment variables: some tests run the real ones, others a fake that can fail, hang or write
 * a chosen output. The emitter's behaviour comes from the global g_emit, which heal() and entry()
 * both depend on, so a test must change it before calling either.
 */
#include "selfheal/compile/heal_compile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "gba/digest/crc32.h"
#include "platform/child_process.h"
#include "quenlo/build_config.h"
#include "selfheal/cache/selfheal_cache.h"
#include "selfheal/test_overlay.h"
#include "selfheal/toolchain/overlay_toolchain.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kBase = 0x08000000;
// Sixteen bytes into the image, which is why the checks below take the body from image_.data() +
// 16.
constexpr std::uint32_t kPc = 0x08000010;

// The entries' files; the folder of overlay headers is left out.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    // With an error code, a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename() != selfheal::kOverlayIncludeFolder) out.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted to compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

class HealCompileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // g_emit outlives each test, so it is put back to its defaults here. One test also calls
        // SetUp by hand between rows for the same reason.
        g_emit = EmitterSetup{};
        image_.resize(64);
        // The 64 bytes all differ, because 7 is odd and the values wrap at 256: index 0 gives 1
        // and index 63 gives 186. Reading from a wrong offset therefore shows up in the CRC.
        for (std::size_t i = 0; i < image_.size(); ++i) image_[i] = static_cast<std::uint8_t>(i * 7 + 1);
        job_.pc = kPc;
        job_.thumb = 1;
        // The job borrows this pointer. Tests may change bytes in image_ but must not make it
        // grow, or the job would point at freed memory.
        job_.code = image_.data();
        job_.size = image_.size();
        job_.base = kBase;
        cache_ = dir_ / "cache";
        env_.unset("CORVANTEL_HEAL_TCC");
        env_.unset("CORVANTEL_HEAL_CXX");
    }
    // Works out the expected entry name apart from heal(), from the body bytes at the PC and the
    // emitted text. It uses the current image and setup, so a name taken before a change stays
    // that of the old entry.
    std::string entry() const {
        std::uint32_t end = 0;
        const std::string text = emit_test_overlay(kPc, true, image_.data(), image_.size(), kBase, &end);
        const std::uint32_t crc = selfheal::entry_crc(image_.data() + (kPc - kBase), g_emit.length, text);
        return selfheal::heal_entry_name(kPc, crc, job_.thumb == 1);
    }
    // The address of counter_ is passed in place of the callbacks table, so a run of the built
    // function shows as a change in counter_. With allow false, heal() may load from the cache but
    // not compile.
    bool heal(int backend, std::string& error, bool allow = true, selfheal::HealCompileOptions options = {}) {
        product_ = HealProduct{};
        return selfheal::heal_compile_with(emit_test_overlay, job_, cache_,
                                           reinterpret_cast<const GbaOverlayCallbacks*>(&counter_), allow, backend,
                                           &product_, &error, options);
    }
    // The fake compiler as the tcc backend's program.
    void use_fake(const std::vector<std::pair<const char*, std::string>>& settings) {
        env_.set("CORVANTEL_HEAL_TCC", QUENLO_FAKE_COMPILER);
        // Settings left from an earlier row would otherwise still steer the fake, for instance an
        // exit code in a row that sets none.
        for (const char* k : {"FAKE_CC_EXIT", "FAKE_CC_SLEEP_MS", "FAKE_CC_OUTPUT", "FAKE_CC_RECORD"}) env_.unset(k);
        for (const auto& [k, v] : settings) env_.set(k, v.c_str());
    }
    // A library built by the real tcc from the current emitter setup.
    std::string prebuilt(const std::string& name) {
        const std::string src = dir_ / (name + ".c");
        std::uint32_t end = 0;
        // No image is needed here, because without a literal the text depends on the PC and the
        // emitter setup.
        quenlo_test::write_text(src, emit_test_overlay(kPc, true, nullptr, 0, 0, &end));
        corvantel::platform::ChildSpec spec;
        // Looked up on PATH directly, so a fake named in CORVANTEL_HEAL_TCC by an earlier row is
        // not used by mistake.
        spec.argv = {corvantel::platform::find_program("tcc", std::getenv("PATH")), "-shared", "-o",
                     dir_ / (name + ".so"), src};
        spec.time_limit_ms = 20000;
        EXPECT_EQ(corvantel::platform::run_child(spec).exit_code, 0);
        return dir_ / (name + ".so");
    }

    quenlo_test::ScratchDir dir_;
    EnvGuard env_;
    std::vector<std::uint8_t> image_;
    HealJob job_;
    HealProduct product_;
    std::string cache_;
    int counter_ = 0;
};

TEST_F(HealCompileTest, RealCompilersBuildLoadAndRunTheFunction) {
    for (const int backend : {1, 0}) {
        // Both backends are given the same cache folder here, so without this the second would
        // load the first one's library and compile nothing.
        fs::remove_all(cache_);
        counter_ = 0;
        std::string error;
        ASSERT_TRUE(heal(backend, error)) << backend << ": " << error;
        EXPECT_EQ(product_.pc, kPc);
        EXPECT_EQ(product_.thumb, 1);
        // The end is exclusive: the default function is 8 bytes long and covers 0x08000010 to
        // 0x08000017.
        EXPECT_EQ(product_.end, kPc + 8);
        // This CRC covers the body bytes alone. The one in the entry name also takes in the
        // emitted text.
        EXPECT_EQ(product_.crc, gba::crc32(image_.data() + 16, 8));
        ASSERT_NE(product_.fn, nullptr);
        EXPECT_NE(product_.module, nullptr);
        product_.fn();
        product_.fn();
        EXPECT_EQ(counter_, 2);
        EXPECT_EQ(names_in(cache_),
                  (std::vector<std::string>{entry() + ".c", entry() + ".key", entry() + ".log", entry() + ".so"}));
        struct stat st {};
        ASSERT_EQ(::stat((cache_ + "/" + entry() + ".so").c_str(), &st), 0);
        // Mask 022 picks the write bits of group and others; a library with either set would be
        // refused at the next load.
        EXPECT_EQ(st.st_mode & 022, 0u);
    }
}

TEST_F(HealCompileTest, CachedLibraryIsReusedWithoutCompiling) {
    std::string error;
    ASSERT_TRUE(heal(1, error)) << error;
    // Any compile from now on would fail and leave a record.
    use_fake({{"FAKE_CC_EXIT", "1"}, {"FAKE_CC_RECORD", dir_ / "record"}});
    ASSERT_TRUE(heal(1, error)) << error;
    // Load-only mode finds the library too, as no compile is needed.
    ASSERT_TRUE(heal(1, error, false)) << error;
    EXPECT_FALSE(quenlo_test::exists(dir_ / "record"));
    product_.fn();
    EXPECT_EQ(counter_, 1);

    // New bytes at the same PC: a new entry; the old one stays and is not used.
    image_[kPc - kBase + 3] ^= 0xFF;
    // The changed byte is at offset 19, inside the body at 16 to 23, so the name has to be worked
    // out again.
    const std::string fresh = entry();
    EXPECT_FALSE(heal(1, error, false));
    EXPECT_EQ(error, "no cached DLL (load-only)");
    // Compiling is allowed this time, so the fake runs and its exit code 1 makes the error name
    // the new entry's source.
    EXPECT_FALSE(heal(1, error));
    EXPECT_NE(error.find("compiling " + cache_ + "/" + fresh + ".c"), std::string::npos) << error;
    EXPECT_EQ(names_in(cache_).size(), 6u);  // old .c .key .log .so, new .c .log
}

TEST_F(HealCompileTest, BytesOutsideTheBodyThatShapedTheCodeAreInTheName) {
    // The emitter now builds the byte at offset 40 into the text although the body ends at 24. A
    // name made from the body alone would miss a change there.
    g_emit.literal_at = 40;  // past the function's end
    image_[40] = 3;
    std::string error;
    ASSERT_TRUE(heal(1, error)) << error;
    const std::string first = entry();
    // The function adds the literal to counter_: 3 now, then 5 after the change, which gives the 8
    // expected below.
    product_.fn();
    EXPECT_EQ(counter_, 3);
    image_[40] = 5;
    EXPECT_NE(entry(), first);
    EXPECT_FALSE(heal(1, error, false)) << "the old library must not be found for new code";
    EXPECT_EQ(error, "no cached DLL (load-only)");
    ASSERT_TRUE(heal(1, error)) << error;
    product_.fn();
    EXPECT_EQ(counter_, 8);
    // A byte the text does not depend on changes nothing.
    image_[50] ^= 0xFF;
    // With a compiler that can only fail, success means that the library was found in the cache.
    use_fake({{"FAKE_CC_EXIT", "1"}});
    EXPECT_TRUE(heal(1, error)) << error;
}

TEST_F(HealCompileTest, ImageAndFinderFailuresTouchNothing) {
    struct Case {
        const char* what;
        std::function<void(HealJob&)> spoil;
        const char* message;
    };
    // A PC at base + 64 is the first address outside the 64-byte image. In the last row the
    // function is 50 bytes long from offset 16 and would end at 66, two bytes too far.
    const Case cases[] = {
        {"no image", [](HealJob& j) { j.code = nullptr; }, "no code image for the overlay function"},
        {"empty image", [](HealJob& j) { j.size = 0; }, "no code image for the overlay function"},
        {"PC below", [](HealJob& j) { j.pc = kBase - 2; }, "overlay PC is outside the supplied code image"},
        {"PC past", [](HealJob& j) { j.pc = kBase + 64; }, "overlay PC is outside the supplied code image"},
        {"nothing found", [](HealJob&) { g_emit.found = false; }, "function finder found no entry at the miss PC"},
        {"empty function", [](HealJob&) { g_emit.length = 0; }, "function finder found no entry at the miss PC"},
        {"past the image", [](HealJob&) { g_emit.length = 64 - 16 + 2; },
         "overlay function extends past the supplied code image"},
    };
    for (const Case& c : cases) {
        // Undoes what the previous row did to job_ and g_emit; it has to come before spoil.
        SetUp();
        c.spoil(job_);
        std::string error;
        EXPECT_FALSE(heal(1, error)) << c.what;
        EXPECT_EQ(error, c.message) << c.what;
        // These checks run before anything is written, so not even the cache folder appears.
        EXPECT_FALSE(quenlo_test::exists(cache_)) << c.what;
        EXPECT_EQ(product_.fn, nullptr);
    }
    // The last byte of the image is still inside; the finder decides.
    SetUp();
    job_.pc = kBase + 63;
    // Offset 63 plus length 1 ends exactly at 64, which is allowed. The load-only error below
    // shows that the range checks let it through to the cache lookup.
    g_emit.length = 1;
    std::string error;
    heal(1, error, false);
    EXPECT_EQ(error, "no cached DLL (load-only)");
}

TEST_F(HealCompileTest, SnapshotIsTheImageWhenItHoldsBytes) {
    // The reversed bytes differ from the image while job_.code still points at the original, so
    // the CRC tells which of the two was used.
    std::vector<std::uint8_t> snap(image_.rbegin(), image_.rend());
    job_.snapshot = snap;
    std::string error;
    ASSERT_TRUE(heal(1, error)) << error;
    EXPECT_EQ(product_.crc, gba::crc32(snap.data() + 16, 8));
    EXPECT_NE(product_.crc, gba::crc32(image_.data() + 16, 8));
}

TEST_F(HealCompileTest, CompilerFailuresLeaveSourceAndLogOnly) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> settings;
        int limit_ms;
        std::string message_start;
        const char* message_end;
    };
    // One name serves all rows, because no row changes the image or the emitter setup.
    const std::string src = cache_ + "/" + entry() + ".c";
    const std::string log = cache_ + "/" + entry() + ".log";
    // The three escaped bytes are an em dash in UTF-8, as it stands in the error text.
    const std::string tail = src + " \xE2\x80\x94 see " + log;
    // The second row writes an output file and then fails, so a non-zero exit must outweigh the
    // file. The last row sleeps 30 seconds against a limit of 200 ms, and the killed compiler is
    // reported as exit -1.
    const Case cases[] = {
        {"exit 1", {{"FAKE_CC_EXIT", "1"}}, 20000, "tcc exit 1 compiling " + tail, ""},
        {"exit 3 with a half-written output",
         {{"FAKE_CC_EXIT", "3"}, {"FAKE_CC_OUTPUT", QUENLO_FAKE_COMPILER}},
         20000,
         "tcc exit 3 compiling " + tail,
         ""},
        {"hung", {{"FAKE_CC_SLEEP_MS", "30000"}}, 200, "tcc exit -1 compiling " + tail, "(killed after 200 ms)"},
    };
    for (const Case& c : cases) {
        fs::remove_all(cache_);
        use_fake(c.settings);
        std::string error;
        selfheal::HealCompileOptions options;
        options.time_limit_ms = c.limit_ms;
        EXPECT_FALSE(heal(1, error, true, options)) << c.what;
        // rfind with position 0 looks at the start alone, so this is a prefix test.
        EXPECT_EQ(error.rfind(c.message_start, 0), 0u) << c.what << ": " << error;
        // For an empty message_end the substring begins at the end of the error and is empty too,
        // so the check passes.
        EXPECT_EQ(error.substr(error.size() - std::strlen(c.message_end)), c.message_end) << error;
        // Temporaries must be gone, and with no .so under the entry's name a later run can't take
        // the failed output for a finished library.
        EXPECT_EQ(names_in(cache_), (std::vector<std::string>{entry() + ".c", entry() + ".log"})) << c.what;
        std::uint32_t end = 0;
        EXPECT_EQ(quenlo_test::read_text(src), emit_test_overlay(kPc, true, nullptr, 0, 0, &end)) << c.what;
    }
}

TEST_F(HealCompileTest, CompilerThatCannotStartIsExitMinusOne) {
    env_.set("CORVANTEL_HEAL_TCC", (dir_ / "no-such-tcc").c_str());
    std::string error;
    EXPECT_FALSE(heal(1, error));
    EXPECT_EQ(error.rfind("tcc exit -1 compiling " + cache_ + "/" + entry() + ".c", 0), 0u) << error;
    // The error names the variable, so a user can see which setting points to the missing program.
    EXPECT_NE(error.find("CORVANTEL_HEAL_TCC"), std::string::npos) << error;
    EXPECT_EQ(names_in(cache_), (std::vector<std::string>{entry() + ".c", entry() + ".log"}));
}

TEST_F(HealCompileTest, SuccessWithoutAUsableLibraryNeverTakesTheEntryName) {
    // Seven bytes of ELF identification and 40 zeros make 47 bytes, less than the 64 of a full
    // header. The literal is split after 7F because the E would otherwise be read as part of the
    // hex escape.
    quenlo_test::write_text(dir_ / "torn.so", std::string("\x7F"
                                                          "ELF\x02\x01\x01",
                                                          7) +
                                                  std::string(40, '\0'));
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::string>> settings;
        const char* reason;
    };
    // In these rows the fake exits with 0, so the exit code is no proof of a library: the output
    // itself is examined before it gets the entry's name.
    const Case cases[] = {
        {"wrote nothing", {}, "cannot open"},
        {"torn object", {{"FAKE_CC_OUTPUT", dir_ / "torn.so"}}, "too short"},
        {"a program, not a library", {{"FAKE_CC_OUTPUT", QUENLO_FAKE_COMPILER}}, "a program, not a shared object"},
    };
    for (const Case& c : cases) {
        fs::remove_all(cache_);
        use_fake(c.settings);
        std::string error;
        EXPECT_FALSE(heal(1, error)) << c.what;
        EXPECT_NE(error.find("tcc wrote no usable library for " + cache_ + "/" + entry() + ".c"), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
        EXPECT_EQ(names_in(cache_), (std::vector<std::string>{entry() + ".c", entry() + ".log"})) << c.what;
    }
}

TEST_F(HealCompileTest, WrongAbiLibrariesAreDeletedOthersStay) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::string message;  // "%s" stands for the library path
        bool deleted;
    };
    // A wrong ABI number gets the library deleted, and a missing ABI export counts as 0. A library
    // with the right ABI that lacks another export stays on disk. The number is printed unsigned,
    // so all ones appear as 4294967295.
    const Case cases[] = {
        {"ABI 5", [] { g_emit.abi_body = "return 5u;"; },
         "ABI mismatch in %s (dll=5 runtime=6) \xE2\x80\x94 rejecting + deleting stale cache entry", true},
        {"ABI -1", [] { g_emit.abi_body = "return 0xFFFFFFFFu;"; },
         "ABI mismatch in %s (dll=4294967295 runtime=6) \xE2\x80\x94 rejecting + deleting stale cache entry", true},
        {"no ABI export", [] { g_emit.with_abi = false; },
         "ABI mismatch in %s (dll=0 runtime=6) \xE2\x80\x94 rejecting + deleting stale cache entry", true},
        {"no overlay_init", [] { g_emit.with_init = false; }, "no overlay_init in %s", false},
        {"no function", [] { g_emit.with_function = false; }, "no func_08000010 export in %s", false},
    };
    for (const Case& c : cases) {
        // Reset first, then spoil, then build: prebuilt() and entry() both use the setup as it
        // stands when they are called.
        g_emit = EmitterSetup{};
        c.setup();
        fs::remove_all(cache_);
        // Written by a compiler that reports success, as a real one would.
        use_fake({{"FAKE_CC_OUTPUT", prebuilt("wrong")}});
        const std::string lib = cache_ + "/" + entry() + ".so";
        std::string message = c.message;
        message.replace(message.find("%s"), 2, lib);
        // The second round starts from what the first left behind, no library in the deleted rows
        // and the kept one in the others, and must end with the same message.
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::string error;
            EXPECT_FALSE(heal(1, error)) << c.what;
            EXPECT_EQ(error, message) << c.what;
            EXPECT_EQ(quenlo_test::exists(lib), !c.deleted) << c.what;
            EXPECT_TRUE(quenlo_test::exists(cache_ + "/" + entry() + ".c")) << c.what;
        }
    }
}

// A header planted beside the build's own sources (or changed in the cache)
// never reaches the compiler: its only include folder is the cache's copy.
TEST_F(HealCompileTest, CompilerIncludesOnlyTheHeadersInTheCacheFolder) {
    // The fake records its arguments and then fails, which is enough here because the include
    // folders are read from that record.
    use_fake({{"FAKE_CC_EXIT", "1"}, {"FAKE_CC_RECORD", dir_ / "record"}});
    std::string error;
    EXPECT_FALSE(heal(1, error));
    std::vector<std::string> includes;
    std::ifstream record(dir_ / "record");
    for (std::string line; std::getline(record, line);)
        if (line.rfind("arg:-I", 0) == 0) includes.push_back(line.substr(6));
    // Comparing the whole list also catches an extra include folder, not just a missing one.
    EXPECT_EQ(includes, std::vector<std::string>{cache_ + "/include"});
    EXPECT_EQ(quenlo_test::read_text(cache_ + "/include/overlay_runtime_arm.h"),
              quenlo_test::read_text(std::string(quenlo::build::kSourceDir) + "/src/runtime/overlay_runtime_arm.h"));
}

TEST_F(HealCompileTest, CacheFolderThatCannotBeUsedIsAnError) {
    // A plain file holds the folder's name, so the folder can't be made and the source can't be
    // written.
    quenlo_test::write_text(cache_, "a file where the folder should be");
    std::string error;
    EXPECT_FALSE(heal(1, error));
    EXPECT_EQ(error.rfind("cannot write " + cache_ + "/" + entry() + ".c", 0), 0u) << error;

    fs::remove(cache_);
    fs::create_directory(cache_);
    ::chmod(cache_.c_str(), 0777);
    // The folder exists now but anyone may write to it. It is refused before any file is put
    // there, so the list below stays empty.
    EXPECT_FALSE(heal(1, error));
    EXPECT_NE(error.find("written by others"), std::string::npos) << error;
    EXPECT_TRUE(names_in(cache_).empty());
}

TEST_F(HealCompileTest, TwoCompilesOfOneKeyNeverMix) {
    // Each thread has its own product and error. heal() is not used here because it writes the
    // shared product_, while job_ and cache_ are the same for the four threads.
    std::string errors[4];
    HealProduct products[4];
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            products[i] = HealProduct{};
            if (!selfheal::heal_compile_with(emit_test_overlay, job_, cache_,
                                             reinterpret_cast<const GbaOverlayCallbacks*>(&counter_), true, 1,
                                             &products[i], &errors[i]))
                ADD_FAILURE() << errors[i];
        });
    }
    // The functions are called after the join, one at a time, because counter_ is a plain int
    // without locking.
    for (auto& t : threads) t.join();
    for (const HealProduct& p : products) {
        ASSERT_NE(p.fn, nullptr);
        p.fn();
    }
    EXPECT_EQ(counter_, 4);
    // Four compiles leave the files of a single entry and no temporaries.
    EXPECT_EQ(names_in(cache_),
              (std::vector<std::string>{entry() + ".c", entry() + ".key", entry() + ".log", entry() + ".so"}));
}

// What a compile killed midway leaves is what the start-up sweep takes:
// every file it makes under a name of its own, never an entry's file.
TEST_F(HealCompileTest, FilesOfACompileInProgressAreCacheTemporaries) {
    // The long sleep holds the compile open while the test looks at the folder, and the record
    // tells when the compiler has started and where it was told to write.
    use_fake({{"FAKE_CC_SLEEP_MS", "30000"}, {"FAKE_CC_RECORD", dir_ / "record"}});
    std::atomic<bool> cancel{false};
    selfheal::HealCompileOptions options;
    options.cancel = &cancel;
    std::string error;
    std::thread compile([&] { heal(1, error, true, options); });
    std::vector<std::string> own;
    std::string output;
    // Ends the wait if the compiler never starts, so that the test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (output.empty() && std::chrono::steady_clock::now() < deadline) {
        std::ifstream record(dir_ / "record");
        // The record holds one line per argument, each starting with "arg:". The line after
        // "arg:-o" is the output path, and substr(4) drops the prefix.
        for (std::string line, previous; std::getline(record, line); previous = line)
            if (previous == "arg:-o") output = fs::path(line.substr(4)).filename().string();
        if (output.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Listed before the cancel, while the compile's working files are still in the folder.
    own = names_in(cache_);
    cancel = true;
    // Joined before the ASSERT below: leaving the function with a running thread would end the
    // whole program. The thread also uses error and options, which live in this function.
    compile.join();
    ASSERT_FALSE(output.empty()) << "the compiler never started";
    // The sleeping fake has written no library yet, so its name comes from the record instead of
    // the folder.
    own.push_back(output);
    EXPECT_EQ(own.size(), 3u);  // its source, its log, its library
    for (const std::string& name : own) EXPECT_TRUE(selfheal::is_cache_temporary(name)) << name;

    // The opposite check: the files of a finished entry must not count as temporaries, or a sweep
    // would empty the cache.
    fs::remove_all(cache_);
    env_.unset("CORVANTEL_HEAL_TCC");
    ASSERT_TRUE(heal(1, error)) << error;
    const std::vector<std::string> entry_files = names_in(cache_);
    EXPECT_EQ(entry_files.size(), 4u);
    for (const std::string& name : entry_files) EXPECT_FALSE(selfheal::is_cache_temporary(name)) << name;
    // Near misses that must be kept: a prefix that is no entry name, a letter or nothing where a
    // number belongs, one number too few, and a G among the hex digits.
    for (const std::string& name :
         std::vector<std::string>{"notes.1.2.c", entry() + ".so.tmp", entry() + ".log.x.1", entry() + ".1.c",
                                  entry() + ".so.tmp.1.", "0800001G_00000000_t.1.2.c"})
        EXPECT_FALSE(selfheal::is_cache_temporary(name)) << name;
}

TEST_F(HealCompileTest, GuestThreadCompileTimeIsCounted) {
    // Exit code 1 leaves no library behind, so the second heal() has to compile again and can't be
    // answered from the cache.
    use_fake({{"FAKE_CC_SLEEP_MS", "60"}, {"FAKE_CC_EXIT", "1"}});
    std::string error;
    // The counter runs on through the whole process, so the test compares differences and not its
    // absolute value.
    const std::uint64_t before = selfheal_guest_compile_ns();
    heal(1, error);
    EXPECT_EQ(selfheal_guest_compile_ns(), before) << "a worker compile is not the guest's";
    selfheal::HealCompileOptions on_guest;
    on_guest.on_guest_thread = true;
    heal(1, error, true, on_guest);
    const std::uint64_t spent = selfheal_guest_compile_ns() - before;
    // The fake sleeps for 60 ms, which is 60,000,000 ns, so the guest's wait can't be shorter. The
    // upper limit of 5 seconds leaves room for a slow machine.
    EXPECT_GE(spent, 60'000'000u);
    EXPECT_LT(spent, 5'000'000'000u);
}

}  // namespace
