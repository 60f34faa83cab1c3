// The run-time instruments through the whole program: a cartridge that
// never halts gets one hang dump with its three files, the sampler prints
// its live and exit reports, the cycle probe keeps to its window and the
// phase profiler reports at exit.
#include <gmock/gmock.h>

#include <algorithm>
#include <regex>

#include "session_program_support.h"

namespace session_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SessionDiagnosticsTest : public ::testing::Test {
protected:
    // `frames` paced frames of `cart` with the test BIOS accepted by its SHA-1.
    ProgramRun run(const char* cart, const char* frames, std::vector<std::string> env) {
        env.push_back("CORVANTEL_FORCE_INTERP=1");  // every instruction through the yield check
        return dir_.run({"--no-launcher", "--bios", fixture("test_bios.bin"), "--bios-sha1", bios_sha1_, "--rom",
                         fixture(cart), "--rom-sha1", sha1_of(fixture(cart)), "--save",
                         (dir_ / "default.sav").string(), "--frames", frames},
                        env);
    }
    bool exists(const char* name) const { return std::filesystem::exists(dir_ / name); }

    // Headless runs are not paced: the frame count that takes `seconds` on
    // this machine now, from the time a short run reports.
    std::string frames_lasting(double seconds, const std::vector<std::string>& env) {
        const ProgramRun probe = run("cart_cpu_bound.gba", "200", env);
        std::smatch m;
        const std::regex took(" seconds=([0-9.]+)");
        if (!std::regex_search(probe.out, m, took)) return "2000";
        const double per_frame = std::max(std::stod(m[1]) / 200.0, 1e-5);
        return std::to_string(static_cast<long long>(seconds / per_frame) + 1);
    }

    WorkDir dir_;
    std::string bios_sha1_ = sha1_of(fixture("test_bios.bin"));
};

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// cart_cpu_bound spins through VBlank interrupts without ever halting: after
// one second of that, one dump. The run goes on without a frame limit until
// the dump's last line shows (however long a loaded machine takes), and is
// then stopped.
TEST_F(SessionDiagnosticsTest, HangWatchdogDumpsACartridgeThatNeverHalts) {
    const std::string done = "[hang-watchdog] wrote hang_trace.csv";
    const ProgramRun r = dir_.run_until(
        {"--no-launcher", "--bios", fixture("test_bios.bin"), "--bios-sha1", bios_sha1_, "--rom",
         fixture("cart_cpu_bound.gba"), "--rom-sha1", sha1_of(fixture("cart_cpu_bound.gba")), "--save",
         (dir_ / "default.sav").string()},
        {"CORVANTEL_FORCE_INTERP=1", "CORVANTEL_HANG_WATCHDOG=1", "CORVANTEL_HANG_SECONDS=1",
         "CORVANTEL_RUNTIME_TRACE=1"},
        "stderr.txt", done, "KILL");
    ASSERT_EQ(r.code, 128 + 9) << "the run ended before the dump: " << r.err;
    const std::string reason = "guest has not HALTed for several seconds \xE2\x80\x94 likely a busy-spin freeze";
    EXPECT_EQ(count_of(r.err, "\n[hang-watchdog] " + reason + "\n  pc=0x"), 1u) << r.err;
    const std::regex head("\n\\[hang-watchdog\\] [^\n]*\n  pc=0x[0-9A-F]{8} cpsr=0x[0-9A-F]{8} cycles=[0-9]+ "
                          "vblank_starts=[0-9]+\n  (r[0-9]+=0x[0-9A-F]{8} ){16}\n  obj@r0=0x[0-9A-F]{8}  "
                          "\\*\\(r0\\+0x5c\\)=0x[0-9A-F]{8}  obj\\[0x00\\.\\.0x60\\]:( [0-9A-F]{8}){22}\n  m4a=");
    EXPECT_TRUE(std::regex_search(r.err, head)) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[hang-watchdog] wrote hang_fp_tail.csv (0 records); arm CORVANTEL_INSN_TRACE=1 if "
                                 "0.\n"));
    std::smatch written;
    ASSERT_TRUE(std::regex_search(r.err, written, std::regex("\\[hang-watchdog\\] wrote hang_trace.csv \\(([0-9]+) "
                                                             "mem-write/branch records \xE2\x80\x94 frozen at spin "
                                                             "onset; find the corrupt-value writer here\\)\\.\n")));

    const auto log = lines_of(read_text(dir_ / "hang_dump.log"));
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[0], "reason=" + reason);
    EXPECT_TRUE(std::regex_match(log[1], std::regex("pc=0x0[0-9A-F]{7}"))) << log[1];
    EXPECT_TRUE(std::regex_match(log[2], std::regex("cpsr=0x[0-9A-F]{8}"))) << log[2];
    EXPECT_TRUE(std::regex_match(log[3], std::regex("cycles=[1-9][0-9]*"))) << log[3];
    EXPECT_TRUE(std::regex_match(log[4], std::regex("vblank_starts=[1-9][0-9]*"))) << log[4];
    EXPECT_TRUE(std::regex_match(log[5], std::regex("regs=(r[0-9]+=0x[0-9A-F]{8} ){16}"))) << log[5];
    EXPECT_THAT(log[6], ::testing::StartsWith("obj@r0=0x"));
    EXPECT_THAT(log[7], ::testing::StartsWith("m4a="));
    // VBlanks went on before the dump (how many in the watchdog's second
    // depends on the machine's load).
    EXPECT_GE(std::stoull(log[4].substr(14)), 2u);

    const auto trace = lines_of(read_text(dir_ / "hang_trace.csv"));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace[0], "seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr");
    EXPECT_EQ(trace.size() - 1, std::stoul(written[1]));
    EXPECT_GT(trace.size(), 1u);
    const std::regex row("[0-9]+,[0-9]+,[0-9]+,0x[0-9A-F]{8},0x[0-9A-F]{8},0x[0-9A-F]{8},0x[0-9A-F]+(,0x[0-9A-F]{8}){9}");
    for (std::size_t i = 1; i < trace.size(); ++i) ASSERT_TRUE(std::regex_match(trace[i], row)) << trace[i];
    EXPECT_FALSE(exists("hang_fp_tail.csv"));  // no instruction ring without CORVANTEL_INSN_TRACE
}

TEST_F(SessionDiagnosticsTest, HangWatchdogOffWritesNothing) {
    for (const char* value : {"0", ""}) {
        SCOPED_TRACE(value);
        const ProgramRun r = run("cart_cpu_bound.gba", "600",
                                 {std::string("CORVANTEL_HANG_WATCHDOG=") + value, "CORVANTEL_HANG_SECONDS=1"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_THAT(r.err, Not(HasSubstr("[hang-watchdog]")));
        EXPECT_FALSE(exists("hang_dump.log"));
        EXPECT_FALSE(exists("hang_trace.csv"));
    }
}

// Presence alone starts the sampler; a one-second period gives live reports
// while the guest runs, with the PPU's counters, and the exit report after.
TEST_F(SessionDiagnosticsTest, SamplerPrintsLiveAndExitReports) {
    const std::string frames = frames_lasting(2.5, {});
    const ProgramRun r =
        run("cart_cpu_bound.gba", frames.c_str(), {"CORVANTEL_SAMPLE=0", "CORVANTEL_SAMPLE_LIVE_SECONDS=1"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::regex live("\\[sample\\] live samples=[0-9]+ current_pc=0x[0-9A-F]{8} cpsr=0x[0-9A-F]{8} "
                          "cycles=[0-9]+ ppu_frame=[0-9]+ vcount=[0-9]+\n(  0x[0-9A-F]{8}(| <[^>]*>)  ( [0-9]|[0-9]{2,3})\\."
                          "[0-9]{2}%  \\([0-9]+\\)\n)+");
    EXPECT_TRUE(std::regex_search(r.err, live)) << r.err;
    // At exit the session has let go of its PPU.
    const std::regex exit("\\[sample\\] exit samples=([0-9]+) current_pc=0x[0-9A-F]{8} cpsr=0x[0-9A-F]{8} "
                          "cycles=[0-9]+\n((  0x[0-9A-F]{8}  ( [0-9]|[0-9]{2,3})\\.[0-9]{2}%  \\([0-9]+\\)\n)+)$");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, exit)) << r.err;
    EXPECT_GT(std::stoull(m[1]), 1000u);  // about 4,000 a second for well over a second
    EXPECT_LE(count_of(m[2], "\n"), 30u);
}

TEST_F(SessionDiagnosticsTest, SamplerWithoutItsSwitchPrintsNothing) {
    const ProgramRun r = run("cart_cpu_bound.gba", "2", {"CORVANTEL_SAMPLE_LIVE_SECONDS=1"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, Not(HasSubstr("[sample]")));
}

TEST_F(SessionDiagnosticsTest, CycleProbeLinesStayInsideTheirWindow) {
    const ProgramRun r = run("cart_cpu_bound.gba", "1", {"CORVANTEL_CYC_LO=100", "CORVANTEL_CYC_HI=200"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::regex line("\\[cycprobe\\] ([a-z_]+) +\\[(gen|finterp|bridge)\\] \\+([0-9]+)  clk=([0-9]+)->([0-9]+)  "
                          "pc=[0-9a-f]{8} cpsr=[0-9a-f]{8}");
    std::size_t probes = 0;
    for (const std::string& l : lines_of(r.err)) {
        if (l.rfind("[cycprobe]", 0) != 0) continue;
        ++probes;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        const auto before = std::stoull(m[4]);
        const auto after = std::stoull(m[5]);
        EXPECT_GE(before, 100u) << l;
        EXPECT_LE(before, 200u) << l;
        EXPECT_EQ(after, m[1] == "resync" ? before : before + std::stoull(m[3])) << l;
    }
    EXPECT_GT(probes, 10u) << r.err;
    const ProgramRun off = run("cart_cpu_bound.gba", "1", {"CORVANTEL_CYC_LO=100"});
    ASSERT_EQ(off.code, 0) << off.err;
    EXPECT_THAT(off.err, Not(HasSubstr("[cycprobe]")));
}

TEST_F(SessionDiagnosticsTest, PhaseProfilerReportsRenderedLinesAtExit) {
    const ProgramRun r = run("cart_cpu_bound.gba", "2", {"CORVANTEL_PHASE_PROF=1"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        r.err, m, std::regex("\\[phase\\] render_scanline: ([0-9]+) ns over ([0-9]+) calls \\(avg [0-9]+\\.[0-9] "
                             "ns/call\\)\n")))
        << r.err;
    EXPECT_GE(std::stoull(m[2]), 160u);  // at least one whole frame of visible lines
    const ProgramRun off = run("cart_cpu_bound.gba", "2", {"CORVANTEL_PHASE_PROF=0"});
    EXPECT_THAT(off.err, Not(HasSubstr("[phase]")));
}

}  // namespace
}  // namespace session_test
