// The miss proposal and the coverage JSON, read back with Python's tomllib
// and json, and the report files that carry them.
#include "dispatch_test_support.h"
#include "runtime/misses/report_writer.h"

namespace {

// Interprets nothing and counts nothing, so the interpreted count in the reports is the one a test
// sets itself.
int bridge_probe(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t) { return 1; }

class MissReportTest : public ::testing::Test {
protected:
    // The reset comes first, so the bridge installed after it stays in place and each test begins
    // without recorded misses.
    void SetUp() override {
        core_test::reset_core_state();
        g_runtime_miss_bridge = bridge_probe;
    }
    void TearDown() override { core_test::reset_core_state(); }

    // Makes one miss in the given instruction set. The notice on stderr is captured and dropped,
    // since these tests look at the reports.
    static void miss(std::uint32_t pc, bool thumb) {
        if (thumb) g_cpu.cpsr |= CPSR_T_BIT;
        else g_cpu.cpsr &= ~CPSR_T_BIT;
        testing::internal::CaptureStderr();
        dispatch_miss(pc);
        testing::internal::GetCapturedStderr();
    }

    // Writes the text to a file and gives its path to the Python script as argv[1]. A failed
    // assert there ends in a nonzero status, and its message comes back in `output`. The file
    // lands in `dir`, so tests that count files there do not use this helper.
    core_test::PythonResult check(const std::string& script, const std::string& text) {
        const std::string path = dir.file("report.txt");
        core_test::write_text(path, text);
        return core_test::run_python(dir, script, "'" + path + "'");
    }
    // The coverage text with the phase a live session carries; the variant without a phase is
    // runtime_coverage_json_text.
    std::string json() {
        std::string out;
        runtime_coverage_json(out, "running");
        return out;
    }
    core_test::TempDir dir;
};

// The fixed header takes the first 792 bytes, so any change to its wording needs that number
// changed as well. A null code and an empty sha1 both print as (unknown). Everything is a comment
// or blank, so the TOML document is empty.
TEST_F(MissReportTest, ProposalWithoutMissesIsTheHeaderAndIdentity) {
    runtime_set_miss_report_identity("vzo", nullptr, "");
    const std::string text = runtime_miss_proposal_text();
    const auto r = check(R"(
import sys, tomllib
data = open(sys.argv[1], 'rb').read()
head, rest = data[:792], data[792:]
assert head.startswith('# quenlo_master_misses.toml.frag \u2014 AUTO-GENERATED proposal.\n'.encode()), head[:80]
assert head.endswith(b"# game's game.toml.\n"), head[-40:]
assert rest == b'#\n# game:  vzo\n# code:  (unknown)\n# sha1:  (unknown)\n\n', rest
assert tomllib.loads(data.decode()) == {}
print('ok')
)",
                         text);
    EXPECT_EQ(r.status, 0) << r.output;
}

// Misses of one instruction set that lie close together form a run, and a run that is long enough
// is marked as a jump-table candidate. Each pc still gets its own [[extra_func]] entry, with the
// candidate remark added to its note.
TEST_F(MissReportTest, MissesGroupIntoJumpTableRuns) {
    runtime_set_miss_report_identity("vzo", "AVZE", "0123456789abcdef0123456789abcdef01234567");
    // The gaps are 0x40, 0x80, 0x80 and 0x84. A gap of 0x80 still joins, 0x84 does not, so the
    // first four form the run and 0x080011C4 stands alone.
    for (std::uint32_t pc : {0x08001000u, 0x08001040u, 0x080010C0u, 0x08001140u, 0x080011C4u}) miss(pc, false);
    // The repeat raises this pc's count to 2 without adding an entry, so nine distinct misses
    // remain.
    miss(0x080011C4, false);
    // A Thumb miss splits a run of ARM misses.
    for (std::uint32_t pc : {0x08002000u, 0x08002010u}) miss(pc, false);
    // It falls between 0x08002010 and 0x08002020. Without it the three ARM misses would be one
    // run; split, the pieces of two and one are too short to be flagged.
    miss(0x08002018, true);
    miss(0x08002020, false);

    const auto toml = check(R"(
import sys, tomllib
text = open(sys.argv[1], encoding='utf-8').read()
doc = tomllib.loads(text)
funcs = doc['extra_func']
got = [(f['addr'], f['mode'], f['note']) for f in funcs]
cand = '; part of a JUMP-TABLE CANDIDATE (prefer a sized [[jump_table]])'
base = 'proposed from self-heal miss-log; bridged x'
want = [(0x08001000, 'arm', base + '1' + cand), (0x08001040, 'arm', base + '1' + cand),
        (0x080010C0, 'arm', base + '1' + cand), (0x08001140, 'arm', base + '1' + cand),
        (0x080011C4, 'arm', base + '2'), (0x08002000, 'arm', base + '1'), (0x08002010, 'arm', base + '1'),
        (0x08002018, 'thumb', base + '1'), (0x08002020, 'arm', base + '1')]
assert got == want, got
assert text.count('JUMP-TABLE CANDIDATE: ') == 1
assert '# \u2500\u2500 JUMP-TABLE CANDIDATE: 4 consecutive arm misses in [0x08001000, 0x08001140] \u2500\u2500\n' in text
assert 'PREFER one sized [[jump_table]] over the 4\n' in text
assert '# game:  vzo\n# code:  AVZE\n# sha1:  0123456789abcdef0123456789abcdef01234567\n' in text
print('ok')
)",
                            runtime_miss_proposal_text());
    EXPECT_EQ(toml.status, 0) << toml.output;

    // The same misses must give the same grouping in the JSON: four flagged entries, then five
    // plain ones. Python keeps the key order of the text, so the list of keys also fixes the order
    // in which they are written.
    const auto js = check(R"(
import sys, json
doc = json.loads(open(sys.argv[1]).read())
assert doc['ok'] is True and doc['coverage'] == 'NOT_STATIC', doc
assert doc['program'] == 'vzo' and doc['code'] == 'AVZE' and doc['phase'] == 'running', doc
assert doc['enabled'] is False and doc['distinct_misses'] == 9 and doc['jump_table_candidate_regions'] == 1, doc
m = doc['misses']
assert [x['pc'] for x in m] == ['0x08001000', '0x08001040', '0x080010C0', '0x08001140', '0x080011C4',
                                '0x08002000', '0x08002010', '0x08002018', '0x08002020'], m
assert [x['jump_table_candidate'] for x in m] == [True] * 4 + [False] * 5, m
assert m[4]['bridged'] == 2 and m[7]['mode'] == 'thumb' and m[0]['healed'] is False and m[0]['native_calls'] == 0
assert list(doc.keys()) == ['ok', 'program', 'code', 'sha1', 'coverage', 'enabled', 'distinct_misses',
    'interpreted_insns', 'healed_native', 'native_calls', 'inflight', 'failed', 'jump_table_candidate_regions',
    'phase', 'misses'], list(doc.keys())
print('ok')
)",
                          json());
    EXPECT_EQ(js.status, 0) << js.output;
}

// With no misses and nothing interpreted the session counts as FULLY_STATIC. This form of the text
// has no phase key, and an identity that was not set gives an empty program name.
TEST_F(MissReportTest, FullyStaticSessionReportsNothingMissing) {
    std::string text;
    runtime_coverage_json_text(text);
    const auto r = check(R"(
import sys, json
doc = json.loads(open(sys.argv[1]).read())
assert doc['coverage'] == 'FULLY_STATIC' and doc['distinct_misses'] == 0 and doc['misses'] == [], doc
assert 'phase' not in doc and doc['program'] == '' and doc['interpreted_insns'] == 0
print('ok')
)",
                         text);
    EXPECT_EQ(r.status, 0) << r.output;
    // Interpretation alone already makes a session not static.
    g_runtime_interpreted_insns = 5;
    runtime_coverage_json_text(text);
    EXPECT_NE(text.find("\"coverage\":\"NOT_STATIC\""), std::string::npos);
}

// In the JSON the quote, backslash, newline and tab must come back unchanged after parsing. In the
// proposal the identity stands in # comment lines, where a raw newline would push the word break
// out of the comment and spoil the TOML.
TEST_F(MissReportTest, IdentityStringsAreEscapedInTheJsonAndKeptOnOneLineInTheProposal) {
    runtime_set_miss_report_identity("a\"b\\c", "line\nbreak", "tab\there");
    const auto r = check(R"(
import sys, json
doc = json.loads(open(sys.argv[1]).read())
assert doc['program'] == 'a"b\\c' and doc['code'] == 'line\nbreak' and doc['sha1'] == 'tab\there', doc
print('ok')
)",
                         json());
    EXPECT_EQ(r.status, 0) << r.output;
    // Gives the proposal an entry, so the check shows that the tables after the identity lines can
    // still be read.
    miss(0x08000000, false);
    const auto t = check(R"(
import sys, tomllib
doc = tomllib.loads(open(sys.argv[1], encoding='utf-8').read())
assert [f['addr'] for f in doc['extra_func']] == [0x08000000], doc
print('ok')
)",
                         runtime_miss_proposal_text());
    EXPECT_EQ(t.status, 0) << t.output;
}

// Only the first miss of a pc causes a rewrite, which keeps repeated misses from costing a file
// write. Higher counts reach the disk with the next new pc.
TEST_F(MissReportTest, ReportsAreWrittenAtInstallAndAtTheFirstMissOfEachPc) {
    const std::string proposal = dir.file("misses.toml.frag");
    const std::string coverage = dir.file("coverage.json");
    runtime_install_miss_reports(proposal.c_str(), coverage.c_str());
    // The files are written apart from the caller, so each look at them has to come after a flush.
    runtime_flush_miss_reports();
    ASSERT_TRUE(std::filesystem::exists(proposal));
    EXPECT_NE(core_test::read_text(coverage).find("\"phase\":\"running\""), std::string::npos);
    EXPECT_EQ(core_test::read_text(coverage).back(), '\n');

    miss(0x08000100, false);
    runtime_flush_miss_reports();
    EXPECT_NE(core_test::read_text(proposal).find("addr = 0x08000100"), std::string::npos);
    // Removing the file makes a rewrite visible: if the repeated miss caused one, the file would
    // be back.
    std::filesystem::remove(proposal);
    miss(0x08000100, false);  // seen before: no rewrite
    runtime_flush_miss_reports();
    EXPECT_FALSE(std::filesystem::exists(proposal));
    miss(0x08000300, false);
    runtime_flush_miss_reports();
    // The repeat at 0x08000100 was counted in memory all along, and the rewrite for 0x08000300
    // carries it out.
    EXPECT_NE(core_test::read_text(proposal).find("bridged x2"), std::string::npos);
    // No temporary files stay behind.
    int files = 0;
    // A left-over temporary would add 100 instead of 1, so a total of 2 means just the proposal
    // and the coverage file.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(proposal).parent_path()))
        files += e.path().filename().string().find(".frag.") != std::string::npos ? 100 : 1;
    EXPECT_EQ(files, 2);

    // The direct call needs no flush and marks the report with the phase exit. A null path is
    // refused with false.
    EXPECT_TRUE(runtime_write_coverage_report(coverage.c_str()));
    EXPECT_NE(core_test::read_text(coverage).find("\"phase\":\"exit\""), std::string::npos);
    EXPECT_FALSE(runtime_write_coverage_report(nullptr));
}

// A miss happens in the middle of guest execution, so it must hand its report over and go on even
// when the disk is stuck. Later texts may replace waiting ones; what matters is that the newest
// state is on disk after the flush.
TEST_F(MissReportTest, FirstMissesGoOnWhileTheDiskDoesNotAnswerAndTheNewestTextsLand) {
    const std::string proposal = dir.file("misses.toml.frag");
    const std::string coverage = dir.file("coverage.json");
    runtime_install_miss_reports(proposal.c_str(), coverage.c_str());
    runtime_flush_miss_reports();
    const std::string installed = core_test::read_text(proposal);
    {
        // Holds the writer back until the end of this block. The flush stands outside it, when
        // writing is possible again.
        const miss_report_writer::HoldForTests disk_stuck;
        // Each returns although nothing can be written.
        miss(0x08000100, false);
        miss(0x08000202, true);
        miss(0x08000300, false);
        EXPECT_EQ(core_test::read_text(proposal), installed);
    }
    runtime_flush_miss_reports();
    // Comparing with freshly built texts shows that all three misses made while the writer was
    // held are in the files.
    EXPECT_EQ(core_test::read_text(proposal), runtime_miss_proposal_text());
    EXPECT_EQ(core_test::read_text(coverage), json() + "\n");
    int files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.file(""))) ++files;
    EXPECT_EQ(files, 2);  // no temporary file stays
}

// A report goes to a temporary beside its target and is then renamed over it, so a reader finds
// the old or the new text and not half of one. Both steps are made to fail here, and each prints
// its own message.
TEST_F(MissReportTest, FailedWriteKeepsTheOldReportAndSaysWhy) {
    const std::string missing_dir = dir.file("absent") + "/report.json";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runtime_write_report_file(missing_dir, "x", "coverage summary"));
    const std::string err = testing::internal::GetCapturedStderr();
    // The directory does not exist, so opening fails. The dot after the target's path begins the
    // suffix of the temporary name.
    EXPECT_EQ(err.rfind("self_heal: could not open " + missing_dir + ".", 0), 0u) << err;
    EXPECT_NE(err.find(" for the coverage summary\n"), std::string::npos);

    // A directory in the way of the rename: the old target stays, the temporary goes.
    const std::string target = dir.file("taken");
    // A file cannot be renamed over a directory, so the write succeeds and the last step fails.
    std::filesystem::create_directories(target + "/inner");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(runtime_write_report_file(target, "new", "miss proposal"));
    const std::string err2 = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err2.rfind("self_heal: could not write " + target + " for the miss proposal: ", 0), 0u) << err2;
    EXPECT_TRUE(std::filesystem::is_directory(target));
    int entries = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(std::filesystem::path(target).parent_path()))
        ++entries;
    // Just the directory `taken` is left, so the temporary was deleted after the failed rename.
    EXPECT_EQ(entries, 1);
}

TEST_F(MissReportTest, SummaryListsEachBridgedPc) {
    static const GuestFunctionName names[] = {{0x08000000, "gf_start_vector"}};
    testing::internal::CaptureStdout();
    // A null path is allowed and writes no proposal. A fully static session gets the short line,
    // without the native call, inflight and failed figures.
    runtime_print_coverage_summary(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n");

    runtime_set_guest_names(names, 1);
    // Three Thumb misses 0x10 apart are enough for one candidate region.
    for (std::uint32_t pc : {0x08000010u, 0x08000020u, 0x08000030u}) miss(pc, true);
    // Set by hand, because the probe bridge interprets nothing.
    g_runtime_interpreted_insns = 42;
    const std::string proposal = dir.file("p.frag");
    testing::internal::CaptureStdout();
    runtime_print_coverage_summary(proposal.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "self_heal_coverage=NOT_STATIC dispatch_misses=3 interpreted_insns=42 healed_native=0 native_calls=0 "
              "inflight=0 failed=0\n"
              "  (the interpreter bridged 3 distinct PC(s) this session; see " +
                  proposal +
                  " for [[extra_func]] / [[jump_table]] proposals \xE2\x80\x94 human-review + merge, never "
                  "auto-merged)\n"
                  "  1 jump-table candidate region(s) flagged \xE2\x80\x94 prefer a sized [[jump_table]] over the "
                  "per-PC [[extra_func]] runs.\n"
                  "    bridged 0x08000010 (thumb) x1 near gf_start_vector\n"
                  "    bridged 0x08000020 (thumb) x1 near gf_start_vector\n"
                  "    bridged 0x08000030 (thumb) x1 near gf_start_vector\n");
    // The summary writes the proposal itself to the path it names, so no reports were installed
    // and no flush is needed.
    EXPECT_NE(core_test::read_text(proposal).find("addr = 0x08000030"), std::string::npos);
}

// Both the misses and the interpreted count have to go, since either one alone would keep the next
// session from being reported as fully static.
TEST_F(MissReportTest, ResetForgetsMissesAndInterpretedCount) {
    miss(0x08000000, false);
    g_runtime_interpreted_insns = 3;
    EXPECT_TRUE(runtime_has_dispatch_misses());
    EXPECT_EQ(runtime_dispatch_miss_count(), 1u);
    // Each collected entry carries its pc along with the count, so the list can be used without
    // the map it was built from.
    const auto list = runtime_collect_dispatch_misses();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].pc, 0x08000000u);
    EXPECT_EQ(list[0].count, 1u);
    runtime_reset_miss_stats();
    EXPECT_FALSE(runtime_has_dispatch_misses());
    EXPECT_EQ(runtime_interpreted_insn_count(), 0u);
}

}  // namespace
