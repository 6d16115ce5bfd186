/*
 * Sends the Drive v3 requests on the application-data folder, each with a bearer header through
 * the caller's DriveHttpClient. list_app_data_files follows nextPageToken and parses every page
 * strictly into GoogleDriveFile values. upload sends a two-part multipart body, and download caps
 * the body size. All of them map HTTP failures to GoogleDriveError, either through send_and_read
 * here or through detail::expect_success.
 */
#include "drive_client/drive_files.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <utility>

#include "drive_client/drive_auth.h"
#include "meterlo/json_writer.h"
#include "meterlo/utf8.h"
#include "request_outcome.h"

namespace meterlo::drive {
namespace {

constexpr std::string_view kFilesPath = "/drive/v3/files";
constexpr std::string_view kUploadPath = "/upload/drive/v3/files";
// Asks Drive for only these fields. Any other key in the answer would be skipped by the parser
// anyway.
constexpr std::string_view kListFields = "nextPageToken,files(id,name,size,createdTime,modifiedTime)";

bool is_file_id_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}

HttpRequest bearer_request(std::string method, std::string url, std::string_view token) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  // The token goes in unchanged and only into this header.
  request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
  return request;
}

GoogleDriveFile read_file(const json::Node& node) {
  GoogleDriveFile file;
  // A non-object element gives an empty file, and expect_object records the error, so the strict
  // read of the page fails.
  if (!node.expect_object()) return file;
  file.id = node.required("id").as_string();
  file.name = node.required("name").as_string();
  file.size = node.member("size").as_optional_string();
  file.created_time = node.member("createdTime").as_optional_string();
  file.modified_time = node.member("modifiedTime").as_optional_string();
  return file;
}

DriveFileListResponse read_page(const json::Node& root) {
  DriveFileListResponse page;
  if (!root.expect_object()) return page;
  const json::Node files = root.member("files");
  if (!files.absent()) {
    // Elements keep Drive's order. An absent "files" key leaves the page empty.
    files.for_each_element([&](const json::Node& element) { page.files.push_back(read_file(element)); });
  }
  page.next_page_token = root.member("nextPageToken").as_optional_string();
  return page;
}

// Sends a request whose 2xx body is read: an answer, or Transport, Rejected
// (the body as text, empty when it broke off) and `read_failure` for a 2xx
// body that broke off.
template <class ReadFailure>
meterlo::Result<HttpResponse, GoogleDriveError> send_and_read(DriveHttpClient& client, const HttpRequest& request,
                                                              std::string_view operation, ReadFailure read_failure) {
  auto outcome = client.send(request);
  if (outcome) return check_response(std::move(outcome).value(), operation);
  HttpFailure failure = std::move(outcome).error();
  // Only ReadingBody and BodyTooLarge carry a status, which is 0 for the other kinds.
  const bool success = failure.status >= 200 && failure.status <= 299;
  switch (failure.kind) {
    case HttpFailure::Kind::PrepareBody:
    case HttpFailure::Kind::BeforeResponse:
      return meterlo::fail(GoogleDriveError::transport(operation, failure.message));
    case HttpFailure::Kind::ReadingBody:
    case HttpFailure::Kind::BodyTooLarge:
      // A non-2xx answer whose body broke off is Rejected with an empty body, because its text
      // could not be read.
      if (!success) return meterlo::fail(GoogleDriveError::rejected(operation, failure.status, ""));
      // A 2xx body that broke off or ran too long is mapped by the caller, since list and download
      // report it differently.
      return meterlo::fail(read_failure(failure));
  }
  std::abort();
}

}  // namespace

std::string serialize_drive_file(const GoogleDriveFile& file) {
  std::string out;
  {
    json::ObjectWriter object(out);
    object.text("id", file.id);
    object.text("name", file.name);
    object.optional_text("size", file.size);
    object.optional_text("createdTime", file.created_time);
    object.optional_text("modifiedTime", file.modified_time);
  }
  return out;
}

std::string serialize_drive_files(const std::vector<GoogleDriveFile>& files) {
  std::string out;
  json::write_array(out, files, [](std::string& o, const GoogleDriveFile& file) { o += serialize_drive_file(file); });
  return out;
}

meterlo::Result<DriveFileListResponse, json::JsonError> parse_drive_file_list(std::string_view body) {
  return json::read_strict<DriveFileListResponse>(body, read_page);
}

meterlo::Result<std::string, GoogleDriveError> validate_file_id(std::string_view id) {
  // "abc-_1" passes, while "a/b", "a b", "" and 257 bytes fail. Only such ids are placed unencoded
  // in a request path.
  if (id.empty() || id.size() > kMaxFileIdBytes || !std::all_of(id.begin(), id.end(), is_file_id_char)) {
    return meterlo::fail(GoogleDriveError::invalid_file_id());
  }
  return std::string(id);
}

meterlo::Result<std::vector<GoogleDriveFile>, GoogleDriveError> list_app_data_files(const DriveApi& api,
                                                                                    std::string_view access_token,
                                                                                    std::uint16_t page_size) {
  if (page_size == 0 || page_size > kMaxListPageSize)
    return meterlo::fail(GoogleDriveError::invalid_page_size(page_size));
  std::vector<GoogleDriveFile> result;
  std::optional<std::string> page_token;
  // A new request is built per page, adding the previous pageToken. For example, 2500 files with
  // page size 1000 take three requests, and the last page carries no token.
  while (true) {
    std::vector<std::pair<std::string, std::string>> query = {{"spaces", "appDataFolder"},
                                                              {"orderBy", "createdTime desc"},
                                                              {"fields", std::string(kListFields)},
                                                              {"pageSize", std::to_string(page_size)}};
    if (page_token) query.emplace_back("pageToken", *page_token);
    const HttpRequest request =
        bearer_request("GET", api.base_url + std::string(kFilesPath) + query_string(query), access_token);
    auto answer = send_and_read(api.client, request, kListOperation, [](const HttpFailure& failure) {
      return GoogleDriveError::invalid_response(kListOperation, failure.message);
    });
    // Any page's failure returns at once, and the files gathered so far are dropped with result.
    if (!answer) return meterlo::fail(std::move(answer).error());
    auto page = parse_drive_file_list(answer->body);
    if (!page) {
      return meterlo::fail(GoogleDriveError::invalid_response(
          kListOperation, "error decoding response body: " + page.error().to_string()));
    }
    std::move(page->files.begin(), page->files.end(), std::back_inserter(result));
    // The loop ends only when a page has no nextPageToken. A page with zero files and a token
    // still leads to another request.
    if (!page->next_page_token) return result;
    page_token = std::move(page->next_page_token);
  }
}

meterlo::Result<void, GoogleDriveError> upload_app_data_file(const DriveApi& api, std::string_view access_token,
                                                             std::string_view name, std::string_view bytes) {
  std::string metadata;
  {
    json::ObjectWriter object(metadata);
    object.text("name", name);
    // The parents value is written as raw JSON text, so it stays a one-element array.
    object.key("parents") += "[\"appDataFolder\"]";
  }
  HttpRequest request = bearer_request(
      "POST", api.base_url + std::string(kUploadPath) + query_string({{"uploadType", "multipart"}}), access_token);
  request.multipart = {{"metadata", "application/json; charset=UTF-8", metadata},
                       {"file", "application/octet-stream", bytes}};
  auto outcome = api.client.send(request);
  // Only a failure to build the multipart body gets the prepare label. Every other outcome is
  // labelled as the upload itself.
  if (!outcome && outcome.error().kind == HttpFailure::Kind::PrepareBody) {
    return meterlo::fail(GoogleDriveError::transport(kPrepareUploadOperation, outcome.error().message));
  }
  return detail::expect_success(outcome, kUploadOperation);
}

meterlo::Result<std::string, GoogleDriveError> download_file(const DriveApi& api, std::string_view access_token,
                                                             std::string_view id, std::uint64_t max_bytes) {
  HttpRequest request = bearer_request(
      "GET", api.base_url + std::string(kFilesPath) + "/" + std::string(id) + query_string({{"alt", "media"}}),
      access_token);
  // The client stops reading a 2xx body as soon as it states or passes max_bytes, so an oversized
  // file is never held in memory whole.
  request.max_success_body_bytes = max_bytes;
  auto answer = send_and_read(api.client, request, kDownloadOperation, [max_bytes](const HttpFailure& failure) {
    // An oversized body becomes FileTooLarge, and a 2xx body that broke off becomes ResponseRead
    // with the client's message.
    if (failure.kind == HttpFailure::Kind::BodyTooLarge) return GoogleDriveError::file_too_large(max_bytes);
    return GoogleDriveError::response_read(kDownloadOperation, failure.message);
  });
  if (!answer) return meterlo::fail(std::move(answer).error());
  // The client has already refused a longer body; this keeps the rule here too.
  if (answer->body.size() > max_bytes) return meterlo::fail(GoogleDriveError::file_too_large(max_bytes));
  return std::move(answer->body);
}

meterlo::Result<void, GoogleDriveError> delete_file(const DriveApi& api, std::string_view access_token,
                                                    std::string_view id) {
  const HttpRequest request =
      bearer_request("DELETE", api.base_url + std::string(kFilesPath) + "/" + std::string(id), access_token);
  // Only the status matters: any 2xx, even with a broken body, counts as deleted.
  return detail::expect_success(api.client.send(request), kDeleteOperation);
}

}  // namespace meterlo::drive
