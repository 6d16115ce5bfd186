/*
 * Tests the stored Drive credential. It is written as compact JSON and read back through the
 * strict reader. Its expiry check counts the margin inclusively and saturates instead of
 * overflowing. A token response, with an optional previous credential, becomes a new credential.
 * Every time-dependent case uses the fixed clock kNow, so expected expiry values are exact sums
 * such as kNow + 1200.
 */
#include "drive_client/drive_credential.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace meterlo::drive {
namespace {

constexpr std::int64_t kNow = 1'750'000'000;

TEST(DriveCredentialTest, WrittenCompactInKeyOrderAndReadBack) {
  // The embedded quote checks that the writer escapes strings, and the round trip checks that the
  // reader undoes the escape.
  const GoogleDriveCredential credential{"acc\"ess", "refresh", 1'750'003'600};
  const std::string text = serialize_credential(credential);
  EXPECT_EQ(text, R"({"access_token":"acc\"ess","refresh_token":"refresh","expires_at":1750003600})");
  auto parsed = json::parse_strict(text);
  ASSERT_TRUE(parsed);
  auto read = read_credential(*parsed);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, credential);
}

TEST(DriveCredentialTest, ReadingRules) {
  struct Case {
    std::string text;
    bool ok;
    std::string error;
  };
  // Unknown fields are ignored and a negative expires_at is accepted. A quoted number is a type
  // error. 9223372036854775808 is one past INT64_MAX and must be refused, not wrapped. A top-level
  // array is refused. An empty error string means the message is not compared.
  const std::vector<Case> cases = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":-5,"extra":[1]})", true, ""},
      {R"({"access_token":"a","refresh_token":"r"})", false, "missing field `expires_at`"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"1750000000"})", false,
       "invalid type: string, expected i64 at `expires_at`"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775808})", false, ""},
      {R"({"refresh_token":"r","expires_at":1})", false, "missing field `access_token`"},
      {R"(["a","r",1])", false, ""},
  };
  for (const Case& c : cases) {
    auto parsed = json::parse_strict(c.text);
    ASSERT_TRUE(parsed) << c.text;
    auto read = read_credential(*parsed);
    EXPECT_EQ(static_cast<bool>(read), c.ok) << c.text;
    if (!read && !c.error.empty()) {
      EXPECT_EQ(read.error().to_string(), c.error) << c.text;
    }
  }
}

TEST(DriveCredentialTest, ExpiryMarginIsInclusive) {
  // expires_at minus now equals the margin here (60), which counts as expiring; at 61 it does not,
  // and an expiry already past always does.
  EXPECT_TRUE((GoogleDriveCredential{"a", "r", kNow + 60}).expires_within(60, kNow));
  EXPECT_FALSE((GoogleDriveCredential{"a", "r", kNow + 61}).expires_within(60, kNow));
  EXPECT_TRUE((GoogleDriveCredential{"a", "r", kNow - 1}).expires_within(60, kNow));
  // Huge margins saturate instead of wrapping into the past.
  EXPECT_TRUE((GoogleDriveCredential{"a", "r", kNow + 3600}).expires_within(INT64_MAX, kNow));
  // An expiry at INT64_MAX stays in the future for a small margin; adding to it must not wrap
  // around.
  EXPECT_FALSE((GoogleDriveCredential{"a", "r", INT64_MAX}).expires_within(60, kNow));
}

TEST(DriveCredentialTest, FromTokenResponse) {
  const GoogleDriveCredential previous{"old-access", "old-refresh", kNow - 10};
  auto answer = [](std::optional<std::string> refresh, std::optional<std::uint64_t> expires_in) {
    oauth::OAuthTokenResponse r;
    r.access_token = "new-access";
    r.token_type = "Bearer";
    r.refresh_token = std::move(refresh);
    r.expires_in = expires_in;
    return r;
  };
  struct Case {
    oauth::OAuthTokenResponse answer;
    const GoogleDriveCredential* previous;
    std::optional<GoogleDriveCredential> expected;  // nullopt: MissingRefreshToken
  };
  // With no previous credential, a missing or empty refresh token is an error. With one, the old
  // refresh token is kept. An empty string counts as absent. A missing expires_in gives kNow +
  // 3600, and UINT64_MAX is clamped to INT64_MAX.
  const std::vector<Case> cases = {
      {answer("new-refresh", 1200), nullptr, GoogleDriveCredential{"new-access", "new-refresh", kNow + 1200}},
      {answer(std::nullopt, std::nullopt), nullptr, std::nullopt},
      {answer("", 10), nullptr, std::nullopt},
      {answer(std::nullopt, std::nullopt), &previous, GoogleDriveCredential{"new-access", "old-refresh", kNow + 3600}},
      {answer("", 10), &previous, GoogleDriveCredential{"new-access", "old-refresh", kNow + 10}},
      {answer("newer", 10), &previous, GoogleDriveCredential{"new-access", "newer", kNow + 10}},
      {answer("r", UINT64_MAX), nullptr, GoogleDriveCredential{"new-access", "r", INT64_MAX}},
  };
  for (const Case& c : cases) {
    auto made = credential_from_token_response(c.answer, c.previous, kNow);
    if (c.expected) {
      ASSERT_TRUE(made) << made.error().to_string();
      EXPECT_EQ(*made, *c.expected);
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().to_string(), "Google Drive token response is missing a refresh token");
    }
  }
}

}  // namespace
}  // namespace meterlo::drive
