#include "commands/integration_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "auth/keyring.h"
#include "auth/provider_auth_service.h"
#include "commands/app_state.h"
#include "haspel/memory_credential_backend.h"
#include "integration/opencode.h"
#include "integration/tests/test_home.h"
#include "logger_setup/logger.h"
#include "settings/paths.h"
#include "settings/settings_store.h"
#include "tessun/time_util.h"

namespace {

namespace fs = std::filesystem;
using meterlo::commands::CommandResult;
using meterlo::commands::Dispatcher;
using meterlo::integration::compact_json_text;
using meterlo::integration::JsonValue;
using meterlo::integration::opencode::opencode_auth_value;
using meterlo::integration::testing::read_text;
using meterlo::integration::testing::TempHome;
using meterlo::integration::testing::TestShell;
using meterlo::integration::testing::write_text;
using tessun::AuthCredential;
using tessun::AuthCredentialType;
using tessun::ProviderKind;

// The process's logger, writing into a folder of its own.
class Log {
 public:
  static Log& get() {
    static Log log;
    return log;
  }
  std::string text() const { return read_text(file_); }
  // Whether a line "<time> LEVEL target - message" was written.
  bool has_line(const std::string& level, const std::string& target, const std::string& message) const {
    return text().find(" " + level + " " + target + " - " + message + "\r\n") != std::string::npos;
  }

 private:
  Log() {
    meterlo::logger::LoggerSettings settings(folder_.dir() / "Meterlo.log", folder_.dir() / "Meterlo.{}.log");
    settings.level = "debug";
    auto installed = meterlo::logger::init_logger(settings);
    if (!installed) ADD_FAILURE() << installed.error().to_string();
    file_ = folder_.dir() / "Meterlo.log";
  }

  TempHome folder_;
  fs::path file_;
};

std::int64_t millis_from_now(std::uint64_t seconds) {
  return tessun::unix_millis_after(tessun::Duration::from_seconds(seconds));
}

AuthCredential openai_credential(std::string access, std::int64_t expires) {
  return AuthCredential{ProviderKind::openai, AuthCredentialType::oauth, std::move(access), "rt", expires, "acct"};
}

std::string value_text(const AuthCredential& credential) {
  return compact_json_text(opencode_auth_value(credential));
}

// Refreshes into a new access token valid for an hour.
class RefreshingAuth final : public tessun::ProviderAuth {
 public:
  RefreshingAuth(ProviderKind kind, std::atomic<int>& refreshes) : kind_(kind), refreshes_(refreshes) {}
  ProviderKind kind() const override { return kind_; }
  meterlo::Result<std::optional<std::string>, tessun::ProviderAuthError> start() override {
    return meterlo::fail(tessun::ProviderAuthError::unsupported(kind_, "start"));
  }
  meterlo::Result<AuthCredential, tessun::ProviderAuthError> complete(tessun::AuthorizationInput) override {
    return meterlo::fail(tessun::ProviderAuthError::unsupported(kind_, "complete"));
  }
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

class IntegrationCommandsTest : public ::testing::Test {
 protected:
  IntegrationCommandsTest() {
    Log::get();
    // The settings live in the same temporary home.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    if (const char* profile = std::getenv("USERPROFILE")) saved_userprofile_ = profile;
    ::setenv("HOME", home_.dir().c_str(), 1);
    ::unsetenv("USERPROFILE");
    meterlo::commands::register_integration_commands(dispatcher_);
  }
  ~IntegrationCommandsTest() override {
    dispatcher_.wait_idle();
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    if (saved_userprofile_) ::setenv("USERPROFILE", saved_userprofile_->c_str(), 1);
  }

  void set_profiles(const std::vector<std::pair<std::string, ProviderKind>>& profiles) {
    meterlo::settings::Settings settings = meterlo::settings::Settings::defaults();
    for (const auto& [id, kind] : profiles) {
      auto profile = meterlo::settings::new_provider_profile(kind);
      profile.id = id;
      settings.provider_profiles.push_back(std::move(profile));
    }
    auto saved = meterlo::settings::persist_settings(shell_, std::move(settings));
    ASSERT_TRUE(saved) << saved.error();
  }

  void store(const std::string& id, const AuthCredential& credential) {
    auto saved = meterlo::auth::keyring::save(service_->keyring(), id, credential);
    ASSERT_TRUE(saved) << saved.error();
  }

  std::optional<AuthCredential> stored(const std::string& id, ProviderKind kind) {
    auto loaded = meterlo::auth::keyring::load(service_->keyring(), kind, id);
    EXPECT_TRUE(loaded);
    return loaded ? *loaded : std::nullopt;
  }

  CommandResult call(const std::string& name, const std::string& args) {
    std::promise<CommandResult> promise;
    EXPECT_TRUE(dispatcher_.invoke(name, args, [&](CommandResult r) { promise.set_value(std::move(r)); }));
    return promise.get_future().get();
  }
  CommandResult call_for(const std::string& name, const std::string& id) {
    return call(name, R"({"providerProfileId":")" + id + "\"}");
  }

  TempHome home_;
  TestShell shell_{home_.dir()};
  std::atomic<int> refreshes_{0};
  std::shared_ptr<haspel::MemoryCredentialBackend> backend_ = std::make_shared<haspel::MemoryCredentialBackend>();
  std::shared_ptr<meterlo::auth::ProviderAuthService> service_ = std::make_shared<meterlo::auth::ProviderAuthService>(
      "MeterloTest", backend_,
      [this](ProviderKind kind) { return std::make_unique<RefreshingAuth>(kind, refreshes_); });
  meterlo::commands::AppState state_{service_};
  Dispatcher dispatcher_{shell_, state_};
  std::optional<std::string> saved_home_;
  std::optional<std::string> saved_userprofile_;
};

TEST_F(IntegrationCommandsTest, ExportCreatesTheFileAndTheProfileIsThenLinked) {
  set_profiles({{"p1", ProviderKind::openai}});
  const AuthCredential credential = openai_credential("at", millis_from_now(86400));
  store("p1", credential);
  const std::string value = value_text(credential);

  EXPECT_EQ(*call_for("get_opencode_auth", "p1"), R"({"opencode":null,"current":)" + value + "}");
  EXPECT_EQ(*call("get_integrations", "{}"), "{}");

  EXPECT_EQ(*call_for("export_auth_to_opencode", "p1"), "null");
  EXPECT_TRUE(fs::is_regular_file(home_.auth_file()));

  EXPECT_EQ(*call_for("get_opencode_auth", "p1"), R"({"opencode":)" + value + R"(,"current":)" + value + "}");
  EXPECT_EQ(*call("get_integrations", "{}"), R"({"p1":["opencode"]})");
  EXPECT_EQ(refreshes_.load(), 0);
}

TEST_F(IntegrationCommandsTest, OnlyTheProfileWhoseCredentialOpencodeHoldsIsLinked) {
  set_profiles({{"a", ProviderKind::openai},
                {"b", ProviderKind::openai},
                {"c", ProviderKind::anthropic},
                {"d", ProviderKind::z_ai}});
  store("a", openai_credential("token-a", millis_from_now(86400)));
  store("b", openai_credential("token-b", millis_from_now(86400)));
  store("d", AuthCredential{ProviderKind::z_ai, AuthCredentialType::api_key, "zk", "", 0, std::nullopt});

  EXPECT_EQ(*call_for("export_auth_to_opencode", "a"), "null");
  EXPECT_EQ(*call("get_integrations", "{}"), R"({"a":["opencode"]})");
  EXPECT_EQ(*call_for("export_auth_to_opencode", "b"), "null");
  EXPECT_EQ(*call_for("export_auth_to_opencode", "d"), "null");
  EXPECT_EQ(*call("get_integrations", "{}"), R"({"b":["opencode"],"d":["opencode"]})");

  // Both entries sit side by side in the file.
  auto google = call_for("get_opencode_auth", "c");
  ASSERT_TRUE(google) << google.error();
  EXPECT_EQ(*google, R"({"opencode":null,"current":null})");
}

TEST_F(IntegrationCommandsTest, AnExpiringCredentialIsRefreshedAndStoredBeforeComparing) {
  set_profiles({{"p1", ProviderKind::openai}});
  const AuthCredential expiring = openai_credential("old", millis_from_now(30));
  store("p1", expiring);
  write_text(home_.auth_file(), R"({"openai":)" + value_text(expiring) + "}");

  EXPECT_EQ(*call("get_integrations", "{}"), "{}");
  EXPECT_EQ(refreshes_.load(), 1);
  auto now_stored = stored("p1", ProviderKind::openai);
  ASSERT_TRUE(now_stored);
  EXPECT_EQ(now_stored->access, "refreshed-old");

  // The export takes the refreshed credential, which then matches.
  EXPECT_EQ(*call_for("export_auth_to_opencode", "p1"), "null");
  EXPECT_EQ(*call("get_integrations", "{}"), R"({"p1":["opencode"]})");
}

TEST_F(IntegrationCommandsTest, EqualityIgnoresKeyOrderAndSpacingButNotNumberKinds) {
  set_profiles({{"p1", ProviderKind::openai}});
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
  for (const auto& [text, linked] : cases) {
    write_text(home_.auth_file(), text);
    EXPECT_EQ(*call("get_integrations", "{}"), linked ? R"({"p1":["opencode"]})" : "{}") << text;
  }
}

TEST_F(IntegrationCommandsTest, FailuresAreLoggedOnceAndThePageGetsAFixedSentence) {
  set_profiles({{"p1", ProviderKind::openai}, {"bare", ProviderKind::anthropic}});
  store("p1", openai_credential("sk-live-secret", millis_from_now(86400)));
  const std::string damaged = R"({"openai":{"access":"sk-live-secret")";
  write_text(home_.auth_file(), damaged);
  const std::string format_error = "Invalid Opencode auth file format: EOF while parsing a value at line 1 column 37";

  struct Case {
    std::string command;
    std::string id;
    std::string page;
    std::string line;
  };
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
    EXPECT_TRUE(Log::get().has_line("ERROR", c.command, c.line)) << c.line << "\nlog:\n" << Log::get().text();
  }
  EXPECT_EQ(read_text(home_.auth_file()), damaged);
  EXPECT_EQ(Log::get().text().find("sk-live-secret"), std::string::npos);

  // get_integrations skips the profiles silently.
  const std::size_t before = Log::get().text().size();
  EXPECT_EQ(*call("get_integrations", "{}"), "{}");
  EXPECT_EQ(Log::get().text().size(), before);
}

TEST_F(IntegrationCommandsTest, AProfileWithoutCredentialFailsTheExportBeforeTheFileIsTouched) {
  set_profiles({{"p1", ProviderKind::openai}});
  EXPECT_EQ(call_for("export_auth_to_opencode", "p1").error(), "Failed to export authentication to Opencode.");
  EXPECT_FALSE(fs::exists(home_.dir() / ".local"));
  EXPECT_EQ(*call_for("get_opencode_auth", "p1"), R"({"opencode":null,"current":null})");
}

TEST_F(IntegrationCommandsTest, CredentialErrorsWinOverTheFile) {
  set_profiles({{"p1", ProviderKind::openai}});
  write_text(home_.auth_file(), R"({"openai":{"access":"x"}})");
  backend_->fail_on(haspel::MemoryCredentialBackend::Operation::Read, "auth-p1-meta.MeterloTest.auth",
                    haspel::CredentialStoreFailure::platform_failure("Access is denied."));
  auto direct =
      meterlo::integration::opencode::load_opencode_auth_comparison(shell_, *service_, "p1", ProviderKind::openai);
  ASSERT_FALSE(direct);
  EXPECT_EQ(call_for("get_opencode_auth", "p1").error(), "Failed to load Opencode authentication.");
  EXPECT_TRUE(Log::get().has_line(
      "ERROR", "get_opencode_auth",
      "Failed to load Opencode auth comparison(providerProfileId: p1, error: " + direct.error() + ")"));
  EXPECT_EQ(*call("get_integrations", "{}"), "{}");
}

TEST_F(IntegrationCommandsTest, AMissingHomeFolderIsReportedAfterTheCredentialWasRead) {
  set_profiles({{"with", ProviderKind::openai}, {"without", ProviderKind::openai}});
  store("with", openai_credential("at", millis_from_now(86400)));
  shell_.set_home("");

  const std::pair<std::string, std::string> cases[] = {
      {"with", "Failed to get home directory: no home folder is known"},
      {"without", "Provider profile ID not found"},
  };
  for (const auto& [id, error] : cases) {
    EXPECT_FALSE(call_for("export_auth_to_opencode", id));
    EXPECT_TRUE(
        Log::get().has_line("ERROR", "export_auth_to_opencode",
                            "Failed to export auth to Opencode(providerProfileId: " + id + ", error: " + error + ")"))
        << id;
  }
  // The comparison resolves the path first.
  EXPECT_FALSE(call_for("get_opencode_auth", "without"));
  EXPECT_TRUE(Log::get().has_line("ERROR", "get_opencode_auth",
                                  "Failed to load Opencode auth comparison(providerProfileId: without, error: "
                                  "Failed to get home directory: no home folder is known)"));
}

TEST_F(IntegrationCommandsTest, ArgumentAndSettingsErrorsReachThePageUnchangedAndUnlogged) {
  const std::size_t before = Log::get().text().size();
  for (const std::string command : {"get_opencode_auth", "export_auth_to_opencode"}) {
    auto result = call(command, R"({"providerProfileId":7})");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "invalid args `providerProfileId` for command `" + command +
                                  "`: invalid type: integer `7`, expected a string");
  }
  write_text(meterlo::settings::settings_path(), "{");
  auto expected = meterlo::settings::read_settings(shell_);
  ASSERT_FALSE(expected);
  EXPECT_EQ(call("get_integrations", "{}").error(), expected.error());
  EXPECT_EQ(Log::get().text().size(), before);
}

}  // namespace
