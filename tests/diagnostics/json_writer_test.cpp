/*
 * Compares the writer's output with exact text for error replies, queued-step replies and general
 * values. One test also passes a reply holding every byte value back through the reader, so the
 * escaping on one side and the decoding on the other must agree.
 */
#include "diagnostics/json/json_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "diagnostics/json/json_reader.h"

namespace {

using corvantel::json_error_reply;
using corvantel::JsonValue;

TEST(JsonWriterTest, ErrorReplyEscapesControlBytesWithLongForms) {
    EXPECT_EQ(json_error_reply(std::string_view("a\x01\"", 3)), "{\"ok\":false,\"error\":\"a\\u0001\\\"\"}");
    EXPECT_EQ(json_error_reply("tab\there\nnew\rret\\back/slash\b\f\x1f\x7f\xc3\xa9"),
              "{\"ok\":false,\"error\":\"tab\\there\\nnew\\rret\\\\back/slash\\u0008\\u000c"
              "\\u001f\x7f\xc3\xa9\"}");
    EXPECT_EQ(json_error_reply(std::string_view("\0", 1)), "{\"ok\":false,\"error\":\"\\u0000\"}");
    EXPECT_EQ(json_error_reply(""), "{\"ok\":false,\"error\":\"\"}");
}

TEST(JsonWriterTest, QueuedStepsReplyReplacesTheOutput) {
    std::string out = "old contents";
    corvantel::json_queued_steps_reply(out, 0);
    EXPECT_EQ(out, "{\"ok\":true,\"queued_steps\":0}");
    // The largest 64-bit unsigned value, 2^64 - 1, would print as -1 if it passed through a signed
    // type.
    corvantel::json_queued_steps_reply(out, 18446744073709551615ull);
    EXPECT_EQ(out, "{\"ok\":true,\"queued_steps\":18446744073709551615}");
}

TEST(JsonWriterTest, ErrorReplyOfEveryByteReadsBackThroughTheReader) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    const std::string reply = json_error_reply(all);
    corvantel::JsonReader reader(reply);
    JsonValue value;
    ASSERT_TRUE(reader.parse_value(value, 0)) << reader.error;
    EXPECT_EQ(reader.pos, reply.size());
    EXPECT_EQ(value.get_string("error", "missing"), all);
    EXPECT_FALSE(value.find("ok")->boolean);
}

TEST(JsonWriterTest, WritesValuesCompactlyInKeyOrder) {
    JsonValue root;
    root.kind = JsonValue::kObject;
    JsonValue number;
    number.kind = JsonValue::kNumber;
    number.number = 0.1;
    root.members["z"] = number;
    number.number = -1e300;
    root.members["a"] = number;
    // JSON has no way to write an infinity, so it comes out as null.
    number.number = std::numeric_limits<double>::infinity();
    root.members["inf"] = number;
    JsonValue list;
    list.kind = JsonValue::kArray;
    // The new elements start as null values, which is why the first one is written as null without
    // being set.
    list.items.resize(2);
    list.items[1].kind = JsonValue::kBool;
    list.items[1].boolean = true;
    root.members["l"] = list;
    JsonValue text;
    text.kind = JsonValue::kString;
    text.text = "q\"\x02";
    root.members["s"] = text;
    EXPECT_EQ(corvantel::json_write(root),
              "{\"a\":-1e+300,\"inf\":null,\"l\":[null,true],\"s\":\"q\\\"\\u0002\",\"z\":0.1}");
}

}  // namespace
