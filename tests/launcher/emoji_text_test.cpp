// Finding emoji sequences, the two code-point lists against Unicode's own
// data files, and the null-safe text helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "launcher/emoji/emoji_text.h"

namespace corvantel {
namespace {

// Encodes one code point as UTF-8, so the tables below can name characters by number. The value
// picks the byte count, and each trailing byte carries six bits: 0xA9 gives 0xC0 | 2 and 0x80 |
// 0x29, the bytes C2 A9. Nothing is range-checked, so callers must pass a real code point.
std::string utf8(std::uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string seq(std::initializer_list<std::uint32_t> cps) {
    std::string out;
    for (std::uint32_t cp : cps) out += utf8(cp);
    return out;
}

// One row of the table. Start and length count bytes, not code points, and are compared only when
// found is 1.
struct FindCase {
    const char* name;
    std::string text;
    int found;
    std::size_t start;
    std::size_t length;
};

TEST(EmojiFindTest, EdgeList) {
    const std::string family = seq({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
    // Six code points of four bytes each, without the closing 0xE007F. Left open, only the flag's
    // 4 bytes match; with the closing tag the match covers all 7 * 4 = 28.
    const std::string tags = seq({0x1F3F4, 0xE0067, 0xE0062, 0xE0073, 0xE0063, 0xE0074});
    // Lengths follow from the encoded sizes: the '#' keycap is 1 + 3 + 3 = 7, and the family is
    // three 4-byte people plus two 3-byte joiners, 18. A joiner that leads to no emoji stays
    // outside the match, and stray or cut-off bytes are stepped over, which moves the start.
    const FindCase cases[] = {
        {"keycap", seq({'1', 0x20E3}), 1, 0, 4},
        {"keycap with selector", seq({'#', 0xFE0F, 0x20E3}), 1, 0, 7},
        {"digit and selector only", seq({'1', 0xFE0F}), 0, 0, 0},
        {"two skin tones", seq({0x1F3FB, 0x1F3FC}), 1, 0, 4},
        {"face, selector, tone", seq({0x1F600, 0xFE0F, 0x1F3FB}), 1, 0, 11},
        {"black flag, open tag run", tags, 1, 0, 4},
        {"black flag, closed tag run", tags + utf8(0xE007F), 1, 0, 28},
        {"copyright alone", utf8(0xA9), 0, 0, 0},
        {"copyright with selector", seq({0xA9, 0xFE0F}), 1, 0, 5},
        {"family between letters", "ab" + family + "c", 1, 2, 18},
        {"trailing joiner", seq({0x1F600, 0x200D}), 1, 0, 4},
        {"joiner to a non-emoji", seq({0x1F600, 0x200D, 'x'}), 1, 0, 4},
        {"invalid bytes first", "\xFF\xFE\x80" + utf8(0x1F600), 1, 3, 4},
        {"truncated lead before emoji", "\xF0\x9F" + utf8(0x2705), 1, 2, 3},
        {"flag pair", seq({0x1F1E9, 0x1F1EA}), 1, 0, 8},
        {"lone indicator", seq({0x1F1E9, 'x'}), 1, 0, 4},
        {"indicator and selector", seq({0x1F1E9, 0xFE0F}), 1, 0, 4},
        {"text with no emoji", "plain text", 0, 0, 0},
        {"watch", utf8(0x231A), 1, 0, 3},
        {"replacement character", utf8(0xFFFD), 0, 0, 0},
    };
    for (const FindCase& c : cases) {
        // No row expects 99, so a match that leaves either output unwritten fails the comparison.
        std::size_t start = 99, length = 99;
        EXPECT_EQ(emoji_find(c.text.data(), c.text.size(), 0, &start, &length), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(start, c.start) << c.name;
            EXPECT_EQ(length, c.length) << c.name;
        }
    }
}

TEST(EmojiFindTest, StartOffsetAndNullArguments) {
    const std::string text = utf8(0x1F600) + "x" + utf8(0x1F601);
    std::size_t start = 0, length = 0;
    // Offset 1 lies inside the first emoji's four bytes. Its remaining bytes must not match, so
    // the next hit is after the "x", at 4 + 1 = 5.
    ASSERT_EQ(emoji_find(text.data(), text.size(), 1, &start, &length), 1);
    EXPECT_EQ(start, 5u);
    EXPECT_EQ(emoji_find(nullptr, 4, 0, &start, &length), 0);
    EXPECT_EQ(emoji_find(text.data(), text.size(), 0, nullptr, &length), 0);
    EXPECT_EQ(emoji_find(text.data(), text.size(), text.size(), &start, &length), 0);
}

std::size_t count_points(const CodePointRanges& r) {
    std::size_t n = 0;
    // Both ends of a range are included, hence the + 1: a single code point has first equal to
    // last and counts as 1.
    for (std::size_t i = 0; i < r.count; ++i) n += r.ranges[i].last - r.ranges[i].first + 1;
    return n;
}

// Code points with the Emoji property in Unicode's emoji-data.txt.
std::set<std::uint32_t> unicode_emoji() {
    std::set<std::uint32_t> out;
    std::ifstream in("/usr/share/unicode/emoji/emoji-data.txt");
    std::string line;
    // If the file can't be opened the loop never runs and the set comes back empty, which the list
    // test takes as its cue to skip.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t semi = line.find(';');
        if (semi == std::string::npos) continue;
        // When the line has no '#', the length becomes huge and substr stops at the end of the
        // line.
        std::string property = line.substr(semi + 1, line.find('#') - semi - 1);
        property.erase(0, property.find_first_not_of(' '));
        property.erase(property.find_last_not_of(' ') + 1);
        // The whole name must match, since the file also lists longer properties such as
        // Emoji_Presentation.
        if (property != "Emoji") continue;
        const std::string range = line.substr(0, semi);
        const std::size_t dots = range.find("..");
        // Without dots, substr takes the whole field; stoul stops at the padding spaces after the
        // hex digits.
        const std::uint32_t first = std::stoul(range.substr(0, dots), nullptr, 16);
        const std::uint32_t last = dots == std::string::npos ? first : std::stoul(range.substr(dots + 2), nullptr, 16);
        for (std::uint32_t cp = first; cp <= last; ++cp) out.insert(cp);
    }
    return out;
}

// The text-style list spans a few ranges whole; these code points inside
// them have no Emoji property in Unicode 15 (they draw only where a font
// gives them a colour glyph).
const std::set<std::uint32_t> kNotEmoji = {0x26A2, 0x26A3, 0x26A4, 0x26A5, 0x26A6, 0x26C9, 0x26CA, 0x26CB, 0x26CC,
                                           0x26CD, 0x26EB, 0x26EC, 0x26ED, 0x26EE, 0x26EF, 0x2703, 0x2704};

TEST(EmojiFindTest, ListsHaveTheirCountsAndEveryEntryIsAnEmoji) {
    const CodePointRanges presentation = emoji_presentation_ranges();
    const CodePointRanges text = emoji_text_ranges();
    // These totals need no data file, so they are checked before the possible skip. Changing
    // either list means updating its number here.
    EXPECT_EQ(count_points(presentation), 1474u);
    EXPECT_EQ(count_points(text), 133u);
    const std::set<std::uint32_t> emoji = unicode_emoji();
    if (emoji.empty()) GTEST_SKIP() << "unicode-data's emoji-data.txt is not installed";
    // The whole blocks of the picture list hold unassigned code points too;
    // every entry outside them must be an emoji.
    const auto in_block = [](std::uint32_t cp) {
        return (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x1F680 && cp <= 0x1F6FF) ||
               (cp >= 0x1F7E0 && cp <= 0x1F7EB) || (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x1FA70 && cp <= 0x1FAFF);
    };
    // Pointers rather than copies let the loop body tell by address which list it is in; the block
    // exemption applies to the picture list alone.
    for (const CodePointRanges* list : {&presentation, &text}) {
        for (std::size_t i = 0; i < list->count; ++i) {
            for (std::uint32_t cp = list->ranges[i].first; cp <= list->ranges[i].last; ++cp) {
                if (list == &presentation && in_block(cp)) continue;
                // Works both ways: an ordinary entry must be in Unicode's set, and one in
                // kNotEmoji must be absent from it, so an outdated exception fails too.
                EXPECT_EQ(emoji.count(cp) == 1, kNotEmoji.count(cp) == 0) << std::hex << "U+" << cp;
            }
        }
    }
    // Each text-style entry needs its selector; each picture entry does not.
    for (std::size_t i = 0; i < text.count; ++i) {
        // The first code point stands for its whole range here.
        const std::string alone = utf8(text.ranges[i].first);
        std::size_t s = 0, l = 0;
        EXPECT_EQ(emoji_find(alone.data(), alone.size(), 0, &s, &l), 0) << std::hex << text.ranges[i].first;
        const std::string styled = alone + utf8(0xFE0F);
        EXPECT_EQ(emoji_find(styled.data(), styled.size(), 0, &s, &l), 1) << std::hex << text.ranges[i].first;
    }
}

TEST(EmojiFindTest, TextHelpers) {
    EXPECT_STREQ(ui_text(nullptr), "");
    const char* text = "label";
    // Compares addresses, not characters: a non-null pointer must come back unchanged.
    EXPECT_EQ(ui_text(text), text);
    EXPECT_STREQ(ui_language(), "en");
}

}  // namespace
}  // namespace corvantel
