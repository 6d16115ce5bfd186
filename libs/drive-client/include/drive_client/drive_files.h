// The Drive API v3 requests of the backup, all on the application-data
// folder ("appDataFolder"): list, upload, download and delete, and the JSON
// types of the list.
//
// Each request carries "Authorization: Bearer <token>" and goes through the
// caller's DriveHttpClient; none retries, and none renews the token (an
// expired one shows as Rejected 401). They block; any thread but the GTK one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drive_client/drive_http_client.h"
#include "drive_client/google_drive_error.h"
#include "meterlo/result.h"
#include "meterlo/strict_json.h"

namespace meterlo::drive {

inline constexpr std::uint16_t kListPageSize = 1000;
inline constexpr std::uint16_t kMaxListPageSize = 1000;
inline constexpr std::uint64_t kMaxDownloadBytes = 16ULL * 1024 * 1024;
inline constexpr std::size_t kMaxFileIdBytes = 256;

// Operation labels, as the errors name them.
inline constexpr std::string_view kListOperation = "list Google Drive app data files";
inline constexpr std::string_view kPrepareUploadOperation = "prepare Google Drive app data upload";
inline constexpr std::string_view kUploadOperation = "upload Google Drive app data file";
inline constexpr std::string_view kDownloadOperation = "download Google Drive file";
inline constexpr std::string_view kDeleteOperation = "delete Google Drive file";

// One file of the application-data folder, as Drive lists it and the page
// receives it.
struct GoogleDriveFile {
  std::string id;
  std::string name;
  std::optional<std::string> size;  // decimal byte count as Drive gives it
  std::optional<std::string> created_time;
  std::optional<std::string> modified_time;

  bool operator==(const GoogleDriveFile&) const = default;
};

// {"id":…,"name":…,"size":…|null,"createdTime":…|null,"modifiedTime":…|null}
std::string serialize_drive_file(const GoogleDriveFile& file);
// A JSON array of the files, in order.
std::string serialize_drive_files(const std::vector<GoogleDriveFile>& files);

// One page of the list.
struct DriveFileListResponse {
  std::vector<GoogleDriveFile> files;  // absent: empty
  std::optional<std::string> next_page_token;
};

// Parses one page by the strict rule (a key given twice, trailing text and
// nesting past 128 are errors; unknown keys are skipped).
meterlo::Result<DriveFileListResponse, json::JsonError> parse_drive_file_list(std::string_view body);

// 1 to 256 bytes, each an ASCII letter or digit, "_" or "-"; not trimmed.
// Only such ids go into a request path, unencoded.
meterlo::Result<std::string, GoogleDriveError> validate_file_id(std::string_view id);

// Where the Drive API is: scheme, host and port, without a trailing slash.
struct DriveApi {
  DriveHttpClient& client;
  std::string base_url;
};

// Every file of the folder, page after page (newest creation first, as Drive
// orders them). A page size of 0 or over 1000 is InvalidPageSize without a
// request. An error on any page discards the pages already read.
meterlo::Result<std::vector<GoogleDriveFile>, GoogleDriveError> list_app_data_files(const DriveApi& api,
                                                                                    std::string_view access_token,
                                                                                    std::uint16_t page_size);

// Creates a new file `name` holding `bytes` in the folder: a multipart body
// of the metadata {"name":…,"parents":["appDataFolder"]} and the bytes.
meterlo::Result<void, GoogleDriveError> upload_app_data_file(const DriveApi& api, std::string_view access_token,
                                                             std::string_view name, std::string_view bytes);

// The file's bytes. A 2xx answer that states or sends more than `max_bytes`
// is FileTooLarge, refused as soon as that is known. `id` must have passed
// validate_file_id.
meterlo::Result<std::string, GoogleDriveError> download_file(const DriveApi& api, std::string_view access_token,
                                                             std::string_view id, std::uint64_t max_bytes);

// Deletes the file. `id` must have passed validate_file_id.
meterlo::Result<void, GoogleDriveError> delete_file(const DriveApi& api, std::string_view access_token,
                                                    std::string_view id);

}  // namespace meterlo::drive
