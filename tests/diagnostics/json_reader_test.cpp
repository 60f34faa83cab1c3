/*
 * Feeds short byte strings to the JSON reader and pins what it returns: the success flag, the
 * decoded value, the error text and the cursor position. Most cases go through one helper that
 * parses from depth 0 and copies the results out of the reader, while a few drive a reader
 * directly to check its string parser and error recording. Table-driven suites cover malformed
 * input, numbers, string escapes and integer lookup, and single tests cover nesting, key order and
 * stopping points. The cursor matters throughout, because a successful parse may leave input
 * unread.
 */
#include "diagnostics/json/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using corvantel::JsonReader;
using corvantel::JsonValue;

// Outcome of one parse, held by value so that it outlives the reader that produced it. On failure
// the tests look at the error and not at the value.
struct Parsed {
    bool ok;
    JsonValue value;
    std::string error;
    std::uint64_t pos;
};

// Passes pointer and length rather than a C string, so a zero byte inside the text reaches the
// reader as ordinary input. Depth starts at 0, which the nesting tests below count from.
Parsed parse(const std::string& text) {
    JsonReader reader(text.data(), text.size());
    Parsed p;
    p.ok = reader.parse_value(p.value, 0);
    p.error = reader.error;
    p.pos = reader.pos;
    return p;
}

// Wraps the inner text in matching brackets: nested(2, "1") gives "[[1]]". The depth must not be
// negative, since it becomes a string length.
std::string nested(int depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// The input is a std::string and not a char pointer, so a case can contain a zero byte.
struct ErrorCase {
    std::string text;
    std::string error;
};

class JsonReaderErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The error is compared as a whole string, so a change to either the wording or the offset fails
// the case.
TEST_P(JsonReaderErrorTest, ReportsTheFirstErrorWithItsOffset) {
    const Parsed p = parse(GetParam().text);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, GetParam().error);
}

// The offset convention depends on the error. Structural errors point at the offending byte after
// whitespace: in {"a":1 ,  } the brace is byte 10. Literals report their first byte, so [trUe]
// gives 1. Numbers report the end of the run of number characters, so 1.2.3 gives 5, while
// -Infinity gives 1 because the run is just the minus sign. A bad escape or hex digit is reported
// just past the offending character, but a short unicode escape just after its u. The zero-byte
// case needs an explicit length, or it would become an empty string.
INSTANTIATE_TEST_SUITE_P(
    Malformed, JsonReaderErrorTest,
    ::testing::Values(
        ErrorCase{"", "unexpected end at offset 0"}, ErrorCase{" \t\r\n", "unexpected end at offset 4"},
        ErrorCase{"[", "unexpected end at offset 1"}, ErrorCase{"[1,]", "expected value at offset 3"},
        ErrorCase{"[1 2]", "expected , or ] at offset 3"}, ErrorCase{"[1", "expected , or ] at offset 2"},
        ErrorCase{"{\"a\":1,}", "expected key at offset 7"}, ErrorCase{"{\"a\":1 ,  }", "expected key at offset 10"},
        ErrorCase{"{a:1}", "expected key at offset 1"}, ErrorCase{"{", "expected key at offset 1"},
        ErrorCase{"{\"a\" 1}", "expected : at offset 5"}, ErrorCase{"{\"a\"", "expected : at offset 4"},
        ErrorCase{"{\"a\":1 \"b\":2}", "expected , or } at offset 7"},
        ErrorCase{"{\"a\":1", "expected , or } at offset 6"}, ErrorCase{"{\"a\":}", "expected value at offset 5"},
        ErrorCase{"nul", "bad literal at offset 0"}, ErrorCase{"  fals", "bad literal at offset 2"},
        ErrorCase{"[trUe]", "bad literal at offset 1"}, ErrorCase{"\"abc", "unterminated string at offset 4"},
        ErrorCase{"\"ab\\", "unterminated string at offset 4"},
        ErrorCase{"[\"a\\\"]", "unterminated string at offset 6"}, ErrorCase{"\"\\q\"", "bad escape at offset 3"},
        ErrorCase{"\"\\U0041\"", "bad escape at offset 3"}, ErrorCase{"\"\\u12\"", "short unicode escape at offset 3"},
        ErrorCase{"\"\\u", "short unicode escape at offset 3"},
        ErrorCase{"\"\\u12G4\"", "bad unicode escape at offset 6"},
        ErrorCase{"\"\\uD83D\\uDE0x\"", "bad unicode escape at offset 13"}, ErrorCase{"-", "bad number at offset 1"},
        ErrorCase{"+", "bad number at offset 1"}, ErrorCase{"1e", "bad number at offset 2"},
        ErrorCase{"1e+", "bad number at offset 3"}, ErrorCase{"1-2", "bad number at offset 3"},
        ErrorCase{"--1", "bad number at offset 3"}, ErrorCase{"+-1", "bad number at offset 3"},
        ErrorCase{"++1", "bad number at offset 3"}, ErrorCase{".", "bad number at offset 1"},
        ErrorCase{"1.2.3", "bad number at offset 5"}, ErrorCase{"[e5]", "bad number at offset 3"},
        ErrorCase{"}", "expected value at offset 0"}, ErrorCase{"x", "expected value at offset 0"},
        ErrorCase{std::string("\0", 1), "expected value at offset 0"}, ErrorCase{"NaN", "expected value at offset 0"},
        ErrorCase{"-Infinity", "bad number at offset 1"}));

// The end field is the expected cursor, which shows how many bytes the number took.
struct NumberCase {
    std::string text;
    double value;
    std::uint64_t end;
};

class JsonReaderNumberTest : public ::testing::TestWithParam<NumberCase> {};

// The comparison is exact, without a tolerance, so a conversion that is off by the last bit fails.
// Infinities compare equal to themselves, so they need no special handling.
TEST_P(JsonReaderNumberTest, ConvertsTheWholeRun) {
    const Parsed p = parse(GetParam().text);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.value.kind, JsonValue::kNumber);
    EXPECT_EQ(p.value.number, GetParam().value);
    EXPECT_EQ(p.pos, GetParam().end);
}

// Accepts more than the JSON grammar: a leading plus, leading zeros, and a point with digits on
// one side only. In 0x1F the run ends at the x, giving 0 with the cursor at 1. Overflow gives an
// infinity and underflow gives 0, neither being an error. The last case is 2^53 + 1, halfway
// between two doubles, and rounds to the even one, 2^53.
INSTANTIATE_TEST_SUITE_P(
    Lenient, JsonReaderNumberTest,
    ::testing::Values(NumberCase{"0", 0.0, 1}, NumberCase{"-12", -12.0, 3}, NumberCase{"+5", 5.0, 2},
                      NumberCase{"007", 7.0, 3}, NumberCase{".5", 0.5, 2}, NumberCase{"5.", 5.0, 2},
                      NumberCase{"-.25", -0.25, 4}, NumberCase{"1e+3", 1000.0, 4}, NumberCase{"2E-2", 0.02, 4},
                      NumberCase{"0x1F", 0.0, 1}, NumberCase{"1.5e308", 1.5e308, 7},
                      NumberCase{"4.9406564584124654e-324", 4.9406564584124654e-324, 23},
                      NumberCase{"1e999", std::numeric_limits<double>::infinity(), 5},
                      NumberCase{"-1e999", -std::numeric_limits<double>::infinity(), 6}, NumberCase{"1e-999", 0.0, 6},
                      NumberCase{"123456789012345678901234567890e-29", 1.2345678901234567, 34},
                      NumberCase{"3 ", 3.0, 1}, NumberCase{"9007199254740993", 9007199254740992.0, 16}));

// Needs its own test because -0.0 == 0.0 is true, so an equality check in the number table could
// not notice a lost sign.
TEST(JsonReaderTest, NegativeZeroKeepsItsSign) {
    const Parsed p = parse("-0");
    ASSERT_TRUE(p.ok);
    EXPECT_TRUE(std::signbit(p.value.number));
}

// A literal ends after its last letter whatever follows, so "truex" succeeds with the cursor at 4.
// In " false " the leading space is skipped and counted, but the trailing one is left: 1 + 5 = 6.
TEST(JsonReaderTest, LiteralsNeedNothingAfterThem) {
    Parsed p = parse("truex");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.value.kind, JsonValue::kBool);
    EXPECT_TRUE(p.value.boolean);
    EXPECT_EQ(p.pos, 4u);
    p = parse(" false ");
    ASSERT_TRUE(p.ok);
    EXPECT_FALSE(p.value.boolean);
    EXPECT_EQ(p.pos, 6u);
    p = parse("null");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.value.kind, JsonValue::kNull);
}

// The closing bracket is byte 6, so the cursor ends at 7, before the trailing spaces. A caller
// that wants the whole input to be one value has to check the rest itself.
TEST(JsonReaderTest, StopsJustPastTheValueWithoutLookingFurther) {
    const Parsed p = parse(" [1, 2]  garbage");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.pos, 7u);
    ASSERT_EQ(p.value.items.size(), 2u);
    EXPECT_EQ(p.value.items[1].number, 2.0);
}

// Whitespace inside the brackets must be skipped before looking for the closing one; otherwise
// these inputs would be taken for a missing value or key. The cursor must reach the end of each
// text.
TEST(JsonReaderTest, EmptyContainersWithOrWithoutWhitespace) {
    for (const char* text : {"[]", "[ \n\t\r ]", "{}", "{ \n }"}) {
        const Parsed p = parse(text);
        ASSERT_TRUE(p.ok) << text;
        EXPECT_TRUE(p.value.items.empty());
        EXPECT_TRUE(p.value.members.empty());
        EXPECT_EQ(p.pos, std::string(text).size());
    }
    EXPECT_EQ(parse("[]").value.kind, JsonValue::kArray);
    EXPECT_EQ(parse("{}").value.kind, JsonValue::kObject);
}

// A duplicate key is not an error: the later value replaces the earlier one and the object keeps a
// single member.
TEST(JsonReaderTest, RepeatedKeyKeepsTheLastValue) {
    const Parsed p = parse("{\"a\":1,\"a\":2}");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.value.members.size(), 1u);
    EXPECT_EQ(p.value.members.at("a").number, 2.0);
}

// Bytes compare as unsigned: B is 0x42, a is 0x61, b is 0x62 and the accented letter starts with
// 0xC3, so it comes last. With signed bytes it would come first. A prefix sorts before the longer
// key, hence "a" before "ab".
TEST(JsonReaderTest, MembersAreOrderedByteWise) {
    const Parsed p = parse("{\"b\":0,\"\xc3\xa9\":0,\"ab\":0,\"a\":0,\"B\":0}");
    ASSERT_TRUE(p.ok);
    std::vector<std::string> keys;
    for (const auto& [key, value] : p.value.members) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
}

// The outermost container is at depth 0, so the 65th is at depth 64 and still allowed. Anything
// inside it is at depth 65 and refused, even a scalar. Empty brackets pass at 65 levels because no
// inner value is parsed.
TEST(JsonReaderTest, NestingLimitAllowsSixtyFiveContainers) {
    EXPECT_TRUE(parse(nested(65, "")).ok);
    const std::string deep_scalar = nested(65, "1");
    Parsed p = parse(deep_scalar);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "nesting too deep at offset 65");
    p = parse(nested(66, ""));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "nesting too deep at offset 65");
    // Objects count the same way; the offset is before the value's whitespace.
    std::string objects;
    // Each round adds six bytes, the last being the space after the colon. The total is 390, and
    // the expected offset 389 is that final space, because depth is checked before whitespace is
    // skipped.
    for (int i = 0; i < 65; ++i) objects += "{\"k\": ";
    p = parse(objects + "1");
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "nesting too deep at offset " + std::to_string(objects.size() - 1));
}

// The brackets are never closed, yet the error is about nesting and not the unexpected end: the
// depth check stops the recursion at offset 65, long before the input runs out.
TEST(JsonReaderTest, DeepInputFailsWithoutExhaustingTheStack) {
    const Parsed p = parse(std::string(1'000'000, '['));
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "nesting too deep at offset 65");
}

// The text field is what stands between the quotes in the JSON source; the test adds the quotes.
struct StringCase {
    std::string text;
    std::string decoded;
};

class JsonReaderStringTest : public ::testing::TestWithParam<StringCase> {};

// The cursor must cover the whole source text plus its two quotes, whatever the decoded length is.
TEST_P(JsonReaderStringTest, DecodesEscapes) {
    const Parsed p = parse("\"" + GetParam().text + "\"");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.value.kind, JsonValue::kString);
    EXPECT_EQ(p.value.text, GetParam().decoded);
    EXPECT_EQ(p.pos, GetParam().text.size() + 2);
}

// A surrogate pair joins into one code point: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600, four UTF-8 bytes. A half without its partner is encoded alone in three bytes, so D83D
// becomes ED A0 BD. In D83D D83D DE00 the first half stands alone and the second still finds its
// partner. Raw control bytes and bytes that are not UTF-8 pass through unchanged. One expected
// literal is split before its A, since A is a hex digit and would extend the preceding \x escape.
INSTANTIATE_TEST_SUITE_P(Escapes, JsonReaderStringTest,
                         ::testing::Values(StringCase{"", ""},
                                           StringCase{"\\\"\\/\\\\\\b\\f\\n\\r\\t", "\"/\\\b\f\n\r\t"},
                                           StringCase{"\\u0041\\u00e9\\u00E9", "A\xc3\xa9\xc3\xa9"},
                                           StringCase{"\\u0000", std::string("\0", 1)},
                                           StringCase{"\\u07FF\\u0800\\uFFFF", "\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf"},
                                           StringCase{"\\uD83D\\uDE00", "\xf0\x9f\x98\x80"},
                                           StringCase{"\\uDBFF\\uDFFF", "\xf4\x8f\xbf\xbf"},
                                           StringCase{"\\uD83D", "\xed\xa0\xbd"}, StringCase{"\\uDE00", "\xed\xb8\x80"},
                                           StringCase{"\\uD83Dx\\uDE00", "\xed\xa0\xbdx\xed\xb8\x80"},
                                           // A high half followed by an escape that is not a low half: both
                                           // stand on their own, as every JSON decoder reads them.
                                           StringCase{"\\uD83D\\u0041",
                                                      "\xed\xa0\xbd"
                                                      "A"},
                                           StringCase{"\\uD83D\\uD83D\\uDE00", "\xed\xa0\xbd\xf0\x9f\x98\x80"},
                                           StringCase{"\\uD83D\\n", "\xed\xa0\xbd\n"},
                                           StringCase{"raw\ttab\nline\x01", "raw\ttab\nline\x01"},
                                           StringCase{"\xff\x80 bytes kept", "\xff\x80 bytes kept"},
                                           StringCase{std::string("nul\0inside", 10), std::string("nul\0inside", 10)}));

// Calls the string parser directly with the cursor on the opening quote. The previous contents of
// the output must be replaced, not appended to.
TEST(JsonReaderTest, StringCursorStandsAfterTheClosingQuote) {
    const std::string text = "\"ab\"cd";
    JsonReader reader(text);
    std::string out = "previous";
    EXPECT_TRUE(reader.parse_string(out));
    EXPECT_EQ(out, "ab");
    EXPECT_EQ(reader.pos, 4u);
}

TEST(JsonReaderTest, OnlyTheFirstErrorIsKept) {
    JsonReader reader(std::string_view("[x"));
    JsonValue value;
    EXPECT_FALSE(reader.parse_value(value, 0));
    EXPECT_EQ(reader.error, "expected value at offset 1");
    // Moves the cursor so that a second report would differ in both wording and offset; the error
    // must still describe the first failure.
    reader.pos = 2;
    reader.json_parse_error_text("later problem");
    EXPECT_EQ(reader.error, "expected value at offset 1");
}

// The limit applies to the finished text, so a message this long loses its offset suffix as well.
TEST(JsonReaderTest, ErrorTextIsCutToNinetyFiveCharacters) {
    JsonReader reader(std::string_view(""));
    reader.json_parse_error_text(std::string(200, 'm').c_str());
    EXPECT_EQ(reader.error, std::string(95, 'm'));
}

TEST(JsonReaderTest, ReadsANestedDocument) {
    const Parsed p = parse(
        "{\"cmd\": \"touch\", \"steps\": [{\"x\": 10, \"y\": -2.5, \"down\": true}, null],"
        " \"name\": \"\\u00e9t\\u00e9\"}");
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.value.get_string("cmd", ""), "touch");
    EXPECT_EQ(p.value.get_string("name", ""), "\xc3\xa9t\xc3\xa9");
    // The pointer refers to a value inside the parsed document, so it is valid only while p lives.
    const JsonValue* steps = p.value.find("steps");
    ASSERT_NE(steps, nullptr);
    ASSERT_EQ(steps->items.size(), 2u);
    EXPECT_EQ(steps->items[0].get_int("x", 0), 10);
    EXPECT_EQ(steps->items[0].find("y")->number, -2.5);
    EXPECT_TRUE(steps->items[0].find("down")->boolean);
    EXPECT_EQ(steps->items[1].kind, JsonValue::kNull);
}

struct GetIntCase {
    std::string document;
    std::int64_t expected;
};

class JsonGetIntTest : public ::testing::TestWithParam<GetIntCase> {};

// The fallback -77 differs from every number a successful lookup in the table gives, so a fallback
// cannot pass for a real result.
TEST_P(JsonGetIntTest, ReadsNumbersAndNumericStrings) {
    const Parsed p = parse(GetParam().document);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.value.get_int("v", -77), GetParam().expected);
}

// Numbers are cut toward zero, so -3.9 gives -3, and values beyond the 64-bit range stop at its
// ends. Numeric strings take their base from the prefix: "0x10" is 16 and "010" is octal 8.
// Leading spaces and trailing letters are tolerated, but a string without leading digits falls
// back. Other kinds, a missing member and a root that is not an object fall back too. The last
// number has already been rounded to a double before conversion.
INSTANTIATE_TEST_SUITE_P(Members, JsonGetIntTest,
                         ::testing::Values(GetIntCase{"{\"v\":3.9}", 3}, GetIntCase{"{\"v\":-3.9}", -3},
                                           GetIntCase{"{\"v\":\"0x10\"}", 16}, GetIntCase{"{\"v\":\"0X1f\"}", 31},
                                           GetIntCase{"{\"v\":\"010\"}", 8}, GetIntCase{"{\"v\":\" -42\"}", -42},
                                           GetIntCase{"{\"v\":\"12ab\"}", 12}, GetIntCase{"{\"v\":\"x\"}", -77},
                                           GetIntCase{"{\"v\":\"\"}", -77}, GetIntCase{"{\"v\":true}", -77},
                                           GetIntCase{"{\"v\":null}", -77}, GetIntCase{"{\"v\":[1]}", -77},
                                           GetIntCase{"{\"w\":1}", -77}, GetIntCase{"[{\"v\":1}]", -77},
                                           GetIntCase{"{\"v\":1e300}", INT64_MAX},
                                           GetIntCase{"{\"v\":-1e300}", INT64_MIN},
                                           GetIntCase{"{\"v\":9007199254740993}", 9007199254740992}));

// A number is not turned into text here, unlike the integer lookup, which does read strings.
// Lookups on an array or a string root find nothing instead of failing.
TEST(JsonValueTest, GetStringFallsBackUnlessTheMemberIsAString) {
    const Parsed p = parse("{\"s\":\"text\",\"n\":1}");
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.value.get_string("s", "fb"), "text");
    EXPECT_EQ(p.value.get_string("n", "fb"), "fb");
    EXPECT_EQ(p.value.get_string("missing", "fb"), "fb");
    EXPECT_EQ(parse("[\"s\"]").value.get_string("s", "fb"), "fb");
    EXPECT_EQ(p.value.find("n")->number, 1.0);
    EXPECT_EQ(p.value.find("missing"), nullptr);
    EXPECT_EQ(parse("\"s\"").value.find("s"), nullptr);
}

// Code that builds values by hand relies on this: it sets the kind and one field, and the others
// start out empty.
TEST(JsonValueTest, NewValueIsNullWithClearedFields) {
    const JsonValue v;
    EXPECT_EQ(v.kind, JsonValue::kNull);
    EXPECT_FALSE(v.boolean);
    EXPECT_EQ(v.number, 0.0);
    EXPECT_TRUE(v.text.empty());
    EXPECT_TRUE(v.items.empty());
    EXPECT_TRUE(v.members.empty());
}

}  // namespace
