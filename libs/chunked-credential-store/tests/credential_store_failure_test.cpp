/*
 * Checks the user-facing text of each credential store failure and the limits that
 * validate_credential_names and validate_credential_text enforce, by comparing each result's text,
 * or "ok" on success, with an expected string. Each table case pins one side of a boundary, so a
 * limit that moves by one breaks a case.
 */
#include <gtest/gtest.h>

#include "haspel/chunked_credential_store.h"

namespace haspel {
namespace {

// Besides the texts, not_found is expected to be true for no_entry and false for bad_encoding.
TEST(CredentialStoreFailureTest, DisplayTexts) {
  const std::pair<CredentialStoreFailure, std::string> cases[] = {
      {CredentialStoreFailure::no_entry(), "No matching entry found in secure storage"},
      {CredentialStoreFailure::no_storage_access("The name is not activatable"),
       "Couldn't access platform secure storage: The name is not activatable"},
      {CredentialStoreFailure::platform_failure("Object does not exist"),
       "Platform secure storage failure: Object does not exist"},
      {CredentialStoreFailure::bad_encoding(), "Data is not UTF-8 encoded"},
      {CredentialStoreFailure::too_long("user", 513), "Attribute 'user' is longer than platform limit of 513 chars"},
      {CredentialStoreFailure::too_long("password encoded as UTF-16", 2560),
       "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars"},
      {CredentialStoreFailure::invalid("target", "cannot be empty"), "Attribute target is invalid: cannot be empty"},
  };
  for (const auto& [failure, text] : cases) EXPECT_EQ(failure.to_string(), text);
  EXPECT_TRUE(CredentialStoreFailure::no_entry().not_found());
  EXPECT_FALSE(CredentialStoreFailure::bad_encoding().not_found());
}

// Builds a string of `times` copies of `unit`, used for multibyte cases: 257 copies of a two-byte
// sequence give 514 bytes.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Turns success into "ok" so that passing and failing cases compare as plain strings in one table.
std::string outcome(const meterlo::Result<void, CredentialStoreFailure>& result) {
  return result ? "ok" : result.error().to_string();
}

TEST(CredentialStoreFailureTest, NameLimits) {
  const std::string target = "k-meta.Meterlo.auth";
  const std::string user = "k-meta";
  struct Case {
    std::string target, user, comment, expected;
  };
  // 257 two-byte characters (514 bytes) fail like 514 ASCII letters, so these cases expect the
  // user limit of 513 to count bytes, not characters.
  const Case cases[] = {
      {target, std::string(513, 'u'), "", "ok"},
      {target, std::string(514, 'u'), "", "Attribute 'user' is longer than platform limit of 513 chars"},
      {target, repeat("\xc3\xa9", 257), "", "Attribute 'user' is longer than platform limit of 513 chars"},
      {"", user, "", "Attribute target is invalid: cannot be empty"},
      {std::string(32767, 't'), user, "", "ok"},
      {std::string(32768, 't'), user, "", "Attribute 'target' is longer than platform limit of 32767 chars"},
      {target, user, std::string(256, 'c'), "ok"},
      {target, user, std::string(257, 'c'), "Attribute 'comment' is longer than platform limit of 256 chars"},
      // The user limit is checked first.
      {"", std::string(514, 'u'), "", "Attribute 'user' is longer than platform limit of 513 chars"},
      {target, std::string("a\0b", 3), "", "Attribute user is invalid: contains a NUL character"},
      {"k-\xff.svc", user, "", "Attribute target is invalid: not valid UTF-8"},
  };
  // The three sizes go into the failure message, since the strings themselves run to thousands of
  // characters.
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(validate_credential_names(c.target, c.user, c.comment)), c.expected)
        << c.target.size() << " " << c.user.size() << " " << c.comment.size();
  }
}

// The text may hold 1280 UTF-16 units, 2560 bytes at two per unit: 1281 ASCII letters fail, and
// 640 four-byte characters use 1280 units as surrogate pairs, so one more letter fails.
TEST(CredentialStoreFailureTest, TextLimitCountsUtf16Units) {
  const std::string too_long = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
  const std::pair<std::string, std::string> cases[] = {
      {"", "ok"},
      {repeat("a", 1280), "ok"},
      {repeat("a", 1281), too_long},
      {repeat("\xc3\xa9", 1280), "ok"},  // two bytes of UTF-8, one unit
      {repeat("\xc3\xa9", 1281), too_long},
      {repeat("\xe2\x82\xac", 1280), "ok"},     // three bytes, one unit
      {repeat("\xf0\x9f\x94\x91", 640), "ok"},  // four bytes, a surrogate pair
      {repeat("\xf0\x9f\x94\x91", 640) + "a", too_long},
      {"ab\xff", "Data is not UTF-8 encoded"},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(outcome(validate_credential_text(text)), expected) << text.size();
}

}  // namespace
}  // namespace haspel
