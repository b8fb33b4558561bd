/*
 * Pins the JSON writer, the strict and loose readers and the number and text forms to exact
 * output, because other code or stored data may depend on single characters. The strict reader
 * takes a whole document or throws JsonError; the loose one digs an object out of a chatty reply
 * and reports its failures with the same type. Both refuse nesting beyond MAX_JSON_DEPTH, and the
 * writer holds to a bound as well, so that deep values end in an error and not in a stack
 * overflow.
 */
#include "core/utils/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/utils/loose_json.h"
#include "core/utils/numeric.h"

namespace pictora {
namespace {

// Shared by the two layout tests, which expect its members in the order written here. It mixes
// escapes, empty containers, a repeated number and characters outside ASCII, so one document
// covers the writer's separate cases.
const Json kDoc =
    Json::parse(R"({"sku": "A1", "标题": "蓝牙 \"earbuds\"\n", "sizes": [1600, 1600], "empty": {}, "none": [],
                                  "ratio": 0.5, "ok": true, "nothing": null, "emoji": "😀"})");

TEST(DumpJson, PrettyLayoutIndentsEveryMemberAndKeepsNonAscii) {
  // Empty containers stay on one line as {} and [], while filled ones put each element on its own
  // line, two spaces deeper per level.
  EXPECT_EQ(dump_json(kDoc, JsonLayout::Pretty, "\n"),
            "{\n"
            "  \"sku\": \"A1\",\n"
            "  \"标题\": \"蓝牙 \\\"earbuds\\\"\\n\",\n"
            "  \"sizes\": [\n"
            "    1600,\n"
            "    1600\n"
            "  ],\n"
            "  \"empty\": {},\n"
            "  \"none\": [],\n"
            "  \"ratio\": 0.5,\n"
            "  \"ok\": true,\n"
            "  \"nothing\": null,\n"
            "  \"emoji\": \"😀\"\n"
            "}");
  // The caller's line ending separates the lines, but none follows the last bracket.
  EXPECT_EQ(dump_json(Json::array({1, 2}), JsonLayout::Pretty, "\r\n"), "[\r\n  1,\r\n  2\r\n]");
}

TEST(DumpJson, OneLineAndAsciiLayoutsDifferOnlyInEscapes) {
  EXPECT_EQ(
      dump_json(kDoc, JsonLayout::OneLine),
      "{\"sku\": \"A1\", \"标题\": \"蓝牙 \\\"earbuds\\\"\\n\", \"sizes\": [1600, 1600], \"empty\": {}, \"none\": [], "
      "\"ratio\": 0.5, \"ok\": true, \"nothing\": null, \"emoji\": \"😀\"}");
  // JSON escapes hold 16 bits, so the emoji U+1F600 needs a surrogate pair: less 0x10000 it is
  // 0xF600, whose upper ten bits give d83d and lower ten de00. The byte 0x7F is escaped as well,
  // though it is ASCII.
  EXPECT_EQ(dump_json(Json{{"k", "蓝😀\x7f\x01"}}, JsonLayout::AsciiCompact),
            "{\"k\": \"\\u84dd\\ud83d\\ude00\\u007f\\u0001\"}");
}

TEST(DumpJson, RefusesStringsThatAreNotUtf8) {
  // 0xC3 opens a two-byte character whose second byte is not there.
  EXPECT_THROW(dump_json(Json("bad\xc3"), JsonLayout::OneLine), std::invalid_argument);
}

TEST(FormatDouble, MatchesPythonRepr) {
  // The digits are the shortest that read back as the same double. Exponents start at 1e16 and
  // below 0.0001, with at least two exponent digits, so 1e15 is spelled out and 1e-5 becomes
  // "1e-05". A whole number keeps ".0", which marks it as a float when read again, and negative
  // zero keeps its sign.
  const std::pair<double, const char*> cases[] = {
      {1.0, "1.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {123.456, "123.456"},
      {1.5e300, "1.5e+300"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(format_double(value), expected) << expected;
  // Standard JSON has no form for NaN; it is written as the bare word, as Python's json module
  // does by default.
  EXPECT_EQ(dump_json(Json(std::numeric_limits<double>::quiet_NaN()), JsonLayout::OneLine), "NaN");
}

TEST(ParseJson, IsStrictAboutEncodingAndKeepsOrder) {
  const Json v = parse_json(R"({"z": 1, "a": 2, "m": [true]})");
  // "z" comes first although "a" sorts before it: members keep the order of the text.
  EXPECT_EQ(v.begin().key(), "z");
  EXPECT_EQ(parse_json("\"top string\""), Json("top string"));
  EXPECT_THROW(parse_json("\xEF\xBB\xBF{}"), JsonError);
  EXPECT_THROW(parse_json("{\"a\": \"\xff\"}"), JsonError);
  EXPECT_THROW(parse_json("{\"a\": }"), JsonError);
  EXPECT_THROW(parse_json(""), JsonError);
}

// An answer that is not JSON may echo what the request carried (a proxy's page quoting the
// key header): the failure says where reading stopped and never what was read there.
TEST(ParseJson, AFailureNamesTheByteWhereReadingStoppedNotTheTextThere) {
  const std::string secret = "AIzaSyEchoedKey0123456789";
  // Bytes are counted from 1. In the second text the opening part is 7 bytes, so the end lies at 7
  // plus the key's length and reading stops one further, at 8 plus that length. In the third, "[1,
  // 2] " takes 7 bytes and the stray text starts at byte 8.
  const std::pair<std::string, std::string> cases[] = {
      {"x-goog-api-key: " + secret, "answer: not valid JSON at byte 1"},
      // An unterminated string: reading stops just past the end.
      {"{\"a\": \"" + secret, "answer: not valid JSON at byte " + std::to_string(8 + secret.size())},
      {"[1, 2] " + secret, "answer: not valid JSON at byte 8"},
  };
  for (const auto& [text, expected] : cases) {
    try {
      parse_json(text, "answer");
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << text << " was read";
    } catch (const JsonError& e) {
      // The whole message is compared, so any piece of the input added to it would fail the test.
      EXPECT_EQ(std::string(e.what()), expected) << text;
    }
  }
}

TEST(ParseJson, RefusesNestingDeeperThanTheBoundWhereverItIs) {
  const auto nest = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
  };
  const auto objects = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "{\"a\": ";
    return s + "1" + std::string(static_cast<std::size_t>(depth), '}');
  };
  // The flag says whether the text must be read. Exactly MAX_JSON_DEPTH levels pass and one more
  // fails. The bound has to count only brackets that nest, which is why the last two cases hide
  // long runs of them inside strings.
  const std::pair<std::string, bool> cases[] = {
      {nest(MAX_JSON_DEPTH, '[', ']'), true},
      {nest(MAX_JSON_DEPTH + 1, '[', ']'), false},
      {nest(100'000, '[', ']'), false},  // an answer made to overflow the stack
      {objects(MAX_JSON_DEPTH), true},
      {objects(100'000), false},
      {"{\"status\": " + nest(100'000, '[', ']') + "}", false},
      {"[\"" + std::string(100'000, '[') + "\"]", true},   // brackets inside a string do not nest
      {"[\"\\\"" + std::string(1000, '{') + "\"]", true},  // nor after an escaped quote
  };
  for (const auto& [text, ok] : cases) {
    // Texts run to 200,000 characters, so the trace shows just the start.
    SCOPED_TRACE(text.substr(0, 30));
    if (ok) {
      const Json value = parse_json(text);
      // Whatever the reader accepts at the bound, the writer must be able to write back.
      EXPECT_NO_THROW(dump_json(value, JsonLayout::Pretty));
    } else {
      EXPECT_THROW(parse_json(text), JsonError);
      EXPECT_THROW(parse_json_loose(text), JsonError);
    }
  }
  // A value built in code deeper than any document may be is refused by the writer, not the stack.
  Json deep = Json::array();
  // The empty array is already one level, so MAX_JSON_DEPTH more wrappings make it one level too
  // deep.
  for (int i = 0; i < MAX_JSON_DEPTH; ++i) deep = Json::array({std::move(deep)});
  EXPECT_THROW(dump_json(deep, JsonLayout::OneLine), JsonError);
}

TEST(RoundHalfEven, RoundsHalvesToEven) {
  // A half goes to the even neighbour: 2.5 lies between 2 and 3 and gives 2, where std::round
  // would give 3. Other values go to the nearest, so 2.4999 gives 2 and 2.6 gives 3.
  const std::pair<double, double> cases[] = {{0.5, 0},   {1.5, 2},    {2.5, 2}, {-0.5, -0.0},
                                             {-1.5, -2}, {2.4999, 2}, {2.6, 3}};
  for (const auto& [in, out] : cases) EXPECT_EQ(round_half_even(in), out) << in;
}

TEST(TextForm, FollowsPythonStr) {
  // A string comes out without quotes, and false and null take Python's spellings, so this form is
  // not JSON.
  EXPECT_EQ(text_form(Json(12)), "12");
  EXPECT_EQ(text_form(Json(-3)), "-3");
  EXPECT_EQ(text_form(Json(2.0)), "2.0");
  EXPECT_EQ(text_form(Json(false)), "False");
  EXPECT_EQ(text_form(Json()), "None");
  EXPECT_EQ(text_form(Json("x")), "x");
}

TEST(ParseJsonLoose, ReadsRepliesWrappedInFencesAndProse) {
  struct LooseCase {
    const char* name;
    std::string reply;
    Json expected;
  };
  // Trailing commas before } or ] are dropped, even with a space between. That repair works on the
  // text without regard to strings, so in the last case "a,}" loses its comma and is read as "a}".
  const LooseCase cases[] = {
      {"fenced json with trailing comma", "```json\n{\"a\": 1,}\n```", Json{{"a", 1}}},
      {"capital JSON tag falls back to slicing", "```JSON\n{\"a\": [1, 2, ]}\n```", Json{{"a", {1, 2}}}},
      {"plain list", "[1, 2]", Json::array({1, 2})},
      {"prose around", "Here you go: {\"t\": \"蓝\"} hope it helps", Json{{"t", "蓝"}}},
      {"bare fence", "```\n{\"b\": 2}\n```", Json{{"b", 2}}},
      {"comma before brace inside string is removed too", "x {\"s\": \"a,}\"}", Json{{"s", "a}"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json_loose(c.reply), c.expected) << c.name;
}

TEST(ParseJsonLoose, FailsWithTheFixedMessages) {
  const auto message = [](std::optional<std::string_view> raw) {
    try {
      parse_json_loose(raw);
    } catch (const JsonError& e) {
      return std::string(e.what());
    }
    // Returned when nothing was thrown, so a reply that is read by mistake shows up as a mismatch.
    return std::string("no error");
  };
  // No reply at all and an empty reply are told apart: the second gets the general message, with
  // nothing quoted after it.
  EXPECT_EQ(message(std::nullopt), "空响应");
  EXPECT_EQ(message(""), "无法从响应中提取 JSON：");
  // The same trailing comma is mended inside an object but not here, since there are no braces to
  // cut the text by.
  EXPECT_EQ(message("[1, 2,]"), "无法从响应中提取 JSON：[1, 2,]");
  // The closing brace comes before the opening one, so there is no span between them to try.
  EXPECT_EQ(message("} nothing {"), "无法从响应中提取 JSON：} nothing {");
  const std::string long_reply = std::string(150, 'x') + std::string(100, 'y') + "蓝";
  // The quoted reply stops after 200 characters: 150 of x, then 50 of the 100 y.
  EXPECT_EQ(message(long_reply), "无法从响应中提取 JSON：" + std::string(150, 'x') + std::string(50, 'y'));
  // The cut-out object is handed to the reader, whose error comes back.
  EXPECT_NE(message("say {\"a\": nope}").find("reply"), std::string::npos);
  // Invalid UTF-8 is one more failure of this reader, of the same type.
  EXPECT_EQ(message("{\"a\": \"\xff\"}"), "reply: not valid UTF-8");
}

}  // namespace
}  // namespace pictora
