/*
 * Tests the Z.AI API-key parser and the ZAiAuth sign-in against a local fake HTTP server. The
 * parser trims Unicode white space from both ends of typed text and splits off a key id. ZAiAuth
 * has no browser step and no refresh. complete() accepts only API-key input and checks the key
 * with a GET to the quota path. That reply is mapped to a credential, a rejection or an
 * invalid-response error. Each fixture test points the z_ai_api endpoint at one shared server, so
 * every request complete() makes is recorded and checked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "fake_server.h"
#include "meterlo/endpoints_testing.h"
#include "tessun/z_ai/auth.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::FakeServer;
using tessun::AuthCredential;
using tessun::AuthCredentialType;
using tessun::AuthorizationInput;
using tessun::ProviderAuthError;
using tessun::ProviderKind;
using tessun::z_ai::parse_z_ai_api_key;
using tessun::z_ai::ZAiAuth;

// Path the key check is sent to; tests script replies on it and check that requests target it.
constexpr const char* kQuotaPath = "/api/monitor/usage/quota/limit";

TEST(ZAiApiKeyTest, TrimsUnicodeWhiteSpaceAndSplitsTheKeyId) {
  // Expected parse of one typed string: the trimmed key, and the key id taken before the first
  // dot, absent when there is no dot or the dot comes first ("a.b.c" gives "a", ".secret" none,
  // "id." gives "id").
  struct Case {
    std::string typed;
    std::string key;
    std::optional<std::string> key_id;
  };
  const Case cases[] = {
      {"id.secret", "id.secret", "id"},
      {"a.b.c", "a.b.c", "a"},
      {"nodot", "nodot", std::nullopt},
      {".secret", ".secret", std::nullopt},
      {"id.", "id.", "id"},
      {"  id.secret\r\n", "id.secret", "id"},
      {"\t\v\f id.secret \x0B", "id.secret", "id"},
      // U+3000, U+00A0, U+2028 and U+0085 around; inner white space stays.
      {"\xE3\x80\x80\xC2\xA0key one\xE2\x80\xA8\xC2\x85", "key one", std::nullopt},
      // U+200B and U+FEFF are not white space.
      {"\xE2\x80\x8Bkey\xEF\xBB\xBF", "\xE2\x80\x8Bkey\xEF\xBB\xBF", std::nullopt},
      // A stray byte is not white space either, and stops the trimming.
      {" \x85key\x80 ", "\x85key\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_z_ai_api_key(c.typed);
    ASSERT_TRUE(parsed) << c.typed;
    EXPECT_EQ(parsed->key, c.key) << c.typed;
    EXPECT_EQ(parsed->key_id, c.key_id) << c.typed;
  }
}

// The 25 code points listed are each tried alone on both sides of a key, then all together as a
// key with nothing else in it.
TEST(ZAiApiKeyTest, EveryWhiteSpaceCharacterIsTrimmed) {
  const char32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                  0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                  0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  // Encodes a code point as one, two or three UTF-8 bytes, so it covers only code points below
  // U+10000, which is enough for this list; e.g. 0xA0 becomes 0xC2 0xA0 and 0x3000 becomes 0xE3
  // 0x80 0x80.
  auto utf8 = [](char32_t c) {
    std::string out;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
  };
  std::string all;
  for (char32_t c : white_space) {
    const std::string s = utf8(c);
    all += s;
    auto parsed = parse_z_ai_api_key(s + "k.s" + s);
    ASSERT_TRUE(parsed) << static_cast<unsigned>(c);
    EXPECT_EQ(parsed->key, "k.s") << static_cast<unsigned>(c);
  }
  // Text made only of white space trims to nothing and is refused with the same error as the empty
  // string.
  auto blank = parse_z_ai_api_key(all);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "invalid provider authentication input: API key must not be empty");
  EXPECT_FALSE(parse_z_ai_api_key(""));
}

// SetUp clears the shared server's recorded requests so each test sees only its own traffic, and
// it redirects the endpoint before the test's ZAiAuth sends anything.
class ZAiAuthTest : public ::testing::Test {
 protected:
  // One server for the suite: each server's shutdown waits out the client's kept-alive connection.
  static void SetUpTestSuite() { server_ = new FakeServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->clear_requests();
    meterlo::endpoints::testing::set_base_url(Endpoint::z_ai_api, server_->base_url());
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; shared by every ZAiAuthTest.
  static inline FakeServer* server_ = nullptr;
  // A fresh ZAiAuth for each test.
  ZAiAuth auth_;
};

// start() succeeds with an empty optional, meaning there is no browser step; refresh() fails as
// Unsupported and contacts no server.
TEST_F(ZAiAuthTest, NoBrowserAndNoRefresh) {
  EXPECT_EQ(auth_.kind(), ProviderKind::z_ai);
  auto start = auth_.start();
  ASSERT_TRUE(start);
  EXPECT_FALSE(start->has_value());

  const AuthCredential stored{ProviderKind::z_ai, AuthCredentialType::api_key, "id.secret", "", 0, "id"};
  auto refreshed = auth_.refresh(stored);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().kind(), ProviderAuthError::Kind::Unsupported);
  EXPECT_EQ(refreshed.error().provider(), ProviderKind::z_ai);
  EXPECT_EQ(refreshed.error().to_string(),
            "provider authentication operation is not supported(provider: z_ai, operation: refresh credential)");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ZAiAuthTest, RefusesInputsOtherThanAKeyAndBlankKeys) {
  // An authorization code is refused even when its text would be a valid key; only API-key input
  // is accepted.
  for (auto input : {AuthorizationInput::loopback_redirect(), AuthorizationInput::authorization_code("id.secret")}) {
    auto result = auth_.complete(input);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ProviderAuthError::Kind::InvalidInput);
    EXPECT_EQ(result.error().to_string(), "invalid provider authentication input: Z.AI requires an API key");
  }
  // Blankness is judged after trimming and is refused before any request is sent.
  auto blank = auth_.complete(AuthorizationInput::api_key(" \r\n\t\xE3\x80\x80"));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "invalid provider authentication input: API key must not be empty");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ZAiAuthTest, ValidKeyBecomesACredentialAndIsSentTrimmed) {
  server_->reply("GET", kQuotaPath, 200, R"({"code":200,"msg":"ok","success":true})");
  // The credential keeps the trimmed key and, as its last field, the key id "key-7".
  auto credential = auth_.complete(AuthorizationInput::api_key("\xE3\x80\x80 key-7.s3cr3t\xC2\xA0\r\n"));
  ASSERT_TRUE(credential) << credential.error().to_string();
  EXPECT_EQ(*credential,
            (AuthCredential{ProviderKind::z_ai, AuthCredentialType::api_key, "key-7.s3cr3t", "", 0, "key-7"}));

  // A key without a dot still validates but yields no account id.
  auto without_id = auth_.complete(AuthorizationInput::api_key("plainkey"));
  ASSERT_TRUE(without_id);
  EXPECT_FALSE(without_id->account_id);

  // One GET per complete() call, each with no body and the trimmed key as a bearer token.
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kQuotaPath);
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer key-7.s3cr3t");
  EXPECT_TRUE(requests[0].body.empty());
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer plainkey");
}

// Expected mapping of the quota reply. Any 2xx status whose JSON object has integer code exactly
// 200 and boolean success true is accepted, and other fields are ignored. A string, float or
// overflowing code, a false or non-boolean success, a missing field, a non-object body or a
// non-2xx status is Rejected. A non-2xx status is rejected even with an empty body, so the status
// is judged before the body is parsed. Only an unparsable 2xx body is InvalidResponse; trailing
// text and a repeated key count as unparsable.
TEST_F(ZAiAuthTest, ValidationAnswers) {
  enum class Outcome { Accepted, Rejected, InvalidResponse };
  struct Case {
    int status;
    const char* body;
    Outcome outcome;
  };
  const Case cases[] = {
      {200, R"({"code":200,"success":true})", Outcome::Accepted},
      {200, R"({"success":true,"code":200,"data":"not looked at","extra":[1,{"a":null}]})", Outcome::Accepted},
      {201, R"({"code":200,"success":true})", Outcome::Accepted},
      {200, R"({"code":"200","success":true})", Outcome::Rejected},
      {200, R"({"code":200.0,"success":true})", Outcome::Rejected},
      {200, R"({"code":2e2,"success":true})", Outcome::Rejected},
      {200, R"({"code":18446744073709551816,"success":true})", Outcome::Rejected},
      {200, R"({"code":401,"success":true})", Outcome::Rejected},
      {200, R"({"code":-200,"success":true})", Outcome::Rejected},
      {200, R"({"success":true})", Outcome::Rejected},
      {200, R"({"code":200,"success":"true"})", Outcome::Rejected},
      {200, R"({"code":200,"success":1})", Outcome::Rejected},
      {200, R"({"code":200,"success":false})", Outcome::Rejected},
      {200, R"({"code":200})", Outcome::Rejected},
      {202, R"({"code":500,"msg":"busy","success":false})", Outcome::Rejected},
      {200, R"([{"code":200,"success":true}])", Outcome::Rejected},
      {200, "null", Outcome::Rejected},
      {200, "200", Outcome::Rejected},
      {401, R"({"code":200,"success":true})", Outcome::Rejected},
      {403, "forbidden", Outcome::Rejected},
      {500, "", Outcome::Rejected},
      {200, "", Outcome::InvalidResponse},
      {200, "not json", Outcome::InvalidResponse},
      {200, R"({"code":200,"success":true} x)", Outcome::InvalidResponse},
      {200, R"({"code":200,"success":true,"success":true})", Outcome::InvalidResponse},
  };
  for (const auto& c : cases) {
    server_->reply("GET", kQuotaPath, c.status, c.body);
    auto result = auth_.complete(AuthorizationInput::api_key("id.secret"));
    switch (c.outcome) {
      case Outcome::Accepted:
        EXPECT_TRUE(result) << c.status << " " << c.body;
        break;
      case Outcome::Rejected:
        ASSERT_FALSE(result) << c.status << " " << c.body;
        EXPECT_EQ(result.error().kind(), ProviderAuthError::Kind::Rejected) << c.status << " " << c.body;
        // The rejection text carries the HTTP status, e.g. "(status: 202)".
        EXPECT_EQ(result.error().to_string(),
                  "provider rejected authentication(status: " + std::to_string(c.status) + ")");
        break;
      case Outcome::InvalidResponse:
        ASSERT_FALSE(result) << c.status << " " << c.body;
        EXPECT_EQ(result.error().kind(), ProviderAuthError::Kind::InvalidResponse) << c.body;
        EXPECT_EQ(result.error().to_string(), "invalid provider authentication response");
        break;
    }
  }
}

// The inner scope destroys the server, leaving a base URL with nothing listening, so complete()
// fails at the transport level rather than getting an answer.
TEST(ZAiAuthTransportTest, UnreachableHostIsARequestFailure) {
  std::string closed_url;
  {
    FakeServer gone;
    closed_url = gone.base_url();
  }
  meterlo::endpoints::testing::set_base_url(Endpoint::z_ai_api, closed_url);
  ZAiAuth auth;
  auto result = auth.complete(AuthorizationInput::api_key("id.s3cr3t-key"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), ProviderAuthError::Kind::Request);
  EXPECT_EQ(result.error().to_string(), "provider authentication request failed");
  // The underlying error text must not include the secret part of the key.
  EXPECT_EQ(result.error().source().find("s3cr3t"), std::string::npos);
}

}  // namespace
