/*
 * Pins down the host's text parsers with tables of accepted and refused text. The signed parser
 * reports refusal through its return value and leaves the output alone, while the hex parser has
 * no failure channel and answers 0, so a caller cannot tell refused text from a real zero. The
 * table loops print the text of a failing case. The trimming test fixes which bytes count as
 * space, including that NUL and high bytes do not.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/config/text_parse.h"

namespace {

using corvantel::parse_hex_u32;
using corvantel::parse_int32;
using corvantel::trim_whitespace;

TEST(TextParseTest, ParseInt32FollowsStrtolBaseZeroOverTheWholeText) {
    struct Case {
        std::string_view text;
        std::int32_t value;
    };
    // Out-of-range numbers succeed and clamp, so 2147483648 gives INT32_MAX with a true result.
    // The prefix picks the base: 010 is octal 8 and 0x20 is 32.
    const Case ok[] = {
        {"0", 0},
        {"42", 42},
        {"-42", -42},
        {"+7", 7},
        {"0x20", 32},
        {"0X1f", 31},
        {"010", 8},
        {"-0x10", -16},
        {" \t12", 12},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {"-99999999999999999999999", INT32_MIN},
    };
    for (const Case& c : ok) {
        // No accepted case expects 12345, so a parser that returned true without writing would
        // still fail here.
        std::int32_t out = 12345;
        EXPECT_TRUE(parse_int32(c.text, &out)) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
    // Leading blanks are accepted above, trailing ones are not. "08" fails because the leading 0
    // selects octal. The explicit length 3 keeps the NUL and the 2 inside the view, where a plain
    // C string would end after the 1.
    const std::string_view bad[] = {"",
                                    " ",
                                    "12abc",
                                    "12 ",
                                    "abc",
                                    "0x",
                                    "08",
                                    "1.5",
                                    "+",
                                    "-",
                                    std::string_view("1\0"
                                                     "2",
                                                     3),
                                    "--1"};
    for (std::string_view text : bad) {
        std::int32_t out = 12345;
        EXPECT_FALSE(parse_int32(text, &out)) << text;
        EXPECT_EQ(out, 12345) << "output touched for " << text;
    }
}

TEST(TextParseTest, ParseInt32ReadsOnlyTheViewNotTheBytesAfterIt) {
    // A digit follows the view, so reading on to the terminator would give 123456 instead of 123.
    const char buffer[] = "123456";
    std::int32_t out = 0;
    ASSERT_TRUE(parse_int32(std::string_view(buffer, 3), &out));
    EXPECT_EQ(out, 123);
}

TEST(TextParseTest, ParseHexU32ReadsWholeHexTextBelowTwoToThe32) {
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    // Unlike the signed parser, overflow gives 0 and does not clamp: 100000000 is 2 to the 32, one
    // more than fits.
    const Case cases[] = {
        {"1f", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"CBF43926", 0xCBF43926u},
        {"ffffffff", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"100000000", 0},
        {"123456789", 0},
        {"xyz", 0},
        {"", 0},
        {"0x", 0},
        {"12 ", 0},
        {"-1", 0},
        {" 1f", 31},
        {"+1f", 31},
        {"1g", 0},
        {"ffffffffffffffffffff", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_hex_u32(c.text, std::strlen(c.text)), c.value) << c.text;
}

TEST(TextParseTest, ParseHexU32LengthMattersOnlyWhenZero) {
    EXPECT_EQ(parse_hex_u32("1f", 0), 0u);
    // Length 1 still yields 0x1f, not 1, so the length does not bound the read and callers must
    // pass NUL-terminated text.
    EXPECT_EQ(parse_hex_u32("1f", 1), 31u);
    EXPECT_EQ(parse_hex_u32("1f", 99), 31u);
}

TEST(TextParseTest, TrimRemovesCLocaleSpaceAtBothEnds) {
    EXPECT_EQ(trim_whitespace(" \t\n\v\f\rkey = v \r\n"), "key = v");
    EXPECT_EQ(trim_whitespace("a b"), "a b");
    EXPECT_EQ(trim_whitespace(" \t \r\n"), "");
    EXPECT_EQ(trim_whitespace(""), "");
    // Bytes above 0x7F and NUL are not C-locale space.
    EXPECT_EQ(trim_whitespace("\xA0x\xA0"), "\xA0x\xA0");
    EXPECT_EQ(trim_whitespace(std::string_view("\0x", 2)), std::string("\0x", 2));
}

}  // namespace
