// The Drive file requests against a fake Drive API on 127.0.0.1.
#include "drive_client/drive_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_server.h"

namespace meterlo::drive {
namespace {

// The exact list request, with its fields list percent-encoded and the space in orderBy sent as
// '+'. pageSize=1000 matches the kListPageSize passed in the paging test.
constexpr const char* kListTarget =
    "/drive/v3/files?spaces=appDataFolder&orderBy=createdTime+desc"
    "&fields=nextPageToken%2Cfiles%28id%2Cname%2Csize%2CcreatedTime%2CmodifiedTime%29&pageSize=1000";

// Ids of 1 to 256 characters made of letters, digits, '_' and '-' pass. A space, '/', '.', '%', a
// non-ASCII letter, leading or trailing whitespace, a NUL byte and the empty string all fail, as
// does a 257th character.
TEST(DriveFileIdTest, OnlyShortAsciiIdsPass) {
  const std::string longest(256, 'a');
  struct Case {
    std::string id;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"1AbC_-z9", true},   {longest, true}, {longest + "a", false}, {"", false},
      {"a b", false},       {"a/b", false},  {"a.b", false},         {"a%2F", false},
      {"caf\u00e9", false}, {" abc", false}, {"abc\n", false},       {std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    auto checked = validate_file_id(c.id);
    EXPECT_EQ(static_cast<bool>(checked), c.ok) << c.id;
    if (checked) {
      EXPECT_EQ(*checked, c.id);
    } else {
      EXPECT_EQ(checked.error().to_string(), "Google Drive file ID is invalid");
    }
  }
}

// Fields the page does not model, such as kind and mimeType, are dropped when written back. A
// missing or null size, createdTime or modifiedTime is written as null, and size stays a string.
TEST(DriveFileListTest, PageParsingAndFileJson) {
  auto page = parse_drive_file_list(
      R"({"kind":"drive#fileList","files":[{"id":"f1","name":"a.age","size":"12","createdTime":"2025-01-01T00:00:00.000Z",)"
      R"("modifiedTime":"2025-01-02T00:00:00Z","mimeType":"x"},{"id":"f2","name":"b.age","size":null}]})");
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(page->next_page_token, std::nullopt);
  ASSERT_EQ(page->files.size(), 2u);
  EXPECT_EQ(serialize_drive_files(page->files),
            R"([{"id":"f1","name":"a.age","size":"12","createdTime":"2025-01-01T00:00:00.000Z",)"
            R"("modifiedTime":"2025-01-02T00:00:00Z"},{"id":"f2","name":"b.age","size":null,"createdTime":null,)"
            R"("modifiedTime":null}])");
  EXPECT_EQ(serialize_drive_files({}), "[]");

  struct Bad {
    std::string body;
    std::string error;
  };
  // The parser is strict: duplicate keys at any level, text after the document, an object where an
  // array belongs, and nesting 200 levels deep are all refused. Only a substring of each message
  // is compared.
  const std::vector<Bad> bad = {
      {R"({"files":[{"id":"f1"}]})", "missing field `name` at `files[0]`"},
      {R"({"files":[],"files":[]})", "duplicate field `files`"},
      {R"({"files":[{"id":"f1","name":"n","name":"m"}]})", "duplicate field `name`"},
      {R"({"files":[]} x)", "trailing characters"},
      {R"({"files":{}})", "invalid type"},
      {std::string(200, '[') + std::string(200, ']'), "recursion limit exceeded"},
  };
  for (const Bad& b : bad) {
    auto parsed = parse_drive_file_list(b.body);
    ASSERT_FALSE(parsed) << b.body;
    EXPECT_NE(parsed.error().to_string().find(b.error), std::string::npos) << parsed.error().to_string();
  }
}

class DriveFilesTest : public ::testing::Test {
 protected:
  // Each call builds a DriveApi over this fixture's client and fake server.
  DriveApi api() { return DriveApi{client_, server_.base_url()}; }

  meterlo::testing::FakeServer server_;
  DriveHttpClient client_;
};

TEST_F(DriveFilesTest, ListFollowsPagesInOrder) {
  // The first page is the request without a pageToken. The second is served only for the exact
  // decoded token, and any other token gets 400, so a badly encoded token fails the test.
  server_.on("GET", "/drive/v3/files", [](const httplib::Request& request, httplib::Response& response) {
    if (!request.has_param("pageToken")) {
      response.set_content(
          R"({"nextPageToken":"page 2/+","files":[{"id":"b","name":"newest"},{"id":"a","name":"older"}]})",
          "application/json");
    } else if (request.get_param_value("pageToken") == "page 2/+") {
      response.set_content(R"({"files":[{"id":"c","name":"oldest","size":"7"}]})", "application/json");
    } else {
      response.status = 400;
    }
  });
  auto files = list_app_data_files(api(), "token-1", kListPageSize);
  ASSERT_TRUE(files) << files.error().to_string();
  std::vector<std::string> ids;
  for (const auto& file : *files) ids.push_back(file.id);
  // Files keep the server's order within a page, and pages follow in the order they were fetched.
  EXPECT_EQ(ids, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ((*files)[2].size, "7");

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kListTarget);
  // The continuation token "page 2/+" goes out as page+2%2F%2B after the unchanged base query.
  EXPECT_EQ(requests[1].target, std::string(kListTarget) + "&pageToken=page+2%2F%2B");
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
}

TEST_F(DriveFilesTest, ListEdgeCases) {
  // An empty object has neither files nor nextPageToken, so the result is an empty list after a
  // single request.
  server_.reply("GET", "/drive/v3/files", 200, "{}");
  auto empty = list_app_data_files(api(), "t", 1000);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(server_.requests().size(), 1u);

  // One bad entry fails the whole listing as InvalidResponse, with the decoder's location files[1]
  // in the message.
  server_.reply("GET", "/drive/v3/files", 200, R"({"files":[{"id":"a","name":"x"},{"id":"b"}]})");
  auto nameless = list_app_data_files(api(), "t", 1000);
  ASSERT_FALSE(nameless);
  EXPECT_EQ(nameless.error().kind(), GoogleDriveError::Kind::InvalidResponse);
  EXPECT_EQ(nameless.error().to_string(),
            "list Google Drive app data files response is invalid: error decoding "
            "response body: missing field `name` at `files[1]`");

  server_.reply("GET", "/drive/v3/files", 403, R"({"error":{"code":403}})");
  auto rejected = list_app_data_files(api(), "t", 1000);
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().to_string(),
            R"(list Google Drive app data files rejected(status: 403, body: {"error":{"code":403}}))");

  // Requests are cleared first so the check below shows that page sizes 0 and 1001 are refused
  // before anything is sent.
  server_.clear_requests();
  for (std::uint16_t size : {std::uint16_t{0}, std::uint16_t{1001}}) {
    auto invalid = list_app_data_files(api(), "t", size);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().to_string(),
              "Google Drive list page size is invalid(pageSize: " + std::to_string(size) + ")");
  }
  EXPECT_TRUE(server_.requests().empty());

  // Nothing is expected to listen on port 1, so the error is Transport rather than Rejected.
  auto unreachable = list_app_data_files(DriveApi{client_, "http://127.0.0.1:1"}, "t", 1000);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().kind(), GoogleDriveError::Kind::Transport);
}

TEST_F(DriveFilesTest, UploadSendsMetadataAndFileAsMultipart) {
  std::vector<httplib::MultipartFormData> parts;
  std::string query;
  // The handler collects the multipart parts by reference for the checks after the request.
  server_.on("POST", "/upload/drive/v3/files", [&](const httplib::Request& request, httplib::Response& response) {
    for (const auto& [name, part] : request.files) parts.push_back(part);
    query = request.get_param_value("uploadType");
    response.set_content(R"({"id":"new"})", "application/json");
  });
  // A NUL, a 0xff byte and 2 MiB of filler check that the file bytes arrive unchanged, in a body
  // sent with Content-Length and no chunking or Expect header.
  const std::string bytes = std::string("age\0\x01\xff", 6) + std::string(2 * 1024 * 1024, 'x');
  auto uploaded = upload_app_data_file(api(), "token-2", "Meterlo-backup-2025-03-07-09-05-02.age", bytes);
  ASSERT_TRUE(uploaded) << uploaded.error().to_string();

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/upload/drive/v3/files?uploadType=multipart");
  EXPECT_EQ(query, "multipart");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-2");
  EXPECT_EQ(requests[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
  EXPECT_FALSE(requests[0].header("Content-Length").empty());
  EXPECT_EQ(requests[0].header_count("Transfer-Encoding"), 0u);
  EXPECT_EQ(requests[0].header_count("Expect"), 0u);

  ASSERT_EQ(parts.size(), 2u);
  // Sorting names in descending order puts "metadata" before "file", whatever order the parts
  // arrived in.
  std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.name > b.name; });
  EXPECT_EQ(parts[0].name, "metadata");
  EXPECT_EQ(parts[0].content, R"({"name":"Meterlo-backup-2025-03-07-09-05-02.age","parents":["appDataFolder"]})");
  EXPECT_EQ(parts[0].content_type, "application/json; charset=UTF-8");
  EXPECT_EQ(parts[0].filename, "");
  EXPECT_EQ(parts[1].name, "file");
  EXPECT_EQ(parts[1].content, bytes);
  EXPECT_EQ(parts[1].content_type, "application/octet-stream");
  EXPECT_EQ(parts[1].filename, "");

  server_.reply("POST", "/upload/drive/v3/files", 401, "expired");
  auto rejected = upload_app_data_file(api(), "t", "n", "b");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().to_string(), "upload Google Drive app data file rejected(status: 401, body: expired)");
}

TEST_F(DriveFilesTest, DownloadHonoursTheSizeLimit) {
  // A body of exactly kMaxDownloadBytes passes, and one extra byte must fail.
  const std::string exact(kMaxDownloadBytes, 'e');
  server_.reply("GET", "/drive/v3/files/exact", 200, exact, "application/octet-stream");
  server_.reply("GET", "/drive/v3/files/over", 200, exact + "!", "application/octet-stream");
  // The provider writes 10 bytes at offsets 0, 10, 20, 30 and 40 and then stops, 50 bytes in all.
  // A limit of 25 fails mid-read, and a limit of 50 passes with all of them.
  server_.on("GET", "/drive/v3/files/unstated", [](const httplib::Request&, httplib::Response& response) {
    // Chunked: no Content-Length, so only the body read can tell.
    response.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset > 40) {
        sink.done();
        return true;
      }
      sink.write("0123456789", 10);
      return true;
    });
  });
  // A rejected download keeps the server's body in the error text.
  server_.reply("GET", "/drive/v3/files/gone", 404, "File not found: gone");

  auto got = download_file(api(), "token-3", "exact", kMaxDownloadBytes);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->size(), kMaxDownloadBytes);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/drive/v3/files/exact?alt=media");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-3");

  struct Case {
    std::string id;
    std::uint64_t limit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"over", kMaxDownloadBytes, "Google Drive file exceeds the size limit(maxBytes: 16777216)"},
      {"unstated", 25, "Google Drive file exceeds the size limit(maxBytes: 25)"},
      {"gone", 25, "download Google Drive file rejected(status: 404, body: File not found: gone)"},
  };
  for (const Case& c : cases) {
    auto refused = download_file(api(), "t", c.id, c.limit);
    ASSERT_FALSE(refused) << c.id;
    EXPECT_EQ(refused.error().to_string(), c.error);
  }
  // A limit equal to the 50 streamed bytes is inclusive, so the download succeeds.
  auto small = download_file(api(), "t", "unstated", 50);
  ASSERT_TRUE(small) << small.error().to_string();
  EXPECT_EQ(small->size(), 50u);
}

TEST_F(DriveFilesTest, DeleteSendsDeleteWithTheBearer) {
  // A 204 with an empty body counts as success for delete.
  server_.reply("DELETE", "/drive/v3/files/file_1", 204, "");
  ASSERT_TRUE(delete_file(api(), "token-4", "file_1"));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/drive/v3/files/file_1");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-4");

  server_.reply("DELETE", "/drive/v3/files/unknown", 404, "not found");
  auto missing = delete_file(api(), "t", "unknown");
  ASSERT_FALSE(missing);
  // A rejected delete keeps the server's status, so a caller can tell a 404 apart from other
  // failures.
  EXPECT_EQ(missing.error().kind(), GoogleDriveError::Kind::Rejected);
  EXPECT_EQ(missing.error().status(), 404);
}

}  // namespace
}  // namespace meterlo::drive
