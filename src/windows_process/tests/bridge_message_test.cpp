// Reading the bridge script's messages: the strict rule, the three members,
// and lone surrogates as JSON.stringify writes them.
#include "windows_process/bridge_message.h"

#include <gtest/gtest.h>

namespace meterlo::shell {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::string call_with_text(std::string_view escaped) {
  return R"({"cmd":"frontend_log","args":{"message":")" + std::string(escaped) + R"("},"window":"main"})";
}

TEST(BridgeMessageTest, LoneSurrogatesReadAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string escaped;  // the text as JSON.stringify writes it
    std::string read;     // what the command gets, UTF-8
  };
  const Case cases[] = {
      {"an emoji cut after its high half", "cut \\ud83d", "cut " + std::string(kReplacement)},
      {"a low half alone", "\\uDE00 x", std::string(kReplacement) + " x"},
      {"a whole emoji", "\\ud83d\\ude00", "\xF0\x9F\x98\x80"},
      {"two high halves, then a low one", "\\ud83d\\ud83d\\ude00", std::string(kReplacement) + "\xF0\x9F\x98\x80"},
      {"a pair the wrong way round", "\\ude00\\ud83d", std::string(kReplacement) + std::string(kReplacement)},
      {"a high half before a plain escape", "\\ud83d\\u0041", std::string(kReplacement) + "A"},
      {"an escaped backslash, then text", "\\\\ud83d", "\\ud83d"},
      {"an escaped backslash, then a lone half", "\\\\\\ud83d", "\\" + std::string(kReplacement)},
      {"an escaped quote", "\\\"\\ud83d\\\"", "\"" + std::string(kReplacement) + "\""},
      {"raw UTF-8 emoji", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"no surrogate", "plain \\u00e9", "plain \xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto message = read_bridge_message(call_with_text(c.escaped));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->command, "frontend_log");
    EXPECT_EQ(message->window, "main");
    EXPECT_EQ(message->args.at("message").get<std::string>(), c.read);
  }
  // A lone half in a member name or in the command's name is read the same way.
  const auto named = read_bridge_message(R"({"cmd":"x\udc00","args":{"\ud800":1},"window":"main"})");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->command, "x" + std::string(kReplacement));
  EXPECT_TRUE(named->args.contains(std::string(kReplacement)));
}

TEST(BridgeMessageTest, UnreadableMessagesAreRefused) {
  const char* refused[] = {
      R"({"cmd":"a","args":{},"window":"main","window":"widget"})",  // a member twice
      R"({"cmd":)",
      R"({"cmd":5,"args":{},"window":"main"})",
      R"({"cmd":"a","args":[],"window":"main"})",
      R"({"cmd":"a","args":{}})",
      R"({"cmd":"a","args":{},"window":null})",
      R"(["cmd"])",
      R"({"cmd":"a","args":{"m":"\ud83d\u"},"window":"main"})",  // a broken escape stays broken
      R"({"cmd":"a","args":{"m":"\ud83)",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(read_bridge_message(text)) << text;
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(read_bridge_message(R"({"cmd":"a","args":{"a":)" + deep + R"(},"window":"main"})"));
  EXPECT_TRUE(read_bridge_message(R"({"cmd":"plugin:app|version","args":{},"window":"main"})"));
}

TEST(BridgeMessageTest, OnlyEscapesInsideStringsChange) {
  // Outside strings a backslash is a syntax error already; the text is left to the parser.
  EXPECT_EQ(replace_lone_surrogate_escapes(R"({"a":"\ud83d"} \ud83d)"), R"({"a":"\ufffd"} \ud83d)");
  EXPECT_EQ(replace_lone_surrogate_escapes(R"(["\ud83d\ude00","\\ud83d"])"), R"(["\ud83d\ude00","\\ud83d"])");
  EXPECT_EQ(replace_lone_surrogate_escapes(R"("\DBFF\uDBFF\uDFFF\uDFFF")"), R"("\DBFF\uDBFF\uDFFF\ufffd")");
}

}  // namespace
}  // namespace meterlo::shell
