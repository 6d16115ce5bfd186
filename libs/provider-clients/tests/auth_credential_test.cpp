/*
 * Tests reading and writing stored provider credentials as JSON. Writing uses a fixed field order
 * and leaves out an absent account id. Reading accepts any key order and ignores unknown keys, but
 * refuses fields that are missing, duplicated or of the wrong type. A six-element array form is
 * read only when the second argument is true. account_email reports an email only for Google.
 */
#include "tessun/auth_credential.h"

#include <gtest/gtest.h>

namespace {

using tessun::AuthCredential;
using tessun::AuthCredentialType;
using tessun::ProviderKind;

TEST(AuthCredentialTest, WritesFixedOrderAndLeavesOutMissingAccountId) {
  // The quote inside the access value checks that string escaping survives into the output.
  AuthCredential c{ProviderKind::z_ai, AuthCredentialType::api_key, "key\"1", "", 0, std::nullopt};
  EXPECT_EQ(tessun::serialize_auth_credential(c),
            R"({"provider":"z_ai","type":"api_key","access":"key\"1","refresh":"","expires":0})");
  c.account_id = "acc";
  // A negative expiry is written as a plain integer, and reading the text back gives an equal
  // credential.
  c.expires = -1;
  EXPECT_EQ(tessun::serialize_auth_credential(c),
            R"({"provider":"z_ai","type":"api_key","access":"key\"1","refresh":"","expires":-1,"accountId":"acc"})");
  auto back = tessun::parse_auth_credential(tessun::serialize_auth_credential(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(AuthCredentialTest, ReadingRules) {
  struct Case {
    const char* text;
    bool ok;
    const char* error;  // start of the message when refused
  };
  // A null accountId is accepted like an absent one; the array form is refused unless allowed.
  const Case cases[] = {
      {R"({"expires":5,"refresh":"r","access":"a","type":"oauth","provider":"google","other":1})", true, ""},
      {R"({"provider":"google","type":"oauth","access":"a","refresh":"r","expires":5,"accountId":null})", true, ""},
      {R"({"provider":"google","type":"oauth","access":"a","refresh":"r"})", false, "missing field `expires`"},
      {R"({"provider":"google","type":"oauth","access":"a","refresh":"r","expires":1.5})", false, "invalid type"},
      {R"({"provider":"google","type":"oauth","access":1,"refresh":"r","expires":1})", false, "invalid type"},
      {R"({"provider":"bing","type":"oauth","access":"a","refresh":"r","expires":1})", false, "unknown variant"},
      {R"({"provider":"google","type":"password","access":"a","refresh":"r","expires":1})", false, "unknown variant"},
      {R"({"provider":"google","provider":"google","type":"oauth","access":"a","refresh":"r","expires":1})", false,
       "duplicate field `provider`"},
      {R"(["google","oauth","a","r",1,null])", false, "invalid type"},
  };
  for (const auto& c : cases) {
    auto parsed = tessun::parse_auth_credential(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    if (!parsed) {
      // Messages are compared by prefix, so only the start of each refusal is fixed.
      EXPECT_EQ(parsed.error().message.rfind(c.error, 0), 0u) << parsed.error().to_string();
    }
  }
}

TEST(AuthCredentialTest, ArrayFormWhereAllowed) {
  auto parsed = tessun::parse_auth_credential(R"(["openai","oauth","a","r",7,"acc"])", true);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->account_id, "acc");
  EXPECT_EQ(parsed->expires, 7);
  // The array form needs all six elements; five are refused even when arrays are allowed.
  EXPECT_FALSE(tessun::parse_auth_credential(R"(["openai","oauth","a","r",7])", true));
}

TEST(AuthCredentialTest, OnlyGooglesAccountIdIsAnEmail) {
  const struct {
    ProviderKind kind;
    const char* account_id;
    std::optional<std::string> email;
  } cases[] = {
      {ProviderKind::google, "ada@example.com", "ada@example.com"},
      {ProviderKind::google, "", std::nullopt},
      {ProviderKind::openai, "2b4e8a7c-0000-4000-8000-00000000c0de", std::nullopt},
      {ProviderKind::openai, "ada@example.com", std::nullopt},
      {ProviderKind::anthropic, "f1e2d3c4-0000-4000-8000-000000000001", std::nullopt},
      {ProviderKind::z_ai, "", std::nullopt},
  };
  // A Google account id counts as an email only when non-empty; other providers give none, even
  // for email-looking text.
  for (const auto& c : cases) EXPECT_EQ(tessun::account_email(c.kind, c.account_id), c.email) << c.account_id;
}

}  // namespace
