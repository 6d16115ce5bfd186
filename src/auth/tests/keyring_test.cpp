/*
 * Tests the keyring functions that save, load and remove one profile's credential as compact JSON
 * in a chunked store laid out as the accounts service's own. Each test gets a fresh
 * TestAuthService, and the fixture's store() wraps its in-memory back end. So put() and stored()
 * reach the same entries that keyring::save and keyring::load find through credential_key. The
 * tests pin the entry names, the exact JSON text, the parse rules and their error wording, store
 * failures passed on as text, and the log lines, read after a LogCapture mark.
 */
#include "auth/keyring.h"

#include <gtest/gtest.h>

#include "accounts_test_support.h"

namespace meterlo::auth {
namespace {

using haspel::MemoryCredentialBackend;
using meterlo::testing::LogCapture;
using meterlo::testing::TestAuthService;
using tessun::AuthCredential;
using tessun::AuthCredentialType;
using tessun::ProviderKind;

class KeyringTest : public ::testing::Test {
 protected:
  // A new store object is built on each call, but all of them share the one back end held by
  // accounts_, so what one writes the next one reads.
  haspel::ChunkedCredentialStore store() const { return accounts_.keyring(); }
  void put(const std::string& profile_id, const std::string& text) {
    // Writes raw text under the profile's key and bypasses keyring::save, so load can be fed any
    // text, malformed JSON included.
    ASSERT_TRUE(store().set(keyring::credential_key(profile_id), text));
  }
  // The stored text of a profile, as written.
  std::string stored(const std::string& profile_id) const {
    auto bytes = store().get(keyring::credential_key(profile_id));
    return bytes && bytes->has_value() ? **bytes : std::string("<none>");
  }

  TestAuthService accounts_;
};

TEST_F(KeyringTest, StoresUnderTheProfileKeyInTheProviderService) {
  // Pins the layout: service "Meterlo.auth", 900-byte chunks, 64 chunks cleared when stale.
  // credential_key only prefixes "auth-" and keeps spaces and case as given.
  EXPECT_EQ(store().service(), "Meterlo.auth");
  EXPECT_EQ(store().chunk_size(), 900u);
  EXPECT_EQ(store().stale_chunk_cleanup_count(), 64u);
  EXPECT_EQ(keyring::credential_key(" Open-AI 1 "), "auth- Open-AI 1 ");

  ASSERT_TRUE(
      keyring::save(store(), "openai-1", meterlo::testing::oauth_credential(ProviderKind::openai, "a", "r", 5)));
  // A short credential fills one chunk, so exactly two entries exist: the meta entry and chunk 0
  // of the generation that the meta JSON names. Each backend target is the entry name, a dot and
  // the service.
  const auto credentials = accounts_.backend->credentials();
  EXPECT_EQ(credentials.count("auth-openai-1-meta.Meterlo.auth"), 1u);
  const auto meta = nlohmann::json::parse(credentials.at("auth-openai-1-meta.Meterlo.auth").text);
  EXPECT_EQ(credentials.count("auth-openai-1-chunk-" + std::to_string(meta.at("generation").get<std::uint64_t>()) +
                              "-0.Meterlo.auth"),
            1u);
  EXPECT_EQ(credentials.size(), 2u);
}

TEST_F(KeyringTest, SavesCompactJsonInFieldOrderAndLoadsItBack) {
  // The quote inside access checks escaping, and expires -1 checks that negative numbers
  // round-trip.
  const AuthCredential with_account{ProviderKind::openai, AuthCredentialType::oauth, "acc\"ess", "ref", -1, "acct-1"};
  ASSERT_TRUE(keyring::save(store(), "p1", with_account));
  // Keys come in field order with no spaces.
  EXPECT_EQ(
      stored("p1"),
      R"({"provider":"openai","type":"oauth","access":"acc\"ess","refresh":"ref","expires":-1,"accountId":"acct-1"})");
  auto loaded = keyring::load(store(), ProviderKind::openai, "p1");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, with_account);

  const AuthCredential without_account{ProviderKind::z_ai, AuthCredentialType::api_key, "key", "", 0, std::nullopt};
  // Saving again under "p1" replaces the earlier text. With no account id, the accountId key is
  // left out rather than written as null.
  ASSERT_TRUE(keyring::save(store(), "p1", without_account));
  EXPECT_EQ(stored("p1"), R"({"provider":"z_ai","type":"api_key","access":"key","refresh":"","expires":0})");
  loaded = keyring::load(store(), ProviderKind::z_ai, "p1");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(*loaded, without_account);
}

TEST_F(KeyringTest, ReadingRules) {
  struct Case {
    const char* stored;
    ProviderKind kind;
    std::optional<AuthCredential> expected;  // nullopt: `error` expected
    const char* error;
  };
  const AuthCredential z_ai_key{ProviderKind::z_ai, AuthCredentialType::api_key, "k", "", 0, std::nullopt};
  const AuthCredential openai_key{ProviderKind::openai, AuthCredentialType::api_key, "k", "", 0, std::nullopt};
  // Each row stores its text directly and loads it as the given kind; error texts are compared
  // whole. 9223372036854775808 is one above the i64 maximum. Neither unknown variant name
  // reappears in its error.
  const Case cases[] = {
      // A missing provider is the profile's kind, whatever that is.
      {R"({"type":"api_key","access":"k","refresh":"","expires":0})", ProviderKind::z_ai, z_ai_key, ""},
      {R"({"type":"api_key","access":"k","refresh":"","expires":0})", ProviderKind::openai, openai_key, ""},
      // Any order, unknown keys ignored, accountId null = none, spacing irrelevant.
      {R"( { "expires" : 0 , "x" : [1] , "refresh":"", "access":"k", "accountId":null, "type":"api_key",
            "provider":"z_ai" } )",
       ProviderKind::z_ai, z_ai_key, ""},
      {R"({"provider":"openai","type":"oauth","access":"","refresh":"","expires":-1})", ProviderKind::openai,
       AuthCredential{ProviderKind::openai, AuthCredentialType::oauth, "", "", -1, std::nullopt}, ""},
      {R"({"provider":"google","type":"oauth","access":"a","refresh":"r","expires":1})", ProviderKind::anthropic,
       std::nullopt, "Keyring auth provider mismatch(expected: anthropic, actual: google)"},
      {R"(["openai","oauth","a","r",1,null])", ProviderKind::openai, std::nullopt,
       "Failed to parse keyring auth data: credential must be an object"},
      {R"("a string")", ProviderKind::openai, std::nullopt,
       "Failed to parse keyring auth data: credential must be an object"},
      {"42", ProviderKind::openai, std::nullopt, "Failed to parse keyring auth data: credential must be an object"},
      {R"({"provider":"openai","type":"oauth","access":"a","refresh":"r","expires":1.5})", ProviderKind::openai,
       std::nullopt,
       "Failed to parse keyring auth data: invalid type: floating point number, expected i64 at `expires`"},
      {R"({"provider":"openai","type":"oauth","refresh":"r","expires":1})", ProviderKind::openai, std::nullopt,
       "Failed to parse keyring auth data: missing field `access`"},
      {R"({"provider":"openai","type":"oauth","access":"a","expires":1})", ProviderKind::openai, std::nullopt,
       "Failed to parse keyring auth data: missing field `refresh`"},
      {R"({"provider":"openai","type":"oauth","access":7,"refresh":"r","expires":1})", ProviderKind::openai,
       std::nullopt, "Failed to parse keyring auth data: invalid type: integer, expected a string at `access`"},
      // An unknown name is refused without being repeated.
      {R"({"provider":"openai","type":"secret-looking-type","access":"a","refresh":"r","expires":1})",
       ProviderKind::openai, std::nullopt,
       "Failed to parse keyring auth data: unknown variant, expected `oauth` or `api_key` at `type`"},
      {R"({"provider":"sk-live-provider","type":"oauth","access":"a","refresh":"r","expires":1})", ProviderKind::openai,
       std::nullopt,
       "Failed to parse keyring auth data: unknown variant, expected one of `openai`, `anthropic`, `google`, `z_ai` "
       "at `provider`"},
      {R"({"provider":"openai","type":"oauth","access":"a","refresh":"r","expires":9223372036854775808})",
       ProviderKind::openai, std::nullopt,
       "Failed to parse keyring auth data: invalid value: integer out of range for i64 at `expires`"},
  };
  // Every case reuses profile "p"; put overwrites the previous case's text, and SCOPED_TRACE
  // labels any failure with the stored text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    put("p", c.stored);
    auto loaded = keyring::load(store(), c.kind, "p");
    if (c.expected) {
      ASSERT_TRUE(loaded) << loaded.error();
      // A successful load can still hold no credential, hence this check and the double
      // dereference below.
      ASSERT_TRUE(loaded->has_value());
      EXPECT_EQ(**loaded, *c.expected);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), c.error);
    }
    // Loading never changes what is stored.
    EXPECT_EQ(stored("p"), c.stored);
  }
}

// Both values of the repeated "access" key start with "tok-". The error must name the duplicate
// and contain neither value, so stored secrets stay out of messages.
TEST_F(KeyringTest, ADuplicateKeyFailsWithoutQuotingTheStoredText) {
  put("p", R"({"provider":"openai","type":"oauth","access":"tok-A1","access":"tok-B2","refresh":"","expires":0})");
  auto loaded = keyring::load(store(), ProviderKind::openai, "p");
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("duplicate"), std::string::npos) << loaded.error();
  EXPECT_EQ(loaded.error().find("tok-"), std::string::npos) << loaded.error();
}

// A profile with nothing stored loads as an empty optional, not an error. It logs one Debug and
// one Warn line under target "load", with the id printed plainly.
TEST_F(KeyringTest, MissingCredentialIsNoneWithAWarning) {
  auto& log = LogCapture::instance();
  const auto mark = log.mark();
  auto loaded = keyring::load(store(), ProviderKind::google, "google-7");
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_EQ(log.lines_since(mark),
            (std::vector<std::string>{"DEBUG load - Loading auth(providerProfileId: google-7)",
                                      "WARN load - Auth not found(providerProfileId: google-7)"}));
}

TEST_F(KeyringTest, StoreErrorsPassThroughAsTheirText) {
  // Only reads of p's meta entry fail. The load's error is exactly the metadata_read error text,
  // with no wording added by the keyring.
  accounts_.backend->fail_on(MemoryCredentialBackend::Operation::Read, "auth-p-meta.Meterlo.auth",
                             haspel::CredentialStoreFailure::platform_failure("bus closed"));
  auto loaded = keyring::load(store(), ProviderKind::openai, "p");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), haspel::ChunkedCredentialStoreError::metadata_read(
                                haspel::CredentialStoreFailure::platform_failure("bus closed"))
                                .to_string());

  const auto failure = haspel::CredentialStoreFailure::platform_failure("bus closed");
  // The "*" stands for the generation, which a new save picks and the test cannot know beforehand.
  // The save fails at chunk 0 with that chunk's error text.
  accounts_.backend->fail_on(MemoryCredentialBackend::Operation::Write, "auth-q-chunk-*-0.Meterlo.auth", failure);
  auto saved = keyring::save(store(), "q", meterlo::testing::oauth_credential(ProviderKind::openai, "a", "r", 0));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), haspel::ChunkedCredentialStoreError::chunk_write(0, failure).to_string());

  // Nothing is stored for "r", yet the failing delete of its meta entry still surfaces, so remove
  // tries the meta entry even when it is absent.
  accounts_.backend->fail_on(MemoryCredentialBackend::Operation::Remove, "auth-r-meta.Meterlo.auth", failure);
  auto removed = keyring::remove(store(), "r");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error(), haspel::ChunkedCredentialStoreError::entry_delete(failure).to_string());
}

TEST_F(KeyringTest, RemoveOfANeverStoredProfileSucceedsAndLeavesNothing) {
  // Removing a profile that was never saved succeeds and writes nothing. After a save, remove
  // deletes the meta entry and every chunk, and a later load answers none.
  ASSERT_TRUE(keyring::remove(store(), "never-stored"));
  EXPECT_TRUE(accounts_.backend->credentials().empty());

  ASSERT_TRUE(keyring::save(store(), "p", meterlo::testing::oauth_credential(ProviderKind::openai, "a", "r", 0)));
  ASSERT_TRUE(keyring::remove(store(), "p"));
  EXPECT_TRUE(accounts_.backend->credentials().empty());
  auto loaded = keyring::load(store(), ProviderKind::openai, "p");
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->has_value());
}

TEST_F(KeyringTest, LargeCredentialsSpanSeveralChunks) {
  // The tokens alone are 4000 characters, above 4 × 900 = 3600, so the JSON takes at least five
  // chunks plus the meta entry. That is well over three entries.
  const AuthCredential big{
      ProviderKind::google, AuthCredentialType::oauth, std::string(3000, 'a'), std::string(1000, 'r'), 1,
      "someone@example.com"};
  ASSERT_TRUE(keyring::save(store(), "g", big));
  EXPECT_GT(accounts_.backend->credentials().size(), 3u);
  auto loaded = keyring::load(store(), ProviderKind::google, "g");
  ASSERT_TRUE(loaded) << loaded.error();
  // A load joins the chunks back in order; a chunk missed or misplaced would break the JSON or
  // alter the tokens.
  EXPECT_EQ(**loaded, big);
}

}  // namespace
}  // namespace meterlo::auth
