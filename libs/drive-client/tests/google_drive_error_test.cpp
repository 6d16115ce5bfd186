/*
 * Checks, from one table, that each GoogleDriveError factory gives the expected display text and
 * debug text. The display text is a readable sentence built from the factory's arguments, with the
 * operation first where there is one. The debug text names the variant and lists its fields in
 * braces, strings quoted and numbers bare, or gives the name alone when the variant has no fields.
 */
#include "drive_client/google_drive_error.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace meterlo::drive {
namespace {

TEST(GoogleDriveErrorTest, DisplayAndDebugTexts) {
  struct Case {
    GoogleDriveError error;
    std::string display;
    std::string debug;
  };
  // The Rejected row shows the debug text's escaping: the double quotes inside the body are
  // backslash-escaped there, while the display text keeps the body as it came. The Callback row
  // shows a wrapped RedirectReceiverError appearing by its own display text, as source in the
  // debug form.
  const std::vector<Case> cases = {
      {GoogleDriveError::invalid_configuration("Google Drive client ID cannot be empty"),
       "invalid Google Drive configuration: Google Drive client ID cannot be empty",
       "InvalidConfiguration { message: \"Google Drive client ID cannot be empty\" }"},
      {GoogleDriveError::invalid_page_size(0), "Google Drive list page size is invalid(pageSize: 0)",
       "InvalidPageSize { page_size: 0 }"},
      {GoogleDriveError::callback(kestrow::RedirectReceiverError::server_stopped()),
       "Google Drive callback failed: callback server stopped before a matching request was received",
       "Callback { source: \"callback server stopped before a matching request was received\" }"},
      {GoogleDriveError::authorization("access_denied"), "Google Drive authorization failed: access_denied",
       "Authorization { message: \"access_denied\" }"},
      {GoogleDriveError::invalid_state(), "Google Drive OAuth state does not match", "InvalidState"},
      {GoogleDriveError::missing_authorization_code(), "Google Drive authorization code is missing",
       "MissingAuthorizationCode"},
      {GoogleDriveError::missing_refresh_token(), "Google Drive token response is missing a refresh token",
       "MissingRefreshToken"},
      {GoogleDriveError::transport("delete Google Drive file", "Couldn't connect to server"),
       "delete Google Drive file request failed before response: Couldn't connect to server",
       "Transport { operation: \"delete Google Drive file\", source: \"Couldn't connect to server\" }"},
      {GoogleDriveError::response_read("download Google Drive file", "Failure when receiving data"),
       "download Google Drive file response read failed: Failure when receiving data",
       "ResponseRead { operation: \"download Google Drive file\", source: \"Failure when receiving data\" }"},
      {GoogleDriveError::rejected("list Google Drive app data files", 403, "{\"error\":\"x\"}"),
       "list Google Drive app data files rejected(status: 403, body: {\"error\":\"x\"})",
       "Rejected { operation: \"list Google Drive app data files\", status: 403, body: \"{\\\"error\\\":\\\"x\\\"}\" "
       "}"},
      {GoogleDriveError::invalid_response("list Google Drive app data files", "bad"),
       "list Google Drive app data files response is invalid: bad",
       "InvalidResponse { operation: \"list Google Drive app data files\", source: \"bad\" }"},
      {GoogleDriveError::invalid_file_id(), "Google Drive file ID is invalid", "InvalidFileId"},
      {GoogleDriveError::file_too_large(16777216), "Google Drive file exceeds the size limit(maxBytes: 16777216)",
       "FileTooLarge { max_bytes: 16777216 }"},
  };
  // EXPECT rather than ASSERT, so a row whose display text is wrong still has its debug text
  // checked, and the remaining rows still run.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

}  // namespace
}  // namespace meterlo::drive
