/*
 * Tests how file dialog requests are read from strict JSON arguments, written back, and answered.
 * A request read from parsed arguments is serialised again with its defaults filled in. Chosen
 * paths are turned into the page's answer: null, a single string, or a list, depending on the
 * request's multiple flag. A test answer is taken from the first line of a file.
 */
#include "windows_process/file_dialog_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace meterlo::shell {
namespace {

// Failures are recorded with EXPECT rather than ASSERT so the calling test goes on; a refused
// request yields a default FileDialogRequest.
FileDialogRequest read(std::string_view args) {
  auto parsed = json::parse_strict(args);
  EXPECT_TRUE(parsed) << args;
  auto request = read_file_dialog_request(*parsed);
  EXPECT_TRUE(request) << args << ": " << (request ? "" : request.error());
  return request ? *request : FileDialogRequest{};
}

TEST(FileDialogRequestTest, ReadsTheArgumentsAndWritesThemBack) {
  const struct {
    const char* args;
    const char* written;
  } cases[] = {
      {"{}", R"({"directory":false,"multiple":false,"title":null,"filters":[]})"},
      {R"({"directory":true,"multiple":null,"title":"Choose a folder","label":"main"})",
       R"({"directory":true,"multiple":false,"title":"Choose a folder","filters":[]})"},
      {R"({"multiple":true,"filters":[{"name":"Meterlo backup","extensions":["age"]},{"name":"Both","extensions":["a","b"]}]})",
       R"({"directory":false,"multiple":true,"title":null,"filters":[{"name":"Meterlo backup","extensions":["age"]},{"name":"Both","extensions":["a","b"]}]})"},
  };
  // Absent or null members take their defaults (multiple null becomes false, title stays null),
  // unknown members such as label are dropped, and filters keep their order.
  for (const auto& c : cases) EXPECT_EQ(file_dialog_request_json(read(c.args)), c.written) << c.args;
}

TEST(FileDialogRequestTest, RefusesArgumentsOfTheWrongType) {
  for (const char* args : {R"({"directory":"yes"})", R"({"multiple":1})", R"({"title":5})", R"({"filters":{}})",
                           R"({"filters":[{"name":"x"}]})", R"({"filters":[{"extensions":["age"]}]})",
                           R"({"filters":[{"name":"x","extensions":[""]}]})",
                           R"({"filters":[{"name":"x","extensions":[7]}]})", R"({"filters":["age"]})"}) {
    auto parsed = json::parse_strict(args);
    ASSERT_TRUE(parsed) << args;
    auto request = read_file_dialog_request(*parsed);
    ASSERT_FALSE(request) << args;
    // rfind from position 0 matches only when the error begins with the prefix.
    EXPECT_EQ(request.error().rfind("invalid dialog arguments: ", 0), 0U) << request.error();
  }
}

TEST(FileDialogRequestTest, AnswersNullAPathOrAList) {
  FileDialogRequest single;
  FileDialogRequest several;
  several.multiple = true;
  // The path mixes non-ASCII UTF-8 bytes with double quotes, so the expected answer shows the
  // bytes kept as they are and only the quotes escaped.
  const std::string quoted = "/home/u/B\xC3\xA4" "ckups/\"x\"";
  // No chosen path answers null whether or not multiple is set; with multiple set, even one path
  // comes back as a list.
  EXPECT_EQ(*file_dialog_answer(single, {}), "null");
  EXPECT_EQ(*file_dialog_answer(several, {}), "null");
  EXPECT_EQ(*file_dialog_answer(single, {quoted}), "\"/home/u/B\xC3\xA4" "ckups/\\\"x\\\"\"");
  EXPECT_EQ(*file_dialog_answer(several, {"/a"}), "[\"/a\"]");
  EXPECT_EQ(*file_dialog_answer(several, {"/a", "/b c"}), "[\"/a\",\"/b c\"]");
}

TEST(FileDialogRequestTest, APathThatIsNotUtf8IsAnError) {
  FileDialogRequest several;
  several.multiple = true;
  for (const auto& request : {FileDialogRequest{}, several}) {
    // One path that is not UTF-8 fails the whole answer, for single and multiple requests alike.
    auto answer = file_dialog_answer(request, {"/ok", std::string("/home/u/caf\xE9.age")});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "the chosen path is not valid UTF-8");
  }
}

TEST(FileDialogRequestTest, TheTestAnswerIsTheFilesFirstLine) {
  meterlo::testing::TempDir dir;
  const auto file = dir / "answers";
  const struct {
    const char* text;
    std::vector<std::string> paths;
  } cases[] = {
      {"/tmp/backups\n/ignored\n", {"/tmp/backups"}},
      {"/tmp/with space/x.age", {"/tmp/with space/x.age"}},
      {"/crlf\r\n", {"/crlf"}},
      {"\n/after-a-blank-first-line\n", {}},
      {"", {}},
  };
  // The file is rewritten for each case. Only its first line counts, and a trailing carriage
  // return is dropped. An empty first line or an empty file gives no paths, not an error.
  for (const auto& c : cases) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
    auto paths = read_test_dialog_answer(file);
    ASSERT_TRUE(paths) << c.text;
    EXPECT_EQ(*paths, c.paths) << c.text;
  }
  // A missing file is an error, unlike an empty one.
  EXPECT_FALSE(read_test_dialog_answer(dir / "missing"));
}

}  // namespace
}  // namespace meterlo::shell
