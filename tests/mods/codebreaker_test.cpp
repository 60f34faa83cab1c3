// CodeBreaker codes: the parser's acceptance and messages, and what the
// codes do to a memory image through a writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mods/cheats/codebreaker.h"

namespace {

using Lines = std::vector<std::string>;

// Work RAM and the key register as a writer sees them; every access is logged.
struct Memory {
    // Reading through operator[] inserts a zero entry, so the keys are the addresses touched by
    // reads as well as writes. A test for an untouched address has to use count().
    std::map<std::uint32_t, std::uint8_t> bytes;  // unset bytes read 0
    std::uint16_t keys = 0x03FF;                  // nothing held
    // Entries are r, b or h (read, byte write, halfword write) followed by the address as eight
    // hex digits. Values are not logged, so tests check them through half() or bytes.
    std::vector<std::string> log;

    std::uint16_t read16(std::uint32_t a) {
        log.push_back("r" + hex(a));
        // The key register returns before the map is touched, so its address never becomes an
        // entry in bytes. The random test depends on this, since it requires the addresses in the
        // map to lie in work RAM.
        if (a == 0x04000130) return keys;
        // Halfwords are little-endian: 0x34 at a and 0x12 at a + 1 read as 0x1234.
        return static_cast<std::uint16_t>(bytes[a] | bytes[a + 1] << 8);
    }
    void write8(std::uint32_t a, std::uint8_t v) {
        log.push_back("b" + hex(a));
        bytes[a] = v;
    }
    void write16(std::uint32_t a, std::uint16_t v) {
        log.push_back("h" + hex(a));
        bytes[a] = static_cast<std::uint8_t>(v);
        bytes[a + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    // Reads a halfword without logging it, so a check made through it does not disturb a later
    // comparison of the log. It still inserts missing bytes into the map, which is why it cannot
    // be const.
    std::uint16_t half(std::uint32_t a) { return static_cast<std::uint16_t>(bytes[a] | bytes[a + 1] << 8); }

    static std::string hex(std::uint32_t a) {
        char t[16];
        std::snprintf(t, sizeof t, "%08X", a);
        return t;
    }

    // The writer holds a plain pointer to this object, so the Memory must outlive it and stay in
    // place. The lambdas capture nothing and get the object back from user_data.
    CheatWriter writer() {
        CheatWriter w;
        w.user_data = this;
        w.read16 = [](void* u, std::uint32_t a) { return static_cast<Memory*>(u)->read16(a); };
        w.write8 = [](void* u, std::uint32_t a, std::uint8_t v) { static_cast<Memory*>(u)->write8(a, v); };
        w.write16 = [](void* u, std::uint32_t a, std::uint16_t v) { static_cast<Memory*>(u)->write16(a, v); };
        return w;
    }
};

// Folds the result into one string, so that a table can compare acceptance and refusal in the same
// way; "accepted" stands for success.
std::string parse_error(const Lines& lines) {
    std::vector<CodeBreakerCode> codes;
    std::string error;
    if (parse_codebreaker_codes(lines, &codes, &error)) return "accepted";
    return error;
}

std::vector<CodeBreakerCode> parsed(const Lines& lines) {
    std::vector<CodeBreakerCode> codes;
    std::string error;
    // A fatal ASSERT is not possible in a function that returns a value, so after a failed parse
    // the test is marked as failed but goes on with whatever the list holds.
    EXPECT_TRUE(parse_codebreaker_codes(lines, &codes, &error)) << error;
    return codes;
}

TEST(CodeBreakerParseTest, RefusalsCarryTheirLineAndMessage) {
    struct Case {
        Lines lines;
        std::string message;
    };
    const std::string hexwords = "expected \"XXXXXXXX YYYY\" hex words";
    // The first hex digit is the type and the other seven are the address, so 61FFFFFE is type 6
    // at 0x01FFFFFE. A slide's second line holds the increment, count and step: from 0x03007FF0, 9
    // writes at step 2 put the last at 0x03007FF0 + 8 * 2 = 0x03008000, just past IWRAM. A fill of
    // 2 halfwords from 0x0203FFFE likewise reaches 0x02040000. Range errors name the code's first
    // line, while a malformed or missing-effect message can name a later one.
    const Case cases[] = {
        {{}, "CodeBreaker line 1: no codes"},
        {{"00000000 0000"}, "CodeBreaker line 1: no code has an effect"},
        {{"00001234 0000", "1000ABCD 0001"}, "CodeBreaker line 2: no code has an effect"},
        {{"82000000 0001", "82000000 00010"}, "CodeBreaker line 2: " + hexwords},
        {{"82000000 0001 0002"}, "CodeBreaker line 1: " + hexwords},
        {{"8200000 0001"}, "CodeBreaker line 1: " + hexwords},
        {{"8200000G 0001"}, "CodeBreaker line 1: " + hexwords},
        {{"82000000-0001"}, "CodeBreaker line 1: " + hexwords},
        {{"8203FFFF 0001"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"83008000 0001"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"83007FFF 0001"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"8E000000 0001"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"22040000 0001"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"61FFFFFE 0001"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"E4000130 0001"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"32040000 0001"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM"},
        {{"82000000 0001", "33008000 0001"}, "CodeBreaker line 2: address is outside EWRAM/IWRAM"},
        {{"9A2B3C4D 1234"},
         "CodeBreaker line 1: encrypted CodeBreaker codes are not supported; use the decrypted codes"},
        {{"D0000010 0001", "82000000 0001"}, "CodeBreaker line 1: only the D0000020 button conditional is supported"},
        {{"D0000021 0001", "82000000 0001"}, "CodeBreaker line 1: only the D0000020 button conditional is supported"},
        {{"72000000 0001"}, "CodeBreaker line 1: conditional is not followed by a code"},
        {{"82000000 0001", "72000000 0001", "00000000 0000"},
         "CodeBreaker line 3: conditional is not followed by a code"},
        {{"D0000020 0001"}, "CodeBreaker line 1: conditional is not followed by a code"},
        // Slides.
        {{"42000000 0001"}, "CodeBreaker line 1: slide code is missing its continuation line"},
        {{"42000000 0001", "00010002 zz02"}, "CodeBreaker line 2: " + hexwords},
        {{"42000000 0001", "0001 0001 0003"}, "CodeBreaker line 2: " + hexwords},
        {{"42000000 0001", "00010002 0003"}, "CodeBreaker line 2: slide address step must be even"},
        {{"42000001 0001", "00010001 0002"}, "CodeBreaker line 1: address is outside EWRAM/IWRAM or misaligned"},
        {{"4203FFFE 0001", "00010002 0002"}, "CodeBreaker line 1: slide leaves its EWRAM/IWRAM region"},
        {{"43007FF0 0001", "00010009 0002"}, "CodeBreaker line 1: slide leaves its EWRAM/IWRAM region"},
        // A step and count whose product passes 4 GiB must not wrap back into RAM.
        {{"43000000 0001", "0000FFFF FFFE"}, "CodeBreaker line 1: slide leaves its EWRAM/IWRAM region"},
        {{"42000000 0001", "00008001 FFFE"}, "CodeBreaker line 1: slide leaves its EWRAM/IWRAM region"},
        // Fills.
        {{"52000000 0000", "00000000 0000"}, "CodeBreaker line 1: fill list has no halfwords"},
        {{"52000001 0001", "00000000 0000"},
         "CodeBreaker line 1: fill list leaves its EWRAM/IWRAM region or is misaligned"},
        {{"5203FFFE 0002", "00000000 0000"},
         "CodeBreaker line 1: fill list leaves its EWRAM/IWRAM region or is misaligned"},
        {{"53007FF0 FFFF", "00000000 0000"},
         "CodeBreaker line 1: fill list leaves its EWRAM/IWRAM region or is misaligned"},
        {{"54000000 0001", "00000000 0000"},
         "CodeBreaker line 1: fill list leaves its EWRAM/IWRAM region or is misaligned"},
        {{"52000000 0004", "11223344 5566"}, "CodeBreaker line 1: fill list is missing data lines"},
        {{"82000000 0001", "52000000 0004", "11223344 5566", "bad"}, "CodeBreaker line 4: " + hexwords},
    };
    for (const Case& c : cases) {
        // front() on an empty list is undefined, and the first case has no lines, so it gets a
        // label of its own.
        SCOPED_TRACE(c.lines.empty() ? std::string("(empty)") : c.lines.front());
        EXPECT_EQ(parse_error(c.lines), c.message);
    }
}

TEST(CodeBreakerParseTest, AcceptedForms) {
    // An odd step passes with count 1 because no second address is formed from it; the same step
    // with count 2 is refused in the table above. A data line carries six bytes, or three
    // halfwords, so a fill of 4 needs two lines. From 0x0203FFF8 those eight bytes end exactly at
    // 0x0203FFFF.
    const Lines accepted[] = {
        {"8203FFFE 0001"},  // last halfword of EWRAM
        {"83007FFE 0001"},  // last halfword of IWRAM
        {"3203FFFF 00FF"},  // any byte, no alignment
        {"33007FFF 0012"},
        {"82000000abcd"},                    // no blank between the words
        {" \t82000000\t\tabcd \t"},          // blanks and tabs around them
        {"8202fffe 00ff"},                   // lower-case digits
        {"42000000 0001", "00010001 0003"},  // count 1, odd step
        {"4203FFFC 0001", "00010002 0002"},  // the last write ends at the region's end
        {"52000000 0004", "11223344 5566", "778899AA BBCC"},
        {"5203FFF8 0004", "11223344 5566", "778899AA BBCC"},
        {"D0000020 0001", "82000000 0001"},
    };
    for (std::size_t i = 0; i < std::size(accepted); ++i) {
        SCOPED_TRACE(accepted[i].front());
        EXPECT_EQ(parse_error(accepted[i]), "accepted");
    }
}

TEST(CodeBreakerParseTest, FailureLeavesTheOutputListAlone) {
    // The list starts with one known code, so a parser that cleared it or appended before failing
    // would be noticed. The last call also shows that the error pointer may be null.
    std::vector<CodeBreakerCode> codes = parsed({"82000000 1234"});
    std::string error;
    EXPECT_FALSE(parse_codebreaker_codes({"9A2B3C4D 1234"}, &codes, &error));
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0].value, 0x1234u);
    EXPECT_FALSE(parse_codebreaker_codes({"9A2B3C4D 1234"}, &codes, nullptr));
}

TEST(CodeBreakerParseTest, WordsParser) {
    std::uint32_t w = 0, v = 0;
    EXPECT_TRUE(parse_codebreaker_words("D0000020 0001", &w, &v));
    EXPECT_EQ(w, 0xD0000020u);
    EXPECT_EQ(v, 0x0001u);
    // "D000002 00001" has the right twelve digits but splits them 7 and 5, so the width of each
    // word counts, not the sum. The plus sign and the 0x prefix are forms that strtoul would take
    // as numbers, and a newline does not count as a blank.
    for (const char* bad : {"", "D0000020", "D0000020 001", "D0000020 00011", "D000002 00001", "+0000020 0001",
                            "D0000020 0001 x", "D0000020\n0001", "D0000020 0x01"})
        EXPECT_FALSE(parse_codebreaker_words(bad, &w, &v)) << bad;
}

// Each type on a hand-computed memory image.
TEST(CodeBreakerApplyTest, EachTypeOnAMemoryImage) {
    struct Case {
        const char* name;
        Lines lines;
        std::uint32_t address;
        std::uint16_t before;
        std::uint16_t after;
    };
    // In the conditions memory is the left operand: B holds because 0x1234 > 0x1233. F holds when
    // the AND is not zero: 0x1234 & 0x0004 is 4, but 0x1234 & 0x0003 is 0. The type 3 row writes
    // only AB, at the odd address, which is the upper half of the halfword at 0x02000010, so
    // 0x3344 becomes 0xAB44.
    const Case cases[] = {
        {"type 0/1 ignored, 8 writes", {"00000000 0000", "1000ABCD 0000", "82000010 BEEF"}, 0x02000010, 0x1111, 0xBEEF},
        {"2 OR", {"22000010 00F0"}, 0x02000010, 0x1203, 0x12F3},
        {"3 byte write, high byte kept", {"32000011 12AB"}, 0x02000010, 0x3344, 0xAB44},
        {"6 AND", {"63000100 0FF0"}, 0x03000100, 0x1234, 0x0230},
        {"8 write", {"83007FFE 5A5A"}, 0x03007FFE, 0x0000, 0x5A5A},
        {"E add wraps", {"E2000010 0003"}, 0x02000010, 0xFFFE, 0x0001},
        {"7 equal holds", {"72000010 1234", "82000020 0001"}, 0x02000020, 0x0000, 0x0001},
        {"A not-equal holds", {"A2000010 1235", "82000020 0001"}, 0x02000020, 0x0000, 0x0001},
        {"B greater holds", {"B2000010 1233", "82000020 0001"}, 0x02000020, 0x0000, 0x0001},
        {"C less holds", {"C2000010 1235", "82000020 0001"}, 0x02000020, 0x0000, 0x0001},
        {"F and holds", {"F2000010 0004", "82000020 0001"}, 0x02000020, 0x0000, 0x0001},
        {"7 equal fails", {"72000010 1235", "82000020 0001"}, 0x02000020, 0x0000, 0x0000},
        {"A not-equal fails", {"A2000010 1234", "82000020 0001"}, 0x02000020, 0x0000, 0x0000},
        {"B greater fails on equal", {"B2000010 1234", "82000020 0001"}, 0x02000020, 0x0000, 0x0000},
        {"C less fails on equal", {"C2000010 1234", "82000020 0001"}, 0x02000020, 0x0000, 0x0000},
        {"F and fails", {"F2000010 0003", "82000020 0001"}, 0x02000020, 0x0000, 0x0000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory m;
        m.write16(0x02000010, 0x1234);  // the conditions' operand
        // This must follow the operand write, because several rows use 0x02000010 as their target
        // and need their own starting value there.
        m.write16(c.address, c.before);
        m.log.clear();
        apply_codebreaker_codes(parsed(c.lines), m.writer());
        EXPECT_EQ(m.half(c.address), c.after);
    }
}

TEST(CodeBreakerApplyTest, ButtonConditionReadsTheActiveLowKeyRegister) {
    const Lines lines = {"D0000020 0009", "82000000 0001"};  // A and Start held
    struct Case {
        std::uint16_t keys;
        std::uint16_t written;
    };
    // A held key reads as 0, and mask 0x0009 selects bits 0 and 3. 0x03F6 has both clear, so the
    // write happens; 0x03F7 has only bit 3 clear, so it does not. With 0x0000 further keys are
    // held too, and they do not spoil the condition.
    for (const Case c : {Case{0x03FF, 0}, Case{0x03F6, 1}, Case{0x03F7, 0}, Case{0x0000, 1}}) {
        Memory m;
        m.keys = c.keys;
        apply_codebreaker_codes(parsed(lines), m.writer());
        EXPECT_EQ(m.half(0x02000000), c.written) << std::hex << c.keys;
        EXPECT_EQ(m.log.front(), "r04000130");
    }
}

TEST(CodeBreakerApplyTest, SlideWritesItsSeries) {
    Memory m;
    // Value 0x1000, increment 0x0101, count 4, step 6.
    apply_codebreaker_codes(parsed({"42000100 1000", "01010004 0006"}), m.writer());
    EXPECT_EQ(m.log, (std::vector<std::string>{"h02000100", "h02000106", "h0200010C", "h02000112"}));
    EXPECT_EQ(m.half(0x02000100), 0x1000);
    EXPECT_EQ(m.half(0x02000106), 0x1101);
    EXPECT_EQ(m.half(0x0200010C), 0x1202);
    EXPECT_EQ(m.half(0x02000112), 0x1303);

    Memory wrap;  // the value grows modulo 65536
    // The second value is 0xFFFF + 0x0002 = 0x10001, which is cut to 0x0001.
    apply_codebreaker_codes(parsed({"43000000 FFFF", "00020002 0002"}), wrap.writer());
    EXPECT_EQ(wrap.half(0x03000000), 0xFFFF);
    EXPECT_EQ(wrap.half(0x03000002), 0x0001);

    Memory none;
    // With count 0 the slide writes nothing, not even its first value, yet its continuation line
    // is still consumed and the next code runs.
    apply_codebreaker_codes(parsed({"43000000 FFFF", "00020000 0002", "83000010 0001"}), none.writer());
    EXPECT_EQ(none.log, (std::vector<std::string>{"h03000010"}));
}

TEST(CodeBreakerApplyTest, FillTakesHalfwordsInWrittenByteOrder) {
    Memory m;
    // Four halfwords from two data lines; the rest of the second is ignored.
    apply_codebreaker_codes(parsed({"52000200 0004", "11223344 5566", "778899AA BBCC"}), m.writer());
    EXPECT_EQ(m.log, (std::vector<std::string>{"h02000200", "h02000202", "h02000204", "h02000206"}));
    // write16 stores the low byte first, so the fill has to pass 0x2211 for the digits 1122 to
    // land as 11 22. A type 8 write of 1122 would land the other way round. The first data line
    // gives three halfwords and the second gives only 7788.
    const std::uint8_t expected[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.bytes[0x02000200 + i], expected[i]) << i;
    // 0x02000208 is the first address after the fill; count() looks it up without creating it.
    EXPECT_EQ(m.bytes.count(0x02000208), 0u);
}

TEST(CodeBreakerApplyTest, FailedConditionSkipsExactlyOneCode) {
    // Before a fill: the whole fill goes.
    Memory fill;
    // Unset memory reads 0, so comparing it with 1 fails. What is skipped is a code, not a line:
    // the fill's data line goes with it, and the write to 0x02000300 is the first thing to run
    // again.
    apply_codebreaker_codes(parsed({"72000000 0001", "52000100 0002", "11223344 0000", "82000300 0007"}),
                            fill.writer());
    EXPECT_EQ(fill.log, (std::vector<std::string>{"r02000000", "h02000300"}));

    // Before a slide: the whole slide goes.
    Memory slide;
    apply_codebreaker_codes(parsed({"72000000 0001", "42000100 0001", "00010003 0002", "82000300 0007"}),
                            slide.writer());
    EXPECT_EQ(slide.log, (std::vector<std::string>{"r02000000", "h02000300"}));

    // Before another condition: that one is not evaluated, the code after it runs.
    Memory chain;
    // Conditions in a row therefore do not combine into an AND. The log has a single read, and the
    // final write happens although both comparisons would have failed.
    apply_codebreaker_codes(parsed({"72000000 0001", "72000002 0001", "82000300 0007"}), chain.writer());
    EXPECT_EQ(chain.log, (std::vector<std::string>{"r02000000", "h02000300"}));
    EXPECT_EQ(chain.half(0x02000300), 7);

    // A holding condition simply goes on.
    Memory holds;
    apply_codebreaker_codes(parsed({"72000000 0000", "82000300 0007", "82000302 0008"}), holds.writer());
    EXPECT_EQ(holds.log, (std::vector<std::string>{"r02000000", "h02000300", "h02000302"}));
}

TEST(CodeBreakerApplyTest, EveryWriteOfEveryAcceptedCodeStaysInWorkRam) {
    // Random code lines: whatever the parser accepts writes only EWRAM/IWRAM.
    std::uint32_t x = 12345;
    // Unsigned arithmetic wraps modulo 2^32, so the generator has no overflow to guard against,
    // and the fixed starting value makes a failure repeatable.
    auto next = [&] { return x = x * 1103515245u + 12345u; };
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        Lines lines;
        const int n = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < n; ++i) {
            // Up to 0x1FF is added to a base, so those near a region's end cross it: 0x0203FF00 +
            // 0x1FF is 0x020400FF. The last base lies outside both regions, which gives the parser
            // addresses to refuse.
            static const std::uint32_t bases[] = {0x02000000, 0x0203FF00, 0x03000000, 0x03007F00, 0x04000000};
            const std::uint32_t type = next() % 16;
            const std::uint32_t addr = (bases[next() % 5] + (next() % 0x200)) & 0x0FFFFFFF;
            char t[32];
            // The mask above leaves at most seven address digits, so type 8 with 0x0203FF10 prints
            // as 8203FF10.
            std::snprintf(t, sizeof t, "%X%07X %04X", type, addr, (next() >> 8) & 0xFFFF);
            lines.push_back(t);
        }
        std::vector<CodeBreakerCode> codes;
        if (!parse_codebreaker_codes(lines, &codes, nullptr)) continue;
        ++accepted;
        Memory m;
        m.keys = static_cast<std::uint16_t>(next());
        apply_codebreaker_codes(codes, m.writer());
        // The map also holds work RAM addresses that were only read, so stray reads by conditions
        // are caught along with stray writes.
        for (const auto& [address, value] : m.bytes) {
            (void)value;
            const bool ram =
                (address >= 0x02000000 && address < 0x02040000) || (address >= 0x03000000 && address < 0x03008000);
            ASSERT_TRUE(ram) << std::hex << address << " from " << lines.front();
        }
    }
    // Without this floor the test would still pass if the parser refused every random list.
    EXPECT_GT(accepted, 500);
}

TEST(CodeBreakerActiveTest, NamesCountAndApplyFollowTheList) {
    // This is a reference to a list shared with the functions below, so it is cleared first and
    // again at the end to keep cheats from leaking between tests.
    std::vector<ModCheat>& active = mod_active_cheats();
    active.clear();
    EXPECT_EQ(gba_mod_active_cheat_count(), 0u);
    active.push_back({"pkg.one", "infinite-lives", parsed({"82000000 0063"})});
    active.push_back({"pkg.two", "gold", parsed({"E2000000 0001"})});
    EXPECT_EQ(gba_mod_active_cheat_count(), 2u);
    EXPECT_EQ(gba_mod_active_cheat_names(), (std::vector<std::string>{"pkg.one/infinite-lives", "pkg.two/gold"}));
    Memory m;
    gba_mod_apply_cheats(m.writer());
    // 0x63 + 1 gives 0x64; in the opposite order the write would come last and leave 0x63.
    EXPECT_EQ(m.half(0x02000000), 0x64);  // written, then added to, in list order
    active.clear();
}

}  // namespace
