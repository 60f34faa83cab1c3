// The debug server's request readers, reply writers, dispatch order and
// commands on a real console (no socket).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "diagnostics/json/json_reader.h"
#include "gba/console/console.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/scheduler/scheduler.h"
#include "runtime/trace/trace.h"
#include "runtime/yield/yield.h"

namespace {

using corvantel::JsonReader;
using corvantel::JsonValue;

// A missing member, or one of another kind, gives the fallback. Callers therefore pass the
// opposite of what they expect, so a reply without "ok" fails the check instead of passing it.
bool get_bool(const JsonValue& v, const char* key, bool fallback) {
    const JsonValue* m = v.find(key);
    return m && m->kind == JsonValue::kBool ? m->boolean : fallback;
}

// The key is given with its quotes, as the reader takes it. The value counts only where found is
// true.
struct NumberCase {
    const char* line;
    const char* key;
    bool found;
    std::uint64_t value;
};

TEST(TcpRequestNumber, ReadsDecimalHexQuotedAndRefusesSigns) {
    // The key includes its closing quote, so "addr" does not match "address", and of two equal
    // keys the first is read. Reading stops at the first character that is not a digit: 5.7 gives
    // 5 and 12abc gives 12, while 0x with no digit after it is refused. The largest value is 2^64
    // - 1; a 1 followed by sixteen hex zeros is 2^64 and is refused.
    const NumberCase cases[] = {
        {R"({"addr":0x10})", "\"addr\"", true, 16},
        {R"({"addr":"0x10"})", "\"addr\"", true, 16},
        {R"({"addr":   16})", "\"addr\"", true, 16},
        {R"({"addr": "0XfF"})", "\"addr\"", true, 255},
        {R"({"addr":-1})", "\"addr\"", false, 0},
        {R"({"n":5.7})", "\"n\"", true, 5},
        {R"({"addr":0x})", "\"addr\"", false, 0},
        {R"({"addr":1,"addr":2})", "\"addr\"", true, 1},
        {R"({"address":7})", "\"addr\"", false, 0},
        {R"({"addr"})", "\"addr\"", false, 0},
        {R"({"addr":18446744073709551615})", "\"addr\"", true, 18446744073709551615ull},
        {R"({"addr":18446744073709551616})", "\"addr\"", false, 0},
        {R"({"addr":0x10000000000000000})", "\"addr\"", false, 0},
        {R"({"addr":"0xFFFFFFFFFFFFFFFF"})", "\"addr\"", true, 18446744073709551615ull},
        {R"({"len":12abc})", "\"len\"", true, 12},
    };
    for (const NumberCase& c : cases) {
        // 99 marks the output as untouched: a refused read must leave it alone, and no row that is
        // found expects 99.
        std::uint64_t v = 99;
        EXPECT_EQ(tcp_request_number(c.line, c.key, &v), c.found) << c.line;
        EXPECT_EQ(v, c.found ? c.value : 99) << c.line;
    }
}

// The reader drops a backslash and keeps the byte after it, with no special meaning for letters:
// the request text a\nb comes out as anb, not as a line break. A string without its closing quote
// and a bare number are refused, while an empty string is found.
TEST(TcpRequestString, TakesEscapedBytesAsTheyAre) {
    const struct {
        const char* line;
        bool found;
        const char* value;
    } cases[] = {
        {R"({"path":"C:\\dir\\file"})", true, R"(C:\dir\file)"},
        {R"({"path": "a\"b"})", true, "a\"b"},
        {R"({"path":"a\nb"})", true, "anb"},
        {R"({"path":"open)", false, ""},
        {R"({"path":5})", false, ""},
        {R"({"path":""})", true, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(tcp_request_string(c.line, "\"path\"", &out), c.found) << c.line;
        // What the output holds after a refusal is not fixed here, so only found strings are
        // compared.
        if (c.found) {
            EXPECT_EQ(out, c.value) << c.line;
        }
    }
}

TEST(TcpReplyWriters, HexIsQuotedLowerCaseAndErrorsAreEscaped) {
    // The leading x shows the difference between the two writers: tcp_append_hex adds after what
    // is there, while tcp_error_reply replaces the whole text.
    std::string reply = "x";
    const std::uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0x10};
    tcp_append_hex(reply, bytes, sizeof bytes);
    EXPECT_EQ(reply, "x\"00ab7f10\"");
    tcp_error_reply(reply, R"(bad "C:\x")");
    EXPECT_EQ(reply, R"({"ok":false,"error":"bad \"C:\\x\""})");
}

TEST(TcpDispatch, TheCmdMemberAloneNamesTheCommand) {
    // Only a "cmd" member of the outermost object counts, so a command name in a path, a pad or a
    // nested object is passed over. A brace inside a string, as in "b":"}", must not end the
    // object. Two spellings can share a command: continue and resume both give resume, and
    // step_to_vblank gives step. Numbers such as 0x02000000 are accepted although strict JSON has
    // no hex.
    const struct {
        const char* line;
        TcpCommand command;
    } cases[] = {
        {"ping", TcpCommand::ping},
        {R"({"cmd":"ping"})", TcpCommand::ping},
        {R"(zz"ping"{"cmd":"quit"})", TcpCommand::unknown},  // not one JSON object
        {R"({"cmd":"frame","pad":"ping"})", TcpCommand::frame},
        {R"({"cmd":"step","frame":1})", TcpCommand::step},
        {R"({"cmd":"step_to_vblank"})", TcpCommand::step},
        {R"({"cmd":"step_inst"})", TcpCommand::step_inst},
        {R"({"cmd":"continue"})", TcpCommand::resume},
        {R"({"cmd":"resume"})", TcpCommand::resume},
        {R"({"cmd":"read_iwram","path":"\"quit\""})", TcpCommand::read_iwram},
        {R"({"cmd":"savestate_save","path":"frame"})", TcpCommand::savestate_save},
        {R"({"cmd":"savestate_save","path":"pause"})", TcpCommand::savestate_save},
        {R"({"path":"fp_save","cmd":"savestate_load"})", TcpCommand::savestate_load},
        {R"({"cmd":"presentation_screenshot"})", TcpCommand::presentation_screenshot},
        {R"({"cmd":"screenshot"})", TcpCommand::screenshot},
        {R"({"cmd":"write_mem","read_ewram":1})", TcpCommand::write_mem},
        {R"({"x":{"cmd":"quit"},"cmd":"registers"})", TcpCommand::registers},
        {R"( {"cmd":"quit"} )", TcpCommand::quit},
        {R"({"addr":0x02000000,"len":4,"cmd":"read_ewram"})", TcpCommand::read_ewram},
        {R"({"a":[1,{"cmd":"quit"}],"b":"}","cmd":"counters"})", TcpCommand::counters},
        {R"({"cmd" : "pause"})", TcpCommand::pause},
        {R"({"cmd":"qu\it"})", TcpCommand::quit},  // escapes read as the argument readers read them
        {R"({"cmd":"quit)", TcpCommand::unknown},
        {R"({"cmd":7})", TcpCommand::unknown},
        {R"(["quit"])", TcpCommand::unknown},
        {R"({"frame":1})", TcpCommand::unknown},
        {"", TcpCommand::unknown},
        {"pingx", TcpCommand::unknown},
        {R"({"cmd":"stepper"})", TcpCommand::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(tcp_command_of(c.line), c.command) << c.line;
}

TEST(TcpHttpLines, BrowserRequestsAreRecognised) {
    // A method name needs the space after it, so GETX is no HTTP line, while "PUT /" is one
    // without any version. Header lines count on their own, because a request reaches the server
    // one line at a time.
    const struct {
        const char* line;
        bool http;
    } cases[] = {
        {"GET / HTTP/1.1", true},
        {"POST /x HTTP/1.1", true},
        {"PUT /", true},
        {"HEAD /", true},
        {"OPTIONS * HTTP/1.1", true},
        {"Host: 127.0.0.1:5555", true},
        {"Origin: http://evil", true},
        {"Content-Length: 3", true},
        {"GETX", false},
        {R"({"cmd":"ping"})", false},
        {"ping", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(tcp_line_looks_like_http(c.line), c.http) << c.line;
}

// A console and a context with nothing wired but the machine.
struct TcpCommandTest : ::testing::Test {
    // The references below point into this console, so it has to be declared, and thereby built,
    // before them.
    gba::Console console;
    gba::GbaBus& bus = console.bus();
    gba::GbaPpu& ppu = console.ppu();
    GuestCpuState cpu{};
    // Tests change this between requests. Each ask passes it to the dispatcher again, so a cleared
    // pointer or a new callback takes effect with the next request.
    TcpDebugContext ctx;
    std::string reply;

    TcpCommandTest() {
        ctx.cpu = &cpu;
        ctx.bus = &bus;
        ctx.ppu = &ppu;
    }

    // The reply parsed; the test fails on anything but one JSON object.
    JsonValue ask(const std::string& line) {
        // The reply stays in the fixture after the call, so tests can also compare its exact text.
        // Clearing it first keeps an earlier reply from being parsed together with the new one.
        reply.clear();
        tcp_dispatch_command(ctx, line, reply);
        JsonValue v;
        JsonReader r(reply);
        // Requiring the reader to end at the last byte refuses anything that follows the object.
        EXPECT_TRUE(r.parse_value(v, 0) && r.pos == reply.size() && v.kind == JsonValue::kObject)
            << line << " -> " << reply << ": " << r.error;
        return v;
    }
    // Fails the test if the command succeeded or sent no "ok", and gives an empty string when the
    // reply has no error text.
    std::string error_of(const std::string& line) {
        const JsonValue v = ask(line);
        EXPECT_FALSE(get_bool(v, "ok", true)) << reply;
        return v.get_string("error", "");
    }
};

// "help", bare or as a request, lists every command; each one listed is
// taken as that command (none answers "unknown command"), the pre-handler's
// own ones included.
TEST_F(TcpCommandTest, HelpListsEveryCommandTheServerTakes) {
    ctx.pre_handler_commands = {"mod_cheats", "touch_tap"};
    for (const char* line : {"help", R"({"cmd":"help"})"}) {
        SCOPED_TRACE(line);
        const JsonValue v = ask(line);
        EXPECT_TRUE(get_bool(v, "ok", false)) << reply;
        const JsonValue* list = v.find("commands");
        // The list is dereferenced right below, so a missing one has to end the test here.
        ASSERT_NE(list, nullptr) << reply;
        ASSERT_EQ(list->kind, JsonValue::kArray);
        std::vector<std::string> names;
        for (const JsonValue& name : list->items) names.push_back(name.text);
        // These names are a sample, so a new command does not break the test. The spelling
        // step_to_vblank has to be listed as well as the command it stands for.
        for (const char* expected : {"ping", "run_frames", "read_io", "state_hash", "savestate_load", "quit", "help",
                                     "step_to_vblank", "mod_cheats", "touch_tap"})
            EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected << " in " << reply;
        for (const std::string& name : names) {
            // These two belong to the pre-handler, so the check against the server's own commands
            // leaves them out.
            if (name == "mod_cheats" || name == "touch_tap") continue;
            const std::string request = name == "ping" ? "ping" : R"({"cmd":")" + name + "\"}";
            EXPECT_NE(tcp_command_of(request), TcpCommand::unknown) << name;
        }
    }
}

TEST_F(TcpCommandTest, RunFramesCountsCallsAndStopsAtTheFirstRefusal) {
    EXPECT_EQ(error_of(R"({"cmd":"run_frames","n":1})"), "step callback not wired");
    int calls = 0;
    // Calls one and two succeed and the third refuses. With n 10 the reply therefore gives 2
    // frames after 3 calls: the refused call is made but not counted as a frame.
    ctx.run_frame = [&] { return ++calls < 3; };
    const struct {
        const char* line;
        bool ok;
        long frames;
        int calls_after;
    } cases[] = {
        {R"({"cmd":"run_frames","n":0})", true, 0, 0},
        {R"({"cmd":"run_frames","n":10})", false, 2, 3},
    };
    for (const auto& c : cases) {
        calls = 0;
        const JsonValue v = ask(c.line);
        // The fallback is the opposite of the expected value, so a reply without "ok" fails in
        // both kinds of row.
        EXPECT_EQ(get_bool(v, "ok", !c.ok), c.ok) << reply;
        EXPECT_EQ(v.get_int("frames", -1), c.frames) << reply;
        EXPECT_EQ(calls, c.calls_after);
    }
    // 1000000 is the largest n accepted, as the request below shows, and one more is refused
    // before any frame is run.
    EXPECT_EQ(error_of(R"({"cmd":"run_frames","n":1000001})"), "n too large");
    EXPECT_EQ(error_of(R"({"cmd":"run_frames"})"), "missing n");
    ctx.run_frame = [] { return true; };
    EXPECT_TRUE(get_bool(ask(R"({"cmd":"run_frames","n":1000000,"keyinput":0xFFFF})"), "ok", false));
    // Only the low ten bits of keyinput are kept: 0xFFFF arrives as 0x3FF.
    EXPECT_EQ(bus.io.keys, 0x3FF);
    // It is the keyinput member that needs the bus. The batch requests further down leave it out
    // and succeed while the bus is still null.
    ctx.bus = nullptr;
    calls = 0;
    EXPECT_EQ(error_of(R"({"cmd":"run_frames","n":1,"keyinput":1})"), "bus unavailable");
    EXPECT_EQ(calls, 0);
    // The batch form gives the same replies from one call.
    std::uint64_t asked = 0;
    // The comma expression records n and then returns n or 4, whichever is smaller. Asked for 3 it
    // runs them all; asked for 9 it stops at 4, which the server has to report as a failure with 4
    // frames. The single-frame callback is still wired and would have run all 9, so the 4 also
    // shows that the batch form is preferred.
    ctx.run_frames = [&](std::uint64_t n) { return asked = n, n > 4 ? std::uint64_t{4} : n; };
    JsonValue v = ask(R"({"cmd":"run_frames","n":3})");
    EXPECT_TRUE(get_bool(v, "ok", false));
    EXPECT_EQ(v.get_int("frames", 0), 3);
    v = ask(R"({"cmd":"run_frames","n":9})");
    EXPECT_FALSE(get_bool(v, "ok", true));
    EXPECT_EQ(v.get_int("frames", 0), 4);
    // The callback gets the full n in one piece, not a series of smaller requests.
    EXPECT_EQ(asked, 9u);
}

TEST_F(TcpCommandTest, FrameNumberComesFromTheCounterThenThePpu) {
    ppu.frame_count = 77;
    EXPECT_EQ(ask(R"({"cmd":"frame"})").get_int("frame", 0), 77);
    std::uint64_t counter = 5;
    // Once wired, the counter wins: the reply is 5 although the PPU still says 77.
    ctx.frame_counter = &counter;
    EXPECT_EQ(ask(R"({"cmd":"frame"})").get_int("frame", 0), 5);
    // counters has no PPU fallback for sync_frames.
    ctx.frame_counter = nullptr;
    // No counter is wired now, yet each of these keys has to be present with the value 0. The
    // fallback of -1 tells a missing key from a zero.
    const JsonValue c = ask(R"({"cmd":"counters"})");
    for (const char* key : {"steps", "irq_entries", "swi_entries", "halt_steps", "vblank_irqs_raised", "cycles_elapsed",
                            "last_step_cycles", "sync_frames"})
        EXPECT_EQ(c.get_int(key, -1), 0) << key;
}

TEST_F(TcpCommandTest, StepInstReportsRegistersOnlyWithACpu) {
    EXPECT_EQ(error_of(R"({"cmd":"step_inst"})"), "step_inst callback not wired");
    // The program counter moves on by 4, so a reply of 0x08000004 after a start at 0x08000000
    // shows that the registers are read after the step, not before.
    ctx.step_instruction = [&] {
        cpu.R[15] += 4;
        return true;
    };
    cpu.R[15] = 0x08000000;
    cpu.R[3] = 33;
    JsonValue v = ask(R"({"cmd":"step_inst"})");
    EXPECT_EQ(v.get_int("pc", 0), 0x08000004);
    EXPECT_EQ(v.get_int("r3", 0), 33);
    // The program counter is reported as pc only, not a second time as r15.
    EXPECT_EQ(v.find("r15"), nullptr);
    // The callback still steps the CPU it captured. Only the context has lost its pointer, so the
    // command succeeds with pc 0 and leaves out the registers and cpsr.
    ctx.cpu = nullptr;
    v = ask(R"({"cmd":"step_inst"})");
    EXPECT_EQ(v.get_int("pc", -1), 0);
    EXPECT_EQ(v.find("r0"), nullptr);
    EXPECT_EQ(v.find("cpsr"), nullptr);
}

TEST_F(TcpCommandTest, RunControlRepliesFollowWhatIsWired) {
    // With no callbacks wired, pause and continue still answer with a default word, while
    // run_status has nothing to ask and reports an error.
    EXPECT_EQ(ask(R"({"cmd":"pause"})").get_string("run", ""), "paused");
    EXPECT_EQ(ask(R"({"cmd":"continue"})").get_string("run", ""), "running");
    EXPECT_EQ(error_of(R"({"cmd":"run_status"})"), "no run_status");
    bool paused = false;
    ctx.pause = [&] { paused = true; };
    // The text returned here is used as the whole reply. It carries an odd run value, "x", so that
    // it cannot be mistaken for the default "paused".
    ctx.run_status = [] { return std::string(R"({"ok":true,"run":"x","parked":false})"); };
    ask(R"({"cmd":"pause"})");
    EXPECT_TRUE(paused);
    // The reply to pause is now the text from run_status, byte for byte.
    EXPECT_EQ(reply, R"({"ok":true,"run":"x","parked":false})");
}

TEST_F(TcpCommandTest, CommandsWithoutTheirMachinePartsSayWhatIsMissing) {
    // Rows for the state files carry a path, so the missing callback is what stops them. The rows
    // for cyc_anchor, symbol and set_break_pc leave their number out, and that is reported even
    // without a bus.
    const struct {
        const char* line;
        const char* error;
    } no_bus[] = {
        {R"({"cmd":"read_oam","addr":0,"len":1})", "bus unavailable"},
        {R"({"cmd":"write_mem","addr":0x02000000,"hex":"00"})", "bus unavailable"},
        {R"({"cmd":"read_io","addr":0,"len":1})", "bus unavailable"},
        {R"({"cmd":"matrix_state"})", "bus unavailable"},
        {R"({"cmd":"set_keyinput","value":1})", "bus unavailable"},
        {R"({"cmd":"audio_samples"})", "bus unavailable"},
        {R"({"cmd":"audio_cap"})", "bus unavailable"},
        {R"({"cmd":"audio_state"})", "bus unavailable"},
        {R"({"cmd":"audio_trace"})", "bus unavailable"},
        {R"({"cmd":"state_hash"})", "bus unavailable"},
        {R"({"cmd":"ppu_state"})", "ppu unavailable"},
        {R"({"cmd":"screenshot"})", "ppu unavailable"},
        {R"({"cmd":"misses"})", "misses_query callback not wired"},
        {R"({"cmd":"savestate_save","path":"a"})", "savestate_save callback not wired"},
        {R"({"cmd":"savestate_load","path":"a"})", "savestate_load callback not wired"},
        {R"({"cmd":"fp_save","path":"a"})", "fp_save callback not wired (insn fingerprinting unavailable)"},
        {R"({"cmd":"runtime_trace"})", "runtime trace unavailable"},
        {R"({"cmd":"cyc_anchor"})", "missing pc"},
        {R"({"cmd":"symbol"})", "missing addr"},
        {R"({"cmd":"set_break_pc"})", "missing value"},
        {"", "unknown command"},
        {"hello", "unknown command"},
    };
    // Only the bus is taken away. The PPU pointer stays set, and ppu_state and screenshot still
    // have to answer "ppu unavailable".
    ctx.bus = nullptr;
    for (const auto& c : no_bus) EXPECT_EQ(error_of(c.line), c.error) << c.line;
    ctx.cpu = nullptr;
    EXPECT_EQ(error_of(R"({"cmd":"registers"})"), "cpu unavailable");
}

TEST_F(TcpCommandTest, StateFilesNeedAPathAndEscapeItInTheReply) {
    std::string seen;
    // Records the path as the callback gets it, after the request reader has removed the escapes.
    ctx.save_state = [&](const std::string& path, std::string&) {
        seen = path;
        return true;
    };
    // The error text holds quotes and backslashes, so it comes through the parsed reply unchanged
    // only if the server escapes it.
    ctx.load_state = [](const std::string&, std::string& error) {
        error = R"(cannot open "x\y")";
        return false;
    };
    ctx.fp_save = [](const std::string& path, std::uint32_t& count, std::string& error) {
        if (path == "refused") {
            error = "the file name must end in .gfp";
            return false;
        }
        count = 42;
        return true;
    };
    EXPECT_EQ(error_of(R"({"cmd":"savestate_save"})"), "missing path");
    // An empty path counts as a missing one here, although the string reader itself reports an
    // empty string as found.
    EXPECT_EQ(error_of(R"({"cmd":"savestate_save","path":""})"), "missing path");
    // The doubled backslashes of the request reach the callback as a\b\c.state and are doubled
    // again in the reply, which would otherwise not be valid JSON.
    ask(R"({"cmd":"savestate_save","path":"a\\b\\c.state"})");
    EXPECT_EQ(seen, R"(a\b\c.state)");
    EXPECT_EQ(reply, R"({"ok":true,"saved":"a\\b\\c.state"})");
    EXPECT_EQ(error_of(R"({"cmd":"savestate_load","path":"x"})"), R"(cannot open "x\y")");
    // A callback that fails without setting an error leaves the server to supply a text of its
    // own, built from the command name.
    ctx.load_state = [](const std::string&, std::string&) { return false; };
    EXPECT_EQ(error_of(R"({"cmd":"savestate_load","path":"x"})"), "savestate_load failed");
    EXPECT_EQ(ask(R"({"cmd":"fp_save","path":"x"})").get_int("count", 0), 42);
    EXPECT_EQ(error_of(R"({"cmd":"fp_save","path":"refused"})"), "the file name must end in .gfp");
    ctx.fp_save = [](const std::string&, std::uint32_t&, std::string&) { return false; };
    EXPECT_EQ(error_of(R"({"cmd":"fp_save","path":"x"})"), "fp_save failed");
}

TEST_F(TcpCommandTest, NumbersBeyondSixtyFourBitsAreRefusedNotWrapped) {
    int frames = 0;
    // Counts the frames that really run, so a refused request can be shown to have run none.
    ctx.run_frame = [&] { return ++frames, true; };
    // 2^64 + 1 read modulo 2^64 would run one frame.
    EXPECT_EQ(error_of(R"({"cmd":"run_frames","n":18446744073709551617})"), "number out of range");
    EXPECT_EQ(frames, 0);
    // The low 64 bits of this number are 0x03000000, the start of IWRAM. Wrapped, it would pass as
    // a good address and return four bytes.
    EXPECT_EQ(error_of(R"({"cmd":"read_iwram","addr":"0x1000000000000000003000000","len":4})"), "number out of range");
    EXPECT_EQ(error_of(R"({"cmd":"set_break_pc","value":99999999999999999999999})"), "number out of range");
    // A refusal leaves nothing behind: the next request with a fitting number runs its 2 frames,
    // counted from 0.
    EXPECT_TRUE(get_bool(ask(R"({"cmd":"run_frames","n":2})"), "ok", false));
    EXPECT_EQ(frames, 2);
}

TEST_F(TcpCommandTest, ScreenshotIsTheWholePictureAndOnlyPresentationHasScale) {
    ppu.frame_ready = true;
    // Each byte is its index times 7, cut to eight bits, so the first three are 00, 07 and 0e. A
    // picture that is shifted or cut short shows up in the data.
    for (std::size_t i = 0; i < 240 * 160 * 3; ++i) ppu.presentation_buffer[i] = static_cast<std::uint8_t>(i * 7);
    JsonValue v = ask(R"({"cmd":"presentation_screenshot"})");
    EXPECT_EQ(v.get_int("w", 0), 240);
    EXPECT_EQ(v.get_int("h", 0), 160);
    EXPECT_EQ(v.get_int("scale", 0), 1);
    EXPECT_EQ(v.get_int("affine_lines", -1), 0);
    EXPECT_EQ(v.get_int("samples", -1), 0);
    const std::string data = v.get_string("data", "");
    // Three bytes per pixel and two hex digits per byte: 240 x 160 x 3 is 115200 bytes, or 230400
    // digits.
    ASSERT_EQ(data.size(), 240u * 160 * 3 * 2);
    EXPECT_EQ(data.substr(0, 6), "00070e");
    v = ask(R"({"cmd":"screenshot"})");
    EXPECT_EQ(v.find("scale"), nullptr);
    // Only presentation_buffer was filled, so equal data means the plain screenshot shows the same
    // picture.
    EXPECT_EQ(v.get_string("data", ""), data);
}

TEST_F(TcpCommandTest, AudioSamplesTakeOrPeekWithinTheLimit) {
    gba::Apu& apu = bus.apu;
    // Pushes more samples than one reply may hold. Sample i has the value i - 100, so the last two
    // are 19898 and 19899.
    for (int i = 0; i < 20000; ++i) apu.push_output(static_cast<std::int16_t>(i - 100), 1);
    // A limit of 0 is a valid request with an empty result, not a request for the default amount.
    // The fallback "x" shows that the data member is really there.
    JsonValue v = ask(R"({"cmd":"audio_samples","max":0})");
    EXPECT_EQ(v.get_int("count", -1), 0);
    EXPECT_EQ(v.get_string("data", "x"), "");
    // Peeking returns the newest samples and leaves read_index where it was, so a later request
    // can still take them.
    ctx.audio_samples_peek = true;
    const std::uint64_t read_before = apu.read_index;
    v = ask(R"({"cmd":"audio_samples","count":2})");
    EXPECT_EQ(v.get_int("count", 0), 2);
    EXPECT_EQ(v.get_string("data", ""), "ba4dbb4d");  // 19898, 19899 little-endian, the newest two
    EXPECT_EQ(apu.read_index, read_before);
    ctx.audio_samples_peek = false;
    // Now the samples are taken. The request for 100000 is cut to at most 16384, and the next one
    // finds nothing left although 20000 were pushed.
    v = ask(R"({"cmd":"audio_samples","max":100000})");
    EXPECT_LE(v.get_int("count", 0), 16384);
    EXPECT_GT(v.get_int("count", 0), 0);
    EXPECT_EQ(ask(R"({"cmd":"audio_samples"})").get_int("count", -1), 0);  // taken already
    // v still holds the reply that took the samples. The rate is the clock divided by the cycles
    // per sample, rounded down.
    EXPECT_EQ(v.get_int("rate", 0), 16777216 / static_cast<long>(apu.cycles_per_sample));
}

TEST_F(TcpCommandTest, MachineAccessRefusalTouchesNothing) {
    // This hook refuses without running the work it is given, so the commands below must change
    // nothing and must pass on its error text.
    ctx.machine_access = [](const std::function<void()>&, std::string& error) {
        error = "core not parked";
        return false;
    };
    bus.ewram[0] = 0x11;
    EXPECT_EQ(error_of(R"({"cmd":"write_mem","addr":0x02000000,"hex":"ff"})"), "core not parked");
    EXPECT_EQ(bus.ewram[0], 0x11);
    EXPECT_EQ(error_of(R"({"cmd":"set_keyinput","value":0})"), "core not parked");
    // The request asked for 0, so the untouched 0x3FF shows that the keys were not written either.
    EXPECT_EQ(bus.io.keys, 0x3FF);
    EXPECT_EQ(error_of(R"({"cmd":"registers"})"), "core not parked");
    // Commands that do not touch the machine still answer.
    EXPECT_TRUE(get_bool(ask("ping"), "ok", false));
    int ran = 0;
    // The hook runs the work itself, before it returns, so the write is done when the reply is
    // ready. The count shows that one request goes through the hook once.
    ctx.machine_access = [&](const std::function<void()>& work, std::string&) {
        ++ran;
        work();
        return true;
    };
    EXPECT_TRUE(get_bool(ask(R"({"cmd":"write_mem","addr":0x02000000,"hex":"ff"})"), "ok", false));
    EXPECT_EQ(bus.ewram[0], 0xFF);
    EXPECT_EQ(ran, 1);
}

TEST_F(TcpCommandTest, MemoryReadsTakeOffsetsOrAddressesWithinTheRegion) {
    // Offsets 0x10 to 0x1F hold A0 to AF, so a read that starts at the wrong place shows in the
    // data.
    for (int i = 0; i < 16; ++i) bus.iwram[0x10 + i] = static_cast<std::uint8_t>(0xA0 + i);
    // Offset 16 and address 0x03000010 name the same bytes, and the reply gives the full address
    // in both cases: 50331664 is 0x03000010. OAM is 0x400 bytes long, so 4 bytes at 0x3FC just fit
    // and 5 do not, while a read of no bytes at the very end is still allowed. 0x02040000 is the
    // first address after EWRAM.
    const struct {
        const char* line;
        bool ok;
        long base;
        const char* data;
    } cases[] = {
        {R"({"cmd":"read_iwram","addr":16,"len":4})", true, 50331664, "a0a1a2a3"},
        {R"({"cmd":"read_iwram","addr":"0x03000010","len":4})", true, 50331664, "a0a1a2a3"},
        {R"({"cmd":"read_oam","addr":"0x3FC","len":4})", true, 0x070003FC, "00000000"},
        {R"({"cmd":"read_oam","addr":"0x3FC","len":5})", false, 0, ""},
        {R"({"cmd":"read_oam","addr":"0x400","len":0})", true, 0x07000400, ""},
        {R"({"cmd":"read_ewram","addr":"0x02040000","len":1})", false, 0, ""},
        {R"({"cmd":"read_ewram","addr":0,"len":18446744073709551615})", false, 0, ""},
        {R"({"cmd":"read_io","addr":"0x3FF","len":2})", false, 0, ""},
        {R"({"cmd":"read_pal","addr":0})", false, 0, ""},
    };
    for (const auto& c : cases) {
        const JsonValue v = ask(c.line);
        EXPECT_EQ(get_bool(v, "ok", !c.ok), c.ok) << c.line << " " << reply;
        // A refused read has no base or data to compare; the error texts are checked after the
        // loop.
        if (!c.ok) continue;
        EXPECT_EQ(v.get_int("base", -1), c.base) << c.line;
        EXPECT_EQ(v.get_string("data", "?"), c.data) << c.line;
    }
    EXPECT_EQ(error_of(R"({"cmd":"read_pal","addr":0})"), "missing addr/len");
    EXPECT_EQ(error_of(R"({"cmd":"read_oam","addr":"0x3FC","len":5})"), "out of range");
    EXPECT_EQ(error_of(R"({"cmd":"read_rom","addr":0,"len":1})"), "ROM unavailable");
}

TEST_F(TcpCommandTest, ReadIoIsLive) {
    // The register is changed directly, without the debug server, and the read has to show the new
    // value. 0x0403 is stored low byte first and so reads as 0304.
    bus.io.write16(0x00, 0x0403);
    const JsonValue v = ask(R"({"cmd":"read_io","addr":"0x04000000","len":2})");
    EXPECT_EQ(v.get_int("base", 0), 0x04000000);
    EXPECT_EQ(v.get_string("data", ""), "0304");
}

TEST_F(TcpCommandTest, WriteMemTakesWholeRegionsAndWellFormedHexOnly) {
    // EWRAM ends at 0x0203FFFF: two bytes from there would cross the end, while two from
    // 0x0203FFFE just fit. An odd number of digits is reported as a missing argument. The rows
    // with signs, a space or 0x have an even length, so they get past that check, and only a test
    // of each character can refuse them.
    const struct {
        const char* line;
        const char* error;  // null: written
    } cases[] = {
        {R"({"cmd":"write_mem","addr":"0x0203FFFF","hex":"abcd"})", "address range is not RAM/palette/VRAM/OAM"},
        {R"({"cmd":"write_mem","addr":"0x0203FFFE","hex":"abcd"})", nullptr},
        {R"({"cmd":"write_mem","addr":"0x08000000","hex":"00"})", "address range is not RAM/palette/VRAM/OAM"},
        {R"({"cmd":"write_mem","addr":"0x04000000","hex":"00"})", "address range is not RAM/palette/VRAM/OAM"},
        {R"({"cmd":"write_mem","addr":"0x02040000","hex":"00"})", "address range is not RAM/palette/VRAM/OAM"},
        {R"({"cmd":"write_mem","addr":"0x03000000","hex":"abc"})", "missing addr/hex"},
        {R"({"cmd":"write_mem","addr":"0x03000000","hex":""})", "missing addr/hex"},
        {R"({"cmd":"write_mem","hex":"00"})", "missing addr/hex"},
        {R"({"cmd":"write_mem","addr":"0x03000000","hex":"zz"})", "hex must be pairs of hexadecimal digits"},
        {R"({"cmd":"write_mem","addr":"0x03000000","hex":"0g"})", "hex must be pairs of hexadecimal digits"},
        {R"({"cmd":"write_mem","addr":"0x03000000","hex":"11 2"})", "hex must be pairs of hexadecimal digits"},
        {R"({"cmd":"write_mem","addr":"0x03000000","hex":"-1"})", "hex must be pairs of hexadecimal digits"},
        {R"({"cmd":"write_mem","addr":"0x03000000","hex":"+1"})", "hex must be pairs of hexadecimal digits"},
        {R"({"cmd":"write_mem","addr":"0x03000000","hex":"0x"})", "hex must be pairs of hexadecimal digits"},
    };
    for (const auto& c : cases) {
        // Covers the places the rows aim at in RAM, the first four bytes of IWRAM and the last two
        // of EWRAM. It is taken anew for each row because the successful one changes EWRAM.
        std::vector<std::uint8_t> before(bus.iwram, bus.iwram + 4);
        before.insert(before.end(), bus.ewram + 0x3FFFE, bus.ewram + 0x40000);
        const JsonValue v = ask(c.line);
        if (c.error) {
            EXPECT_EQ(v.get_string("error", ""), c.error) << c.line;
            std::vector<std::uint8_t> after(bus.iwram, bus.iwram + 4);
            after.insert(after.end(), bus.ewram + 0x3FFFE, bus.ewram + 0x40000);
            EXPECT_EQ(after, before) << c.line << " wrote bytes";
        } else {
            // The reply gives the address in decimal: 33816574 is 0x0203FFFE.
            EXPECT_EQ(reply, R"({"ok":true,"addr":33816574,"len":2})");
        }
    }
    // Checked after the loop, so the refused rows that follow the write must have left its bytes
    // in place.
    EXPECT_EQ(bus.ewram[0x3FFFE], 0xAB);
    EXPECT_EQ(bus.ewram[0x3FFFF], 0xCD);
}

TEST_F(TcpCommandTest, StateHashIsTheByteHashOfTheRegionsAndTheClock) {
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    // Fixes the exact result for a known input, so a change to the hash is noticed even where
    // hashes are only compared with each other. With no bytes, the start value comes back
    // unchanged.
    EXPECT_EQ(tcp_state_hash_bytes(abc, 3), 0xe16801510db89efdull);
    EXPECT_EQ(tcp_state_hash_bytes(abc, 0), kTcpHashStart);
    // The clock is a global that outlives the test, so it is set back to 0 at the end.
    g_runtime_clock = 1234;
    const JsonValue a = ask(R"({"cmd":"state_hash"})");
    // The two fallbacks differ, so two replies without a hash do not count as equal. Asking twice
    // with nothing changed in between must give the same hash.
    EXPECT_EQ(ask(R"({"cmd":"state_hash"})").get_string("hash", ""), a.get_string("hash", "x"));
    EXPECT_EQ(a.get_int("cycles", 0), 1234);
    // Sixteen digits and the closing NUL. The reply keeps leading zeros, so the expected text has
    // to be padded in the same way.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(tcp_state_hash_bytes(bus.palette, sizeof bus.palette)));
    EXPECT_EQ(a.get_string("pal", ""), hex);
    // One byte changed in OAM has to alter the hash of OAM and the total, and leave that of IWRAM
    // as it was.
    ask(R"({"cmd":"write_mem","addr":"0x07000000","hex":"01"})");
    const JsonValue b = ask(R"({"cmd":"state_hash"})");
    EXPECT_NE(b.get_string("oam", ""), a.get_string("oam", ""));
    EXPECT_NE(b.get_string("hash", ""), a.get_string("hash", ""));
    EXPECT_EQ(b.get_string("iwram", ""), a.get_string("iwram", ""));
    g_runtime_clock = 0;
}

TEST_F(TcpCommandTest, CaptureRingsThatAreOffAnswerEmptyLists) {
    JsonValue v = ask(R"({"cmd":"irq_cap","count":0})");
    EXPECT_EQ(v.get_int("count", -1), 0);
    // The list has to be there even when it is empty, so a client can walk it without a special
    // case.
    ASSERT_NE(v.find("entries"), nullptr);
    v = ask(R"({"cmd":"audio_trace","max":5000})");
    EXPECT_FALSE(get_bool(v, "enabled", true));
    v = ask(R"({"cmd":"cyc_anchor","pc":"0x08001234"})");
    EXPECT_EQ(v.get_int("count", -1), 0);
    // The pc is echoed as a number even when nothing was captured for it.
    EXPECT_EQ(v.get_int("pc", 0), 0x08001234);
    v = ask(R"({"cmd":"mmio_cap"})");
    EXPECT_EQ(v.get_int("count", -1), 0);
    // A trace source that is wired but has no entries gives an empty list; with no source at all
    // the command is an error.
    ctx.trace_copy = [](RuntimeTraceEntry*, std::uint32_t) { return 0u; };
    v = ask(R"({"cmd":"runtime_trace"})");
    EXPECT_EQ(v.get_int("count", -1), 0);
    EXPECT_TRUE(get_bool(ask(R"({"cmd":"audio_state"})"), "ok", false));
}

TEST_F(TcpCommandTest, AudioCaptureGivesSevenColumnsFromTheStart) {
    gba::Apu& apu = bus.apu;
    // The log may still be smaller than its full size, and the loop below writes to it by index.
    if (apu.sample_log.size() < gba::Apu::kSampleLogSize) apu.sample_log.resize(gba::Apu::kSampleLogSize);
    for (int i = 0; i < 10; ++i) {
        gba::SampleLogRecord r;
        r.mixed = static_cast<std::int16_t>(i);
        r.ch1 = static_cast<std::int16_t>(-i);
        // The value sits in the high byte, so swapped bytes would show: 0x0700 has to come out as
        // 0007.
        r.direct_b = static_cast<std::int16_t>(0x100 * i);
        apu.sample_log[i] = r;
    }
    // The records were stored by hand, so the count the server takes as the head of the log has to
    // be set by hand too.
    apu.samples_generated = 10;
    const JsonValue v = ask(R"({"cmd":"audio_cap","count":3})");
    // Without a start, the newest records are given: with the head at 10 and a count of 3, those
    // are 7, 8 and 9.
    EXPECT_EQ(v.get_int("first", -1), 7);
    EXPECT_EQ(v.get_int("count", -1), 3);
    EXPECT_EQ(v.get_int("head", -1), 10);
    EXPECT_EQ(v.get_int("oldest", -1), 0);
    EXPECT_EQ(v.get_string("mixed", ""), "070008000900");
    // Negative samples are two's complement, low byte first: -7 is 0xFFF9 and reads f9ff.
    EXPECT_EQ(v.get_string("ch1", ""), "f9fff8fff7ff");
    EXPECT_EQ(v.get_string("direct_b", ""), "000700080009");
    // Columns that were not set still have one value of four digits for each of the 3 records.
    for (const char* column : {"ch2", "ch3", "ch4", "direct_a"}) EXPECT_EQ(v.get_string(column, "").size(), 12u);
    // A start beyond the head, 20 against 10, is answered with no records instead of an error.
    EXPECT_EQ(ask(R"({"cmd":"audio_cap","start":20})").get_int("count", -1), 0);
}

TEST_F(TcpCommandTest, SetBreakPcNeedsNoBus) {
    ctx.bus = nullptr;
    EXPECT_TRUE(get_bool(ask(R"({"cmd":"set_break_pc","value":"0x1080000abc"})"), "ok", false));
    // The number fits in 64 bits, so it is accepted, and only its low 32 bits are kept:
    // 0x1080000abc becomes 0x80000ABC.
    EXPECT_EQ(g_runtime_break_pc, 0x80000ABCu);
    // The break address is a global too, so it is cleared before other tests run.
    g_runtime_break_pc = 0;
}

}  // namespace
