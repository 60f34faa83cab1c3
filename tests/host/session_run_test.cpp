// The real program, run headless on our own test BIOS and cartridges: the
// bounded run with its key=value lines, picture dumps read back by Python,
// the battery save across two runs, and the start-up failures with their
// exit codes.
#include <gmock/gmock.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <utility>

#include <sys/resource.h>

#include "quenlo/build_config.h"
#include "session_program_support.h"

namespace session_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Reads a PNG with the chunk rules (signature, CRC-32 of every chunk, IHDR
// first, zlib of the IDATs, filter byte per row) or a 24-bit BMP, and prints
// "W H" and then every pixel that is not black as "x,y,r,g,b".
constexpr const char kPictureReader[] = R"PY(
import struct, sys, zlib
data = open(sys.argv[2], 'rb').read()
px = []
if sys.argv[1] == 'png':
    assert data[:8] == b'\x89PNG\r\n\x1a\n', 'signature'
    pos, idat, chunks = 8, b'', []
    while pos < len(data):
        n, = struct.unpack('>I', data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
        assert zlib.crc32(kind + body) & 0xffffffff == crc, 'crc'
        chunks.append(kind)
        if kind == b'IHDR': w, h, depth, ctype, _, _, _ = struct.unpack('>IIBBBBB', body)
        if kind == b'IDAT': idat += body
        pos += 12 + n
    assert chunks[0] == b'IHDR' and chunks[-1] == b'IEND', 'chunk order'
    assert depth == 8 and ctype == 2, 'rgb8'
    raw = zlib.decompress(idat)
    assert len(raw) == h * (1 + 3 * w), 'size'
    for y in range(h):
        row = raw[y * (1 + 3 * w):(y + 1) * (1 + 3 * w)]
        assert row[0] == 0, 'filter'
        for x in range(w): px.append((x, y, row[1 + 3 * x], row[2 + 3 * x], row[3 + 3 * x]))
else:
    assert data[:2] == b'BM', 'magic'
    off, = struct.unpack('<I', data[10:14])
    w, h, planes, bpp = struct.unpack('<iiHH', data[18:30])
    assert bpp == 24, 'bpp'
    stride = (3 * w + 3) // 4 * 4
    for r in range(abs(h)):
        y = abs(h) - 1 - r if h > 0 else r
        row = data[off + r * stride:off + r * stride + 3 * w]
        for x in range(w): px.append((x, y, row[3 * x + 2], row[3 * x + 1], row[3 * x]))
    h = abs(h)
lit = sorted((p for p in px if p[2] or p[3] or p[4]), key=lambda p: (p[1], p[0]))
print(w, h, len(lit))
for x, y, r, g, b in lit[:8]: print('%d,%d,%d,%d,%d' % (x, y, r, g, b))
)PY";

std::string read_picture(const WorkDir& dir, const char* kind, const char* file) {
    {
        std::ofstream script(dir / "read_picture.py");
        script << kPictureReader;
    }
    const std::string cmd = "python3 " + quoted((dir / "read_picture.py").string()) + " " + kind + " " +
                            quoted((dir / file).string()) + " > " + quoted((dir / "picture.txt").string()) + " 2>&1";
    std::system(cmd.c_str());
    return read_text(dir / "picture.txt");
}

class SessionRunTest : public ::testing::Test {
protected:
    // A bounded headless run of `cart` with the test BIOS accepted by its
    // SHA-1 override.
    std::vector<std::string> base_args(const char* cart) {
        return {"--no-launcher",
                "--bios",
                fixture("test_bios.bin"),
                "--bios-sha1",
                bios_sha1_,
                "--rom",
                fixture(cart),
                "--rom-sha1",
                sha1_of(fixture(cart)),
                "--save",
                (dir_ / "default.sav").string()};
    }
    static std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // Save bytes a cartridge leaves after 3 frames, run through both
    // interpreted paths (forced and the bridge): each row's bytes at its offset.
    struct SaveBytes {
        std::size_t offset;
        std::vector<unsigned> bytes;
        const char* what;
    };
    void expect_save_bytes_on_both_paths(const char* cart, const char* stem, const std::vector<SaveBytes>& expected);

    WorkDir dir_;
    std::string bios_sha1_ = sha1_of(fixture("test_bios.bin"));
};

TEST_F(SessionRunTest, BoundedHeadlessRunPrintsItsLinesAndWritesAPng) {
    const std::string rom_sha1 = sha1_of(fixture("cart_vblank_counter.gba"));
    const ProgramRun r =
        dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "3", "--dump-png", "out.png"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = lines_of(r.out);
    EXPECT_THAT(lines, ::testing::Contains("bios_loaded sha1=" + bios_sha1_ + " size=16384"));
    EXPECT_THAT(lines, ::testing::Contains("rom_loaded sha1=" + rom_sha1 +
                                           " size=65536 title=\"VBLANK COUNT\" code=QVBE entry=0x080000c0 "
                                           "save=unknown signature="));
    EXPECT_THAT(lines, ::testing::Contains("bios_boot=LLE (real intro)"));
    EXPECT_THAT(lines, ::testing::Contains("scanline_backend=HLE (tile-span native-color composition)"));
    EXPECT_THAT(lines, ::testing::Contains("memory_backend=HLE (native ordinary RAM)"));
    EXPECT_THAT(r.out,
                HasSubstr("\nbounded_run start_frame=0 end_frame=3 presented=0 view_width=240 uncapped=0 seconds="));
    // Three frames of VBlankIntrWait: the program waits in the BIOS's halt.
    EXPECT_THAT(r.out, HasSubstr("\n\nfinal_pc=0x"));
    EXPECT_THAT(r.out, HasSubstr(" unmapped=0 io_unhandled=0 steps="));
    EXPECT_THAT(r.out, HasSubstr(" ppu_frames=3 frames_presented=0\n"
                                 "pal_nonzero=0/1024 vram_nonzero=0/98304 oam_nonzero=0/1024\n"));
    // This build links no translated code: every instruction is interpreted.
    EXPECT_THAT(r.err, HasSubstr("cpu_backend=interpreter (no translated code for this image)\n"));
    EXPECT_EQ(read_picture(dir_, "png", "out.png"), "240 160 0\n");  // nothing drawn: all black
}

TEST_F(SessionRunTest, PngAndBmpDumpsHoldTheCartridgePicture) {
    const ProgramRun r = dir_.run(
        with(base_args("session_picture_sram.gba"), {"--frames", "2", "--dump-png", "p.png", "--dump-bmp", "p.bmp"}),
        {"CORVANTEL_FORCE_INTERP=1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("cpu_backend=interpreter (CORVANTEL_FORCE_INTERP)\n"));
    EXPECT_THAT(r.out, HasSubstr("force_interp=ENABLED\n"));
    // BGR555 0x001F and 0x03E0 widen as (c << 3) | (c >> 2).
    const std::string expected = "240 160 2\n0,0,255,0,0\n239,159,0,255,0\n";
    EXPECT_EQ(read_picture(dir_, "png", "p.png"), expected);
    EXPECT_EQ(read_picture(dir_, "bmp", "p.bmp"), expected);
}

TEST_F(SessionRunTest, IdleFramesAdvanceOneFrameBudgetPerHaltedStep) {
    const ProgramRun r = dir_.run(with(base_args("session_picture_sram.gba"), {"--frames", "5"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // One dispatch that halts for good, then five halted steps of 228 x 1,232 cycles.
    EXPECT_THAT(r.out, HasSubstr(" steps=6 cycles=1404480 "));
    EXPECT_THAT(r.out, HasSubstr("bounded_run start_frame=0 end_frame=5 "));
}

TEST_F(SessionRunTest, BatterySaveIsWrittenAtTheEndAndLoadedByTheNextRun) {
    const std::string save = (dir_ / "game.sav").string();
    const auto args = with(base_args("session_picture_sram.gba"), {"--save", save, "--frames", "1"});
    const ProgramRun first = dir_.run(args);
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_THAT(first.out, Not(HasSubstr("save_loaded")));
    std::string bytes = read_text(save);
    ASSERT_EQ(bytes.size(), 32768u);
    // Erased SRAM reads 0xFF; the program adds 1 to byte 0.
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x00);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xA5);
    EXPECT_EQ(static_cast<unsigned char>(bytes[2]), 0xFF);
    EXPECT_FALSE(std::filesystem::exists(save + ".tmp"));

    const ProgramRun second = dir_.run(args);
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr("save_loaded path=\"" + save + "\" size=32768/32768\n"));
    bytes = read_text(save);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x01);
}

TEST_F(SessionRunTest, BusyBatterySaveIsFlushedWhileRunningAndAtTheEnd) {
    const std::string save = (dir_ / "busy.sav").string();
    const ProgramRun r = dir_.run(with(base_args("session_sram_writer.gba"), {"--save", save, "--frames", "700"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // Written every frame, so never quiet for 60 frames: one flush 600 frames
    // into the dirty period, one at the end.
    std::size_t flushes = 0;
    for (std::size_t at = r.out.find("save_flushed path=\"" + save + "\" size=32768\n"); at != std::string::npos;
         at = r.out.find("save_flushed path=", at + 1))
        ++flushes;
    EXPECT_EQ(flushes, 2u) << r.out;
    const std::string bytes = read_text(save);
    ASSERT_EQ(bytes.size(), 32768u);
    EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xFF);
}

TEST_F(SessionRunTest, OversizedSaveFileEndsTheStartAndIsKept) {
    const std::string save = (dir_ / "big.sav").string();
    {
        std::ofstream out(save, std::ios::binary);
        out << std::string(32769, '\x11');
    }
    const ProgramRun r = dir_.run(with(base_args("session_picture_sram.gba"), {"--save", save, "--frames", "1"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(
        r.err, HasSubstr("[corvantel:runtime] save file too large: " + save + " (32769 bytes, SRAM is 32768 bytes)\n"));
    EXPECT_EQ(read_text(save).size(), 32769u);
}

TEST_F(SessionRunTest, DumpedStateContinuesInANewRun) {
    const std::string state = (dir_ / "f2.state").string();
    const ProgramRun first =
        dir_.run(with(base_args("session_picture_sram.gba"), {"--frames", "2", "--dump-state", state}));
    ASSERT_EQ(first.code, 0) << first.err;
    const ProgramRun second = dir_.run(with(base_args("session_picture_sram.gba"),
                                            {"--frames", "2", "--load-state", state, "--dump-png", "after.png"}));
    ASSERT_EQ(second.code, 0) << second.err;
    EXPECT_THAT(second.out, HasSubstr("savestate_loaded path=\"" + state + "\" pc=0x"));
    EXPECT_THAT(second.out, HasSubstr(" frame=2\n"));
    EXPECT_THAT(second.out, Not(HasSubstr("bios_boot=")));
    EXPECT_THAT(second.out, HasSubstr("bounded_run start_frame=2 end_frame=4 "));
    EXPECT_THAT(second.out, HasSubstr(" ppu_frames=4 "));
    EXPECT_EQ(read_picture(dir_, "png", "after.png"), "240 160 2\n0,0,255,0,0\n239,159,0,255,0\n");
}

// The state section does not carry the BG2/BG3 reference latches; a state
// taken after line 0 was drawn must resume with them rebuilt for the next
// row, or every later line samples one row too high.
TEST_F(SessionRunTest, FirstFrameAfterAStateLoadIsWhole) {
    const std::string state = (dir_ / "f2.state").string();
    ASSERT_EQ(dir_.run(with(base_args("session_picture_sram.gba"), {"--frames", "2", "--dump-state", state})).code, 0);
    const ProgramRun r = dir_.run(with(base_args("session_picture_sram.gba"),
                                       {"--frames", "1", "--load-state", state, "--dump-png", "next.png"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_picture(dir_, "png", "next.png"), "240 160 2\n0,0,255,0,0\n239,159,0,255,0\n");
}

TEST_F(SessionRunTest, TruncatedStateFileEndsTheStartWithItsReason) {
    const std::string state = (dir_ / "short.state").string();
    {
        std::ofstream out(state, std::ios::binary);
        out << "GBAS";
    }
    const ProgramRun r =
        dir_.run(with(base_args("session_picture_sram.gba"), {"--frames", "1", "--load-state", state}));
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] --load-state \"" + state + "\" failed: snapshot: "));
    EXPECT_THAT(r.out, Not(HasSubstr("final_pc=")));
}

TEST_F(SessionRunTest, LauncherRequestWithoutADisplayGoesOnToTheSession) {
    auto args = base_args("cart_vblank_counter.gba");
    args[0] = "--launcher";
    const ProgramRun r = dir_.run(with(args, {"--frames", "1"}), {"DISPLAY=", "WAYLAND_DISPLAY="});
    EXPECT_EQ(r.code, 0) << r.err;
    // Without a display the launcher window cannot open; the session starts.
    EXPECT_THAT(r.out, HasSubstr("bounded_run start_frame=0 end_frame=1 "));
}

TEST_F(SessionRunTest, InputTraceReplayRefusesAFrameGoingBack) {
    {
        std::ofstream trace(dir_ / "keys.txt");
        trace << "# corvantel-keyinput-v1\n5,0x3fe\n5,0x3ff\n3,0x3fe\n";
    }
    const ProgramRun r =
        dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "1"}), {"CORVANTEL_INPUT_REPLAY=keys.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] invalid input trace line: 3,0x3fe\n"));
}

// The remembered-path file is a config write like any other output: when it
// cannot be written the run goes on, says why and ends with code 1.
TEST_F(SessionRunTest, RememberedPathThatCannotBeWrittenFailsTheRun) {
    std::filesystem::create_directory(dir_ / "rom.cfg");
    const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "1"}));
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string cfg = (dir_ / "rom.cfg").string();
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] could not remember " + fixture("cart_vblank_counter.gba") +
                                 " in " + cfg + ": cannot replace " + cfg + " (Is a directory)\n"));
    EXPECT_THAT(r.out, HasSubstr("\nfinal_pc=0x"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "rom.cfg"));
}

// The trace is sized before it is read: a huge (sparse) one is refused with
// its size at once, a missing one with the system's reason.
TEST_F(SessionRunTest, InputTraceReplayIsSizedBeforeItIsRead) {
    { std::ofstream trace(dir_ / "huge.txt"); }
    std::filesystem::resize_file(dir_ / "huge.txt", std::uintmax_t{1} << 30);
    ProgramRun r =
        dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "1"}), {"CORVANTEL_INPUT_REPLAY=huge.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] input trace too large: huge.txt (1073741824 bytes, at most "
                                 "67108864)\n"));
    r = dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "1"}), {"CORVANTEL_INPUT_REPLAY=gone.txt"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] could not open input trace gone.txt: " +
                                 std::string(std::strerror(ENOENT)) + "\n"));
}

TEST_F(SessionRunTest, InputTraceRecordWritesItsHeader) {
    const ProgramRun r =
        dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "2"}), {"CORVANTEL_INPUT_RECORD=rec.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("input_record=ENABLED path=\"rec.txt\"\n"));
    EXPECT_EQ(read_text(dir_ / "rec.txt"), "# corvantel-keyinput-v1\n# frame,keyinput_active_low\n");
}

TEST_F(SessionRunTest, DemoInputWritesTheMenuPatternIntoTheKeys) {
    // Frame 0 of the menu table is Start: KEYINPUT 0x3F7, recorded once.
    const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "3"}),
                                  {"CORVANTEL_DEMO_INPUT=unknown-word", "CORVANTEL_INPUT_RECORD=rec.txt"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(read_text(dir_ / "rec.txt"), HasSubstr("\n0,0x3f7\n"));
}

TEST_F(SessionRunTest, EnvironmentCheatsHoldRamAndTheIwramDumpShowsIt) {
    const ProgramRun r =
        dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "2"}),
                 {"CORVANTEL_CHEATS=3000010:32:deadbeef;;bogus;203FFFF:16:1", "CORVANTEL_IWRAM_DUMP=iw.bin"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] invalid cheat ignored: bogus\n"));
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] cheat outside RAM ignored: 203FFFF:16:1\n"));
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] cheats=ENABLED count=1 (validation only)\n"));
    EXPECT_THAT(r.out, HasSubstr("iwram_dump_saved path=\"iw.bin\" bytes=32768\n"));
    const std::string iwram = read_text(dir_ / "iw.bin");
    ASSERT_EQ(iwram.size(), 32768u);
    EXPECT_EQ(iwram.substr(0x10, 4), std::string("\xef\xbe\xad\xde", 4));
}

TEST_F(SessionRunTest, WorkRamTraceReportsChangesAfterItsFirstPass) {
    const ProgramRun r = dir_.run(
        with(base_args("cart_vblank_counter.gba"), {"--frames", "2"}),
        {"CORVANTEL_WRAM_TRACE=t.jsonl", "CORVANTEL_WRAM_TRACE_LO=0x02000000", "CORVANTEL_WRAM_TRACE_HI=0x02000003"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The program counts VBlanks in the word at 0x02000000.
    EXPECT_EQ(read_text(dir_ / "t.jsonl"),
              "{\"f\":1,\"adr\":\"0x02000000\",\"old\":\"0x00\",\"val\":\"0x01\"}\n"
              "{\"f\":2,\"adr\":\"0x02000000\",\"old\":\"0x01\",\"val\":\"0x02\"}\n");
}

TEST_F(SessionRunTest, AssistScriptEventsAreChecked) {
    const struct {
        const char* script;
        int code;
    } cases[] = {{"10:save3;10:load3;20:fast_on", 0}, {"5:save11", 1}, {"0:fast_on", 1}, {"10:rewind;5:rewind", 1}};
    for (const auto& c : cases) {
        const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "1"}),
                                      {std::string("CORVANTEL_ASSIST_SCRIPT=") + c.script});
        EXPECT_EQ(r.code, c.code) << c.script << "\n" << r.err;
        if (c.code == 0) EXPECT_THAT(r.out, HasSubstr("assist_script=ENABLED events=3\n"));
        else EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] invalid Assist script event: ")) << c.script;
    }
}

TEST_F(SessionRunTest, QuietKeepsOnlyTheAlwaysLines) {
    const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "1", "--quiet"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("bios_loaded")));
    EXPECT_THAT(r.out, Not(HasSubstr("bios_boot=")));
    EXPECT_THAT(r.out, Not(HasSubstr("input_replay=")));
    EXPECT_THAT(r.out, HasSubstr("scanline_backend=HLE (tile-span native-color composition)\n"
                                 "memory_backend=HLE (native ordinary RAM)\n"
                                 "hd_sampler_backend=HLE (cached indexed affine surface)\n"
                                 "presentation_backend=HLE (fused native texture packing; RGB24 capability fallback)\n"
                                 "scanline_backend=HLE (tile-span native-color composition)\n"));
    EXPECT_THAT(r.out, HasSubstr("bounded_run start_frame=0 end_frame=1 "));
    EXPECT_THAT(r.out, HasSubstr("\nfinal_pc=0x"));
}

// A given save path that cannot be written is refused once, with the
// reason, before anything runs: no frame is played whose save would be lost.
TEST_F(SessionRunTest, BatterySaveThatCannotBeWrittenIsRefusedBeforeTheRun) {
    {
        std::ofstream blocker(dir_ / "plain_file");  // a file where the save's directory should be
    }
    const std::string save = (dir_ / "plain_file" / "game.sav").string();
    const ProgramRun r = dir_.run(with(base_args("session_picture_sram.gba"), {"--save", save, "--frames", "1"}));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] save folder is not a folder: " + (dir_ / "plain_file").string()));
    EXPECT_THAT(r.out, Not(HasSubstr("final_pc=")));
}

TEST_F(SessionRunTest, BatterySaveThatCannotBeWrittenTurnsTheExitIntoOne) {
    // The save's own name fits the file system's limit, its temporary one
    // does not: the start accepts it, the flush at the end fails.
    const std::string save = (dir_.path() / std::string(252, 's')).string();
    const ProgramRun r = dir_.run(with(base_args("session_picture_sram.gba"), {"--save", save, "--frames", "1"}));
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] "));
    EXPECT_THAT(r.out, HasSubstr("\nfinal_pc=0x"));  // the shutdown still ran to its end
}

TEST_F(SessionRunTest, MmioDumpListsTheProgramsRegisterWrites) {
    const ProgramRun r =
        dir_.run(with(base_args("session_picture_sram.gba"), {"--frames", "1"}), {"CORVANTEL_MMIO_DUMP=m.csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[mmio-dump] wrote 0.."));
    const std::string csv = read_text(dir_ / "m.csv");
    EXPECT_THAT(csv, StartsWith("idx,cycle,pc,addr,value,size\n"));
    EXPECT_THAT(csv, HasSubstr(",0x04000000,0x403,2\n"));  // DISPCNT: mode 3, BG2
    EXPECT_THAT(csv, HasSubstr(",0x04000020,0x100,2\n"));  // BG2PA
    EXPECT_THAT(csv, HasSubstr(",0x04000026,0x100,2\n"));  // BG2PD
}

// The session start hands the switches to the core: instruction tracing fills
// the ring it saves, the verbose switch names every miss.
TEST_F(SessionRunTest, CoreSwitchesReachTheCoreThroughTheSessionStart) {
    const std::vector<std::string> args = with(base_args("cart_vblank_counter.gba"), {"--frames", "2"});
    const ProgramRun quiet = dir_.run(args, {"CORVANTEL_FP_SAVE=r.bin"});
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_THAT(quiet.out, HasSubstr("fp_ring_saved path=\"r.bin\" records=0\n"));
    EXPECT_THAT(quiet.err, Not(HasSubstr("runtime_arm: SELF-HEAL dispatch miss")));
    const ProgramRun traced =
        dir_.run(args, {"CORVANTEL_FP_SAVE=r.bin", "CORVANTEL_INSN_TRACE=1", "CORVANTEL_SELFHEAL_VERBOSE=1"});
    ASSERT_EQ(traced.code, 0) << traced.err;
    EXPECT_THAT(traced.out, HasSubstr("fp_ring_saved path=\"r.bin\" records="));
    EXPECT_THAT(traced.out, Not(HasSubstr("fp_ring_saved path=\"r.bin\" records=0\n")));
    EXPECT_THAT(traced.err, HasSubstr("runtime_arm: SELF-HEAL dispatch miss for pc=0x"));
}

TEST_F(SessionRunTest, NoWindowAloneRunsExactlyOneFrame) {
    const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), {"--no-window"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("bounded_run start_frame=0 end_frame=1 "));
}

TEST_F(SessionRunTest, StepLimitWithoutFramesPrintsNoSummaryButTheFinalLines) {
    const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), {"--steps", "0"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, Not(HasSubstr("bounded_run")));
    EXPECT_THAT(r.out, HasSubstr("\nfinal_pc=0x00000000 unmapped=0 io_unhandled=0 steps=0 cycles=0 "));
}

struct StartFailure {
    const char* name;
    std::vector<std::string> extra;  // after the base arguments
    int code;
    const char* text;
};

class SessionStartFailureTest : public SessionRunTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(SessionStartFailureTest, EndsWithItsMessageAndCode) {
    const StartFailure& f = GetParam();
    const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), f.extra));
    EXPECT_EQ(r.code, f.code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(f.text));
    EXPECT_THAT(r.out, Not(HasSubstr("final_pc=")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionStartFailureTest,
    ::testing::Values(
        StartFailure{"UnknownArgument", {"--bogus", "--frames"}, 1, "[corvantel:runtime] unknown argument --bogus\n"},
        StartFailure{"MissingValue", {"--frames"}, 1, "[corvantel:runtime] missing value for --frames\n"},
        StartFailure{"WrongRomDigest",
                     {"--rom-sha1", "0000000000000000000000000000000000000000", "--frames", "1"},
                     1,
                     "[corvantel:runtime] ROM SHA-1 mismatch: got "},
        StartFailure{"TcpPortBeyondRange",
                     {"--tcp", "70000"},
                     1,
                     "[corvantel:runtime] invalid --tcp port (expected 1-65535, or 0 for any free port)\n"},
        StartFailure{"TcpPortNegative",
                     {"--tcp", "-1"},
                     1,
                     "[corvantel:runtime] invalid --tcp port (expected 1-65535, or 0 for any free port)\n"},
        StartFailure{"ReplayPathNamesNoSegment",
                     {"--replay-diagnostic", "x.replay", "--frames", "1"},
                     2,
                     "replay path must name a <stem>-NNNNNN.replay segment"},
        StartFailure{"ReplayWithTcp",
                     {"--replay-diagnostic", "x.replay", "--tcp", "4567"},
                     2,
                     "[corvantel:diagnostics] --replay-diagnostic needs present-in-place and no --tcp\n"},
        StartFailure{"HigherResolutionWithoutGameSupport",
                     {"--internal-resolution", "2", "--frames", "1"},
                     1,
                     "This game has not enabled higher internal resolution.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without any display the window cannot open: one line, exit 1, at once,
// whether the window was asked for or is the default of an unlimited run.
TEST_F(SessionRunTest, WindowWithoutDisplayEndsWithOneLine) {
    const std::vector<std::string> no_display = {"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="};
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--window"}, std::vector<std::string>{}}) {
        const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), extra), no_display);
        ASSERT_NE(r.code, kTimedOut) << "the session waited";
        EXPECT_EQ(r.code, 1) << r.err;
        const std::string line =
            "host_window: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset or unreachable); "
            "run with --no-window for a headless session\n";
        EXPECT_THAT(r.err, HasSubstr(line));
        EXPECT_EQ(r.err.find("host_window:"), r.err.rfind("host_window:")) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("XDG_RUNTIME_DIR")));
        EXPECT_THAT(r.out, Not(HasSubstr("final_pc=")));
    }
}

// A resize-driven view asked of this game (which can follow the window):
// without a window it stays off and the reason is the missing window; with
// one (the default of an unbounded run) it is enabled and no reason is
// given. The windowed run ends at a state file that is not there.
TEST_F(SessionRunTest, ResizeDrivenRequestNamesTheMissingWindowOnlyWithoutOne) {
    const std::string reason =
        "[corvantel:runtime] resize-driven view requires a host window; rendering the configured fixed view\n";
    struct Case {
        std::vector<std::string> extra;
        int code;
        const char* request;
        bool reason_given;
    };
    const Case cases[] = {
        {{"--no-window", "--frames", "2"},
         0,
         "[corvantel:runtime] resize-driven request: capability=yes window=no max=480 enabled=no\n",
         true},
        {{"--load-state", "no_such.state"},
         1,
         "[corvantel:runtime] resize-driven request: capability=yes window=yes max=480 enabled=yes\n",
         false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> extra = c.extra;
        extra.push_back("--resize-view");
        const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), extra),
                                      {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        EXPECT_EQ(r.code, c.code) << r.err;
        const std::string lines = r.out + r.err;
        EXPECT_THAT(lines, HasSubstr(c.request));
        EXPECT_EQ(lines.find(reason) != std::string::npos, c.reason_given) << lines;
        EXPECT_THAT(lines, Not(HasSubstr("has not opted in")));
    }
}

// The passive widescreen sidecar copies the game's map once per new frame:
// its report counts one sync for each frame the run went through (the start
// frame and the five it ran), and none without CORVANTEL_WS_WIP.
TEST_F(SessionRunTest, PassiveSidecarSyncsOncePerFrame) {
    const std::vector<std::string> sidecar = {"CORVANTEL_WS_SIDECAR=1", "CORVANTEL_WS_SC_METATILE=0x08000101",
                                              "CORVANTEL_WS_SC_TILEMAP_PTRS=0x03001000",
                                              "CORVANTEL_WS_SC_DUMP=sidecar.txt"};
    struct Case {
        bool wip;
        const char* counts;
    };
    for (const Case& c : {Case{true, "draws=0 syncs=6 active_calls=0 "}, Case{false, nullptr}}) {
        std::filesystem::remove(dir_ / "sidecar.txt");
        std::vector<std::string> env = sidecar;
        if (c.wip) env.push_back("CORVANTEL_WS_WIP=1");
        const ProgramRun r =
            dir_.run(with(base_args("cart_vblank_counter.gba"), {"--no-window", "--frames", "5"}), env);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string report = session_test::read_text(dir_ / "sidecar.txt");
        if (c.counts) {
            EXPECT_THAT(report, HasSubstr(c.counts)) << report;
        } else {
            EXPECT_EQ(report, "") << "the sidecar is armed only under CORVANTEL_WS_WIP";
        }
    }
}

TEST_F(SessionRunTest, ReplayWithoutPresentInPlaceIsRefusedWithCodeTwo) {
    const ProgramRun r =
        dir_.run(with(base_args("cart_vblank_counter.gba"), {"--replay-diagnostic", "x.replay", "--frames", "1"}),
                 {"CORVANTEL_PRESENT_IN_PLACE=0"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[corvantel:diagnostics] --replay-diagnostic needs present-in-place and no --tcp\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("final_pc=")));
}

TEST_F(SessionRunTest, MissingRomEndsAtOnceWithItsMessage) {
    auto args = base_args("cart_vblank_counter.gba");
    args[6] = (dir_ / "no_such.gba").string();
    const ProgramRun r = dir_.run(with(args, {"--frames", "1"}));
    ASSERT_NE(r.code, kTimedOut) << "the session waited";
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] ROM resolution failed: "));
    EXPECT_THAT(r.err, HasSubstr(": configured path \"" + args[6] + "\" was refused: open failed: " + args[6] + ": " +
                                 std::strerror(ENOENT) + "\n"));
}

TEST_F(SessionRunTest, RefusedBiosNamesWhyTheConfiguredFileWasRefused) {
    // The test BIOS is not the retail image: without the override it is refused.
    const ProgramRun r = dir_.run({"--no-launcher", "--bios", fixture("test_bios.bin"), "--rom",
                                   fixture("cart_vblank_counter.gba"), "--frames", "1"});
    ASSERT_NE(r.code, kTimedOut);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] BIOS resolution failed: GBA BIOS: configured path \"" +
                                 fixture("test_bios.bin") + "\" was refused: GBA BIOS hash mismatch"));
    EXPECT_THAT(r.err, HasSubstr(bios_sha1_));
}

// The remembered paths stand in only for a path nobody gave: an explicit
// --rom or --bios that cannot be used ends the start with its own reason.
TEST_F(SessionRunTest, RememberedImagesAreTakenOnlyWhenNoPathIsGiven) {
    const ProgramRun first = dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "1"}));
    ASSERT_EQ(first.code, 0) << first.err;
    EXPECT_EQ(read_text(dir_ / "rom.cfg"), fixture("cart_vblank_counter.gba") + "\n");
    EXPECT_EQ(read_text(dir_ / "bios.cfg"), fixture("test_bios.bin") + "\n");

    for (const std::size_t at : {std::size_t{6}, std::size_t{2}}) {  // --rom, then --bios
        auto args = base_args("cart_vblank_counter.gba");
        args[at] = (dir_ / "moved_away.bin").string();
        const ProgramRun r = dir_.run(with(args, {"--frames", "1"}));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr(at == 6 ? "ROM resolution failed: " : "BIOS resolution failed: "));
        EXPECT_THAT(r.err, HasSubstr("configured path \"" + args[at] + "\" was refused: open failed: " + args[at] +
                                     ": " + std::strerror(ENOENT)));
        EXPECT_THAT(r.out, Not(HasSubstr("final_pc=")));
    }

    // No --rom at all: rom.cfg names the cartridge.
    auto args = base_args("cart_vblank_counter.gba");
    args.erase(args.begin() + 5, args.begin() + 7);
    const ProgramRun remembered = dir_.run(with(args, {"--frames", "1"}));
    EXPECT_EQ(remembered.code, 0) << remembered.err;
    EXPECT_THAT(remembered.out, HasSubstr("title=\"VBLANK COUNT\""));
    EXPECT_EQ(read_text(dir_ / "rom.cfg"), fixture("cart_vblank_counter.gba") + "\n");
}

// An output that was asked for and not written fails the run: the message
// names the path and the system's reason, and the shutdown still ends with
// its final lines.
TEST_F(SessionRunTest, OutputThatCannotBeWrittenFailsTheRunWithItsReason) {
    const std::string missing_dir = (dir_ / "no_such_dir").string();
    const std::pair<const char*, std::string> outputs[] = {
        {"--dump-png", "/dev/full"},
        {"--dump-bmp", "/dev/full"},
        {"--dump-png", missing_dir + "/p.png"},
        {"--dump-state", missing_dir + "/s.state"},
        {"--dump-state", "/dev/full"},
    };
    const std::string reasons[] = {std::strerror(ENOSPC), std::strerror(ENOENT), std::strerror(EACCES),
                                   std::strerror(EPERM),  std::strerror(EXDEV),  std::strerror(EBUSY)};
    for (const auto& [option, path] : outputs) {
        const ProgramRun r = dir_.run(with(base_args("session_picture_sram.gba"), {"--frames", "1", option, path}));
        EXPECT_NE(r.code, 0) << option << " " << path;
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_THAT(r.out, HasSubstr("\nfinal_pc=0x"));
        std::string line;
        for (const std::string& l : lines_of(r.err))
            if (l.find(path) != std::string::npos || l.find(missing_dir) != std::string::npos) line = l;
        ASSERT_NE(line, "") << option << ": no message names " << path << "\n" << r.err;
        bool named = false;
        for (const std::string& reason : reasons) named = named || line.find(": " + reason) != std::string::npos;
        EXPECT_TRUE(named) << line;
    }
    // Nothing may have replaced the device.
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
}

// A stop signal ends the run the normal way: the last battery data reach
// the disk, the final lines are printed and the code tells the signal.
TEST_F(SessionRunTest, TerminationSignalEndsTheSessionWithItsShutdown) {
    const std::string save = (dir_ / "busy.sav").string();
    const ProgramRun r =
        dir_.run_signalled(with(base_args("session_sram_writer.gba"), {"--save", save, "--frames", "100000000"}),
                           "TERM", "save_flushed path=");
    ASSERT_EQ(r.code, 143) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] session interrupted by signal 15\n"));
    EXPECT_THAT(r.out, HasSubstr("\nfinal_pc=0x"));
    EXPECT_THAT(r.out, HasSubstr("pal_nonzero="));
    // The end flush ran after the periodic one and holds the last frame's
    // count: the guest stores it a frame behind at most, or already for the
    // frame the signal cut short.
    const std::vector<std::string> lines = lines_of(r.out);
    std::size_t flushes = 0;
    unsigned long long end_frame = 0;
    for (const std::string& l : lines) {
        if (l.rfind("save_flushed path=\"" + save + "\" size=32768", 0) == 0) ++flushes;
        const std::size_t at = l.find(" end_frame=");
        if (l.rfind("bounded_run ", 0) == 0 && at != std::string::npos) end_frame = std::stoull(l.substr(at + 11));
    }
    EXPECT_GE(flushes, 2u) << r.out;
    ASSERT_GT(end_frame, 600u) << r.out;
    const std::string bytes = read_text(save);
    ASSERT_EQ(bytes.size(), 32768u);
    const unsigned stored = static_cast<unsigned char>(bytes[0]);
    const unsigned expected = static_cast<unsigned>(end_frame & 0xFF);
    const unsigned behind = (expected - stored) & 0xFF;
    EXPECT_TRUE(behind <= 2u || behind == 0xFFu) << "stored " << stored << " at end frame " << end_frame;
}

// A save far larger than any chip is refused by its size alone: a sparse
// gigabyte costs no more than a fitting file.
// Bytes this process and the children it has reaped read through read(2)
// and its kin (the kernel adds a reaped child's counts to its parent's).
std::uint64_t bytes_read_by_self_and_reaped_children() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// A save far larger than the cartridge's memory is refused from its size
// alone: neither read nor held in memory (a 1 GiB sparse file costs no disk,
// but reading it would pass 1 GiB through read() and a buffer).
TEST_F(SessionRunTest, HugeSparseSaveIsRefusedUnreadWithItsSize) {
    const std::string save = (dir_ / "huge.sav").string();
    { std::ofstream out(save, std::ios::binary); }
    constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 30;
    std::filesystem::resize_file(save, kHuge);
    const std::uint64_t read_before = bytes_read_by_self_and_reaped_children();
    ASSERT_GT(read_before, 0u) << "no I/O counts in /proc/self/io";
    const ProgramRun r = dir_.run(with(base_args("session_picture_sram.gba"), {"--save", save, "--frames", "1"}));
    const std::uint64_t read_by_run = bytes_read_by_self_and_reaped_children() - read_before;
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] save file too large: " + save +
                                 " (1073741824 bytes, SRAM is 32768 bytes)\n"));
    // The program, its cartridge and BIOS and the output files are a few MiB.
    EXPECT_LT(read_by_run, kHuge / 16) << "bytes read by the run";
    EXPECT_LT(static_cast<std::uintmax_t>(children.ru_maxrss) * 1024, kHuge / 4) << "largest child's peak memory";
    EXPECT_EQ(std::filesystem::file_size(save), kHuge);
}

TEST_F(SessionRunTest, RememberedPathWithCarriageReturnIsRead) {
    {
        std::ofstream cfg(dir_ / "bios.cfg", std::ios::binary);
        cfg << fixture("test_bios.bin") << "\r\n"
            << "ignored second line\n";
    }
    const ProgramRun r =
        dir_.run({"--no-launcher", "--bios-sha1", bios_sha1_, "--rom", fixture("cart_vblank_counter.gba"), "--rom-sha1",
                  sha1_of(fixture("cart_vblank_counter.gba")), "--frames", "1"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("bios_loaded sha1=" + bios_sha1_));
}

TEST_F(SessionRunTest, MissingExpectedRomDigestRefusesBeforeAnyPicker) {
    if (quenlo::build::kRomSha1[0] != '\0') GTEST_SKIP() << "this build carries a cartridge identity";
    const ProgramRun r = dir_.run({"--no-launcher", "--bios", fixture("test_bios.bin"), "--bios-sha1", bios_sha1_,
                                   "--rom", fixture("cart_vblank_counter.gba"), "--frames", "1"});
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] missing expected ROM SHA-1; refusing to launch (per-game TOML "
                                 "must set [rom].sha1)\n"));
}

TEST_F(SessionRunTest, ExistingGameTomlThatFailsToParseEndsTheSession) {
    {
        std::ofstream toml(dir_ / "game.toml");
        toml << "[save]\ntype = \"tape\"\n";
    }
    const ProgramRun r = dir_.run(with(base_args("cart_vblank_counter.gba"), {"--frames", "1"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] invalid [save].type value \"tape\""));
    EXPECT_THAT(r.out, Not(HasSubstr("bios_loaded")));
}

// The console's memory rules seen by whole programs (GBATEK, "GBA Memory Map"
// and "GBA Cart Backup SRAM/FRAM"; expected values worked out in each case).
std::vector<unsigned> save_bytes(const std::string& path, std::size_t first, std::size_t count) {
    const std::string bytes = read_text(path);
    std::vector<unsigned> out;
    for (std::size_t i = first; i < first + count && i < bytes.size(); ++i)
        out.push_back(static_cast<unsigned char>(bytes[i]));
    return out;
}

TEST_F(SessionRunTest, SaveBusTakesTheByteLaneOfTheExactAddress) {
    const std::string save = (dir_ / "lanes.sav").string();
    const ProgramRun r =
        dir_.run(with(base_args("session_save_lanes.gba"), {"--bios-hle", "--save", save, "--frames", "3"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // 8-bit bus: a halfword store at 0x0E000021 writes bits 8-15 of 0xBEEF
    // there, a word store at 0x0E000032 writes bits 16-23 of 0xA1B2C3D4, and
    // neither touches the neighbouring bytes.
    EXPECT_EQ(save_bytes(save, 0x20, 2), (std::vector<unsigned>{0xFF, 0xBE}));
    EXPECT_EQ(save_bytes(save, 0x30, 4), (std::vector<unsigned>{0xFF, 0xFF, 0xB2, 0xFF}));
    // A halfword load at 0x0E000013 sees the byte there (0x44) on both lanes;
    // an unwritten word reads erased on every lane.
    EXPECT_EQ(save_bytes(save, 0x40, 4), (std::vector<unsigned>{0x44, 0x44, 0xFF, 0xFF}));
}

void SessionRunTest::expect_save_bytes_on_both_paths(const char* cart, const char* stem,
                                                     const std::vector<SaveBytes>& expected) {
    for (const char* forced : {"1", "0"}) {
        SCOPED_TRACE(std::string("CORVANTEL_FORCE_INTERP=") + forced);
        const std::string save = (dir_ / (std::string(stem) + forced + ".sav").c_str()).string();
        const ProgramRun r = dir_.run(with(base_args(cart), {"--save", save, "--frames", "3"}),
                                      {std::string("CORVANTEL_FORCE_INTERP=") + forced});
        ASSERT_EQ(r.code, 0) << r.err;
        for (const auto& e : expected) EXPECT_EQ(save_bytes(save, e.offset, e.bytes.size()), e.bytes) << e.what;
    }
}

// The CPU's own word and halfword accesses at unaligned save addresses, ARM
// and Thumb, interpreted through both paths: each reaches the 8-bit bus with
// its exact address.
TEST_F(SessionRunTest, CpuWordAndHalfwordAccessesUseTheExactSaveAddress) {
    expect_save_bytes_on_both_paths(
        "session_save_cpu.gba", "cpu",
        {
            {0x60, {0xFF, 0xC3, 0xFF, 0xFF}, "STR 0xA1B2C3D4 at 0x61 writes bits 8-15 there"},
            {0x70, {0xFF, 0xFF, 0xFF, 0xA1}, "STR 0xA1B2C3D4 at 0x73 writes bits 24-31 there"},
            {0x80, {0xFF, 0xBE}, "STRH 0xBEEF at 0x81 writes bits 8-15 there"},
            {0x90, {0x33, 0x33}, "LDR at 0x52 reads 0x33 on every lane"},
            {0x92, {0x44, 0x00, 0x44}, "LDRH at 0x53 reads 0x4444, rotated to 0x44000044"},
            {0x95, {0x22}, "Thumb LDR at 0x51 reads 0x22 on every lane"},
            {0xA2, {0xFF, 0x55}, "Thumb STRH 0x5566 at 0xA3 writes bits 8-15 there"},
            {0xB0, {0xFF, 0xFF, 0x88, 0xFF}, "Thumb STR 0x778899AA at 0xB2 writes bits 16-23 there"},
        });
}

// LDM, STM and SWP on the 8-bit save bus, ARM and Thumb, through both
// interpreted paths: each word access sees its exact (unaligned) address.
TEST_F(SessionRunTest, BlockTransfersAndSwapsUseTheExactSaveAddress) {
    expect_save_bytes_on_both_paths(
        "session_save_block.gba", "block",
        {
            {0x50, {0x11, 0x22, 0x33, 0xCA}, "SWP at 0x53 writes bits 24-31 there, nothing at 0x50"},
            {0x90, {0x33, 0x33, 0x77}, "LDMIA at 0x52 reads 0x33, then 0x77 at 0x56, on every lane"},
            {0x93, {0x66}, "LDMDB from 0x59 reads 0x66 at 0x55"},
            {0x60, {0xFF, 0xC3, 0xFF, 0xFF, 0xFF, 0x77, 0xFF, 0xFF}, "STMIA at 0x61 writes bits 8-15 at 0x61, 0x65"},
            {0x70, {0xFF, 0xFF, 0xFF, 0xA1}, "STMDB from 0x77 writes bits 24-31 at 0x73"},
            {0x94, {0x44}, "SWP at 0x53 reads the old 0x44 on every lane"},
            {0xA0, {0xFF, 0xFF, 0x88, 0xFF}, "Thumb STMIA at 0xA2 writes bits 16-23 there"},
            {0x95, {0x66}, "Thumb LDMIA at 0x55 reads 0x66 on every lane"},
        });
}

TEST_F(SessionRunTest, BitmapModesLeaveAHoleAboveTheObjectTiles) {
    const std::string save = (dir_ / "vram.sav").string();
    const ProgramRun r = dir_.run(with(base_args("session_vram_bitmap.gba"), {"--save", save, "--frames", "3"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // Mode 3: 0x06018000 holds nothing (reads 0, the store is lost and
    // 0x06010000 keeps 0x1234); 0x0601C000 repeats 0x06014000. Mode 0:
    // 0x06018000-0x0601FFFF repeat 0x06010000-0x06017FFF.
    EXPECT_EQ(save_bytes(save, 0, 12),
              (std::vector<unsigned>{0x34, 0x12, 0x00, 0x00, 0xBC, 0x9A, 0x21, 0x43, 0x34, 0x12, 0x00, 0x00}));
}

TEST_F(SessionRunTest, CartridgeWithoutSaveChipReadsFloatingHighLines) {
    const ProgramRun r =
        dir_.run(with(base_args("session_save_absent.gba"), {"--frames", "3", "--dump-png", "absent.png"}));
    ASSERT_EQ(r.code, 0) << r.err;
    // Byte, halfword and word reads of 0x0E000000 and a byte of 0x0F000001
    // all answer 0xFF on every lane: four white pixels on row 0.
    EXPECT_EQ(read_picture(dir_, "png", "absent.png"),
              "240 160 4\n0,0,255,255,255\n1,0,255,255,255\n2,0,255,255,255\n3,0,255,255,255\n");
}

// The boot sets the write-only BG2PA, BG2PD, BG3PA and BG3PD to 1.0; a
// start that skips it must too, or the affine backgrounds sample a single
// texel. Both pictures: BG3 lit at x and y 8-127 (120 x 120 pixels, green),
// BG2 moved 128 pixels right and lit at x 136-239, y 8-127 (104 x 120, red).
TEST_F(SessionRunTest, SkippedIntroDrawsAffineBackgroundsUnscaled) {
    const std::string expected = "240 160 " + std::to_string(120 * 120 + 104 * 120) +
                                 "\n8,8,0,255,0\n9,8,0,255,0\n10,8,0,255,0\n11,8,0,255,0\n12,8,0,255,0\n"
                                 "13,8,0,255,0\n14,8,0,255,0\n15,8,0,255,0\n";
    for (const char* boot : {"--no-bios-skip-intro", "--bios-skip-intro"}) {
        const ProgramRun r =
            dir_.run(with(base_args("session_boot_state.gba"), {boot, "--frames", "3", "--dump-png", "boot.png"}));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_picture(dir_, "png", "boot.png"), expected) << boot;
    }
}

// HALTCNT obeys only the BIOS: the cartridge's halfword store runs on.
TEST_F(SessionRunTest, HalfwordStoreToPostflgFromTheCartridgeDoesNotHalt) {
    const std::string save = (dir_ / "halt.sav").string();
    const ProgramRun r = dir_.run(with(base_args("session_haltcnt.gba"), {"--save", save, "--frames", "4"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<unsigned> b = save_bytes(save, 0, 2);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1], 0x5Au);
    // Still at line 10, where the store was made.
    EXPECT_EQ(b[0], 10u);
}

}  // namespace
}  // namespace session_test
