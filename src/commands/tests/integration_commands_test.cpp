/*
 * Tests the opencode integration commands through the command fixture. get_opencode_auth compares
 * a profile's stored credential with its entry in an auth.json under the fixture's home folder,
 * export_auth_to_opencode writes the stored credential there, and get_integrations maps each
 * profile whose credential equals the file's entry to ["opencode"]. Each test sets profiles and
 * credentials, calls commands with JSON argument text, and checks the returned JSON, the file and
 * the captured process log. A RefreshingAuth sign-in counts refreshes in a counter the fixture
 * owns, so tests can see when a credential near expiry is refreshed before comparing.
 */
#include "commands/integration_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "command_test.h"
#include "integration/opencode.h"
#include "tessun/time_util.h"

namespace {

namespace fs = std::filesystem;
using meterlo::integration::compact_json_text;
using meterlo::integration::JsonValue;
using meterlo::integration::opencode::opencode_auth_value;
using meterlo::testing::LogCapture;
using meterlo::testing::read_text;
using meterlo::testing::write_text;
using tessun::AuthCredential;
using tessun::AuthCredentialType;
using tessun::ProviderKind;

// Whether the process log holds a line "<time> LEVEL target - message".
bool logged(const std::string& level, const std::string& target, const std::string& message) {
  // The leading space and trailing "\r\n" make the message match the whole end of a line, not a
  // prefix: logged("ERROR", "x", "m") looks for " ERROR x - m\r\n".
  return LogCapture::instance().text().find(" " + level + " " + target + " - " + message + "\r\n") !=
         std::string::npos;
}

// Unix milliseconds the given seconds from now: 86400 gives a credential valid a day, 30 one close
// enough to expiry to be refreshed.
std::int64_t millis_from_now(std::uint64_t seconds) {
  return tessun::unix_millis_after(tessun::Duration::from_seconds(seconds));
}

// Refresh token and account are fixed, so two credentials with equal access and expiry give equal
// opencode entries.
AuthCredential openai_credential(std::string access, std::int64_t expires) {
  return AuthCredential{ProviderKind::openai, AuthCredentialType::oauth, std::move(access), "rt", expires, "acct"};
}

// The compact JSON text opencode holds for the credential, spliced into expected command answers
// and file contents.
std::string value_text(const AuthCredential& credential) {
  return compact_json_text(opencode_auth_value(credential));
}

// Refreshes into a new access token valid for an hour.
class RefreshingAuth final : public tessun::ProviderAuth {
 public:
  // The counter is held by reference, so every auth the sign-in builds increments the one the
  // fixture reads.
  RefreshingAuth(ProviderKind kind, std::atomic<int>& refreshes) : kind_(kind), refreshes_(refreshes) {}
  ProviderKind kind() const override { return kind_; }
  // start and complete always fail as unsupported; these tests only reach refresh.
  meterlo::Result<std::optional<std::string>, tessun::ProviderAuthError> start() override {
    return meterlo::fail(tessun::ProviderAuthError::unsupported(kind_, "start"));
  }
  meterlo::Result<AuthCredential, tessun::ProviderAuthError> complete(tessun::AuthorizationInput) override {
    return meterlo::fail(tessun::ProviderAuthError::unsupported(kind_, "complete"));
  }
  // Keeps every other member and renews the expiry to an hour ahead: access "old" becomes
  // "refreshed-old".
  meterlo::Result<AuthCredential, tessun::ProviderAuthError> refresh(const AuthCredential& current) override {
    ++refreshes_;
    AuthCredential next = current;
    next.access = "refreshed-" + current.access;
    next.expires = millis_from_now(3600);
    return next;
  }

 private:
  ProviderKind kind_;
  std::atomic<int>& refreshes_;
};

// The opencode file lies in the fixture's home folder, which the shell
// names as the user's.
class IntegrationCommandsTest : public meterlo::testing::CommandTest {
 protected:
  IntegrationCommandsTest()
      : CommandTest({.sign_in = [this](ProviderKind kind) { return std::make_unique<RefreshingAuth>(kind, refreshes_); }}) {}

  // The file sits at <home>/.local/share/opencode/auth.json, under the fixture's home folder.
  fs::path auth_file() const { return home_ / ".local" / "share" / "opencode" / "auth.json"; }
  // The id is inserted into the argument text as is, so test ids hold no quotes.
  CommandResult call_for(const std::string& name, const std::string& id) {
    return call(name, R"({"providerProfileId":")" + id + "\"}");
  }

  std::atomic<int> refreshes_{0};
};

// Before export the file is absent, so opencode is null and nothing is linked. After it, the file
// holds exactly the stored value. A credential valid a day needs no refresh, so the counter stays
// 0.
TEST_F(IntegrationCommandsTest, ExportCreatesTheFileAndTheProfileIsThenLinked) {
  profiles({{"p1", ProviderKind::openai}});
  const AuthCredential credential = openai_credential("at", millis_from_now(86400));
  store("p1", credential);
  const std::string value = value_text(credential);

  EXPECT_EQ(*call_for("get_opencode_auth", "p1"), R"({"opencode":null,"current":)" + value + "}");
  EXPECT_EQ(*call("get_integrations", "{}"), "{}");

  EXPECT_EQ(*call_for("export_auth_to_opencode", "p1"), "null");
  EXPECT_TRUE(fs::is_regular_file(auth_file()));

  EXPECT_EQ(*call_for("get_opencode_auth", "p1"), R"({"opencode":)" + value + R"(,"current":)" + value + "}");
  EXPECT_EQ(*call("get_integrations", "{}"), R"({"p1":["opencode"]})");
  EXPECT_EQ(refreshes_.load(), 0);
}

// opencode keeps one entry per provider kind, so a second openai export replaces the first.
// Profile c has no credential, so it shows null on both sides.
TEST_F(IntegrationCommandsTest, OnlyTheProfileWhoseCredentialOpencodeHoldsIsLinked) {
  profiles({{"a", ProviderKind::openai},
                {"b", ProviderKind::openai},
                {"c", ProviderKind::anthropic},
                {"d", ProviderKind::z_ai}});
  store("a", openai_credential("token-a", millis_from_now(86400)));
  store("b", openai_credential("token-b", millis_from_now(86400)));
  store("d", AuthCredential{ProviderKind::z_ai, AuthCredentialType::api_key, "zk", "", 0, std::nullopt});

  EXPECT_EQ(*call_for("export_auth_to_opencode", "a"), "null");
  EXPECT_EQ(*call("get_integrations", "{}"), R"({"a":["opencode"]})");
  // b's export overwrites the openai entry a wrote, which unlinks a.
  EXPECT_EQ(*call_for("export_auth_to_opencode", "b"), "null");
  EXPECT_EQ(*call_for("export_auth_to_opencode", "d"), "null");
  EXPECT_EQ(*call("get_integrations", "{}"), R"({"b":["opencode"],"d":["opencode"]})");

  // Both entries sit side by side in the file.
  auto google = call_for("get_opencode_auth", "c");
  ASSERT_TRUE(google) << google.error();
  EXPECT_EQ(*google, R"({"opencode":null,"current":null})");
}

// The file holds the old credential, but get_integrations refreshes the expiring one and stores it
// first, so they no longer match.
TEST_F(IntegrationCommandsTest, AnExpiringCredentialIsRefreshedAndStoredBeforeComparing) {
  profiles({{"p1", ProviderKind::openai}});
  const AuthCredential expiring = openai_credential("old", millis_from_now(30));
  store("p1", expiring);
  write_text(auth_file(), R"({"openai":)" + value_text(expiring) + "}");

  EXPECT_EQ(*call("get_integrations", "{}"), "{}");
  // Exactly one refresh: a second call would find an hour's validity and skip it.
  EXPECT_EQ(refreshes_.load(), 1);
  auto now_stored = stored("p1", ProviderKind::openai);
  ASSERT_TRUE(now_stored);
  EXPECT_EQ(now_stored->access, "refreshed-old");

  // The export takes the refreshed credential, which then matches.
  EXPECT_EQ(*call_for("export_auth_to_opencode", "p1"), "null");
  EXPECT_EQ(*call("get_integrations", "{}"), R"({"p1":["opencode"]})");
}

TEST_F(IntegrationCommandsTest, EqualityIgnoresKeyOrderAndSpacingButNotNumberKinds) {
  profiles({{"p1", ProviderKind::openai}});
  // A fixed expiry rather than one from the clock, so the texts below can spell it out.
  store("p1", openai_credential("at", 4102444800000));
  const std::pair<std::string, bool> cases[] = {
      {R"({"openai":{"type":"oauth","refresh":"rt","expires":4102444800000,"accountId":"acct","access":"at"}})", true},
      {"{\n \"openai\" : {\n\t\"access\" : \"at\", \"accountId\":\"acct\",\"expires\":4102444800000,"
       "\"refresh\":\"rt\",\"type\":\"oauth\" } }",
       true},
      {R"({"openai":{"access":"at","accountId":"acct","expires":4102444800000.0,"refresh":"rt","type":"oauth"}})",
       false},
      {R"({"openai":{"access":"at","accountId":"acct","expires":4.1024448e12,"refresh":"rt","type":"oauth"}})", false},
      {R"({"openai":{"access":"at","expires":4102444800000,"refresh":"rt","type":"oauth"}})", false},
      {R"({"openai":{"access":"at","accountId":"acct","expires":4102444800000,"refresh":"rt","type":"oauth","x":1}})",
       false},
      {R"({"openai":null})", false},
  };
  // Each case overwrites the file, so no case depends on the one before.
  for (const auto& [text, linked] : cases) {
    write_text(auth_file(), text);
    EXPECT_EQ(*call("get_integrations", "{}"), linked ? R"({"p1":["opencode"]})" : "{}") << text;
  }
}

// The file is cut off after the access value, so every command that reads it fails to parse it.
TEST_F(IntegrationCommandsTest, FailuresAreLoggedOnceAndThePageGetsAFixedSentence) {
  profiles({{"p1", ProviderKind::openai}, {"bare", ProviderKind::anthropic}});
  store("p1", openai_credential("sk-live-secret", millis_from_now(86400)));
  const std::string damaged = R"({"openai":{"access":"sk-live-secret")";
  write_text(auth_file(), damaged);
  // The damaged text is 36 characters long, so the parser reaches its end at column 37.
  const std::string format_error = "Invalid Opencode auth file format: EOF while parsing a value at line 1 column 37";

  struct Case {
    std::string command;
    std::string id;
    std::string page;
    std::string line;
  };
  // "nobody" has no profile at all. "bare" has a profile but no credential, and its export fails
  // with a different message.
  const Case cases[] = {
      {"get_opencode_auth", "p1", "Failed to load Opencode authentication.",
       "Failed to load Opencode auth comparison(providerProfileId: p1, error: " + format_error + ")"},
      {"export_auth_to_opencode", "p1", "Failed to export authentication to Opencode.",
       "Failed to export auth to Opencode(providerProfileId: p1, error: " + format_error + ")"},
      {"get_opencode_auth", "nobody", "Failed to load Opencode authentication.",
       "Failed to load Opencode auth comparison(providerProfileId: nobody, error: Provider profile not found)"},
      {"export_auth_to_opencode", "nobody", "Failed to export authentication to Opencode.",
       "Failed to export auth to Opencode(providerProfileId: nobody, error: Provider profile not found)"},
      {"export_auth_to_opencode", "bare", "Failed to export authentication to Opencode.",
       "Failed to export auth to Opencode(providerProfileId: bare, error: Provider profile ID not found)"},
  };
  for (const auto& c : cases) {
    auto result = call_for(c.command, c.id);
    ASSERT_FALSE(result) << c.command << " " << c.id;
    EXPECT_EQ(result.error(), c.page);
    EXPECT_TRUE(logged("ERROR", c.command, c.line)) << c.line << "\nlog:\n" << LogCapture::instance().text();
  }
  // No failed export rewrites or repairs the damaged file.
  EXPECT_EQ(read_text(auth_file()), damaged);
  // The token is in the file, yet neither parse errors nor log lines carry it.
  EXPECT_EQ(LogCapture::instance().text().find("sk-live-secret"), std::string::npos);

  // get_integrations skips the profiles silently.
  const std::size_t before = LogCapture::instance().text().size();
  EXPECT_EQ(*call("get_integrations", "{}"), "{}");
  // An unchanged log size shows that no failure was logged.
  EXPECT_EQ(LogCapture::instance().text().size(), before);
}

// Export reads the credential before resolving the path, so the opencode folder is never created.
// Comparison without a credential still succeeds with nulls.
TEST_F(IntegrationCommandsTest, AProfileWithoutCredentialFailsTheExportBeforeTheFileIsTouched) {
  profiles({{"p1", ProviderKind::openai}});
  EXPECT_EQ(call_for("export_auth_to_opencode", "p1").error(), "Failed to export authentication to Opencode.");
  EXPECT_FALSE(fs::exists(home_.path() / ".local"));
  EXPECT_EQ(*call_for("get_opencode_auth", "p1"), R"({"opencode":null,"current":null})");
}

TEST_F(IntegrationCommandsTest, CredentialErrorsWinOverTheFile) {
  profiles({{"p1", ProviderKind::openai}});
  write_text(auth_file(), R"({"openai":{"access":"x"}})");
  // Reading p1's metadata entry from the credential store now fails with a platform error.
  accounts_.backend->fail_on(haspel::MemoryCredentialBackend::Operation::Read, "auth-p1-meta.Meterlo.auth",
                    haspel::CredentialStoreFailure::platform_failure("Access is denied."));
  auto direct =
      meterlo::integration::opencode::load_opencode_auth_comparison(shell_, *accounts_.service, "p1", ProviderKind::openai);
  ASSERT_FALSE(direct);
  EXPECT_EQ(call_for("get_opencode_auth", "p1").error(), "Failed to load Opencode authentication.");
  // The logged error is exactly the one the direct comparison returns, wrapped with the profile
  // id.
  EXPECT_TRUE(logged(
      "ERROR", "get_opencode_auth",
      "Failed to load Opencode auth comparison(providerProfileId: p1, error: " + direct.error() + ")"));
  // The same failure makes get_integrations leave p1 out rather than fail.
  EXPECT_EQ(*call("get_integrations", "{}"), "{}");
}

TEST_F(IntegrationCommandsTest, AMissingHomeFolderIsReportedAfterTheCredentialWasRead) {
  profiles({{"with", ProviderKind::openai}, {"without", ProviderKind::openai}});
  store("with", openai_credential("at", millis_from_now(86400)));
  // An empty home directory makes path resolution fail.
  shell_.set_home_dir("");

  // "with" passes the credential read and then fails on the home folder. "without" fails earlier
  // on the missing credential. Together they show that export reads the credential first.
  const std::pair<std::string, std::string> cases[] = {
      {"with", "Failed to get home directory: no home folder is known"},
      {"without", "Provider profile ID not found"},
  };
  for (const auto& [id, error] : cases) {
    EXPECT_FALSE(call_for("export_auth_to_opencode", id));
    EXPECT_TRUE(
        logged("ERROR", "export_auth_to_opencode",
                            "Failed to export auth to Opencode(providerProfileId: " + id + ", error: " + error + ")"))
        << id;
  }
  // The comparison resolves the path first.
  EXPECT_FALSE(call_for("get_opencode_auth", "without"));
  // Comparison resolves the path before the credential, so even "without" reports the home folder
  // error.
  EXPECT_TRUE(logged("ERROR", "get_opencode_auth",
                                  "Failed to load Opencode auth comparison(providerProfileId: without, error: "
                                  "Failed to get home directory: no home folder is known)"));
}

// Argument decoding and settings errors are returned to the page verbatim, with no log line.
TEST_F(IntegrationCommandsTest, ArgumentAndSettingsErrorsReachThePageUnchangedAndUnlogged) {
  const std::size_t before = LogCapture::instance().text().size();
  for (const std::string command : {"get_opencode_auth", "export_auth_to_opencode"}) {
    auto result = call(command, R"({"providerProfileId":7})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid args `providerProfileId` for command `" + command +
                                  "`: invalid type: integer `7`, expected a string");
  }
  // Writing "{" makes reading the settings fail. get_integrations returns that same error.
  write_text(meterlo::settings::settings_path(), "{");
  auto expected = meterlo::settings::read_settings(shell_);
  ASSERT_FALSE(expected);
  EXPECT_EQ(call("get_integrations", "{}").error(), expected.error());
  EXPECT_EQ(LogCapture::instance().text().size(), before);
}

}  // namespace
