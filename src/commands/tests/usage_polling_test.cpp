// What a card's polling costs and how it meets a rotating refresh token:
// get_usage, get_provider_auth_status and get_organizations with the real
// provider clients against a fake server.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include "command_test.h"
#include "fake_server.h"
#include "haspel/chunked_credential_store.h"
#include "meterlo/endpoints_testing.h"
#include "settings/paths.h"

namespace meterlo::commands {
namespace {

using namespace std::chrono_literals;
using haspel::MemoryCredentialBackend;
using meterlo::endpoints::Endpoint;
using meterlo::testing::CommandTest;
using meterlo::testing::FakeServer;
using meterlo::testing::now_millis;
using meterlo::testing::oauth_credential;
using tessun::ProviderKind;

constexpr const char* kUsagePath = "/backend-api/wham/usage";
constexpr const char* kCreditsPath = "/backend-api/wham/rate-limit-reset-credits";
constexpr const char* kTokenPath = "/oauth/token";
constexpr const char* kOpenAiUsage =
    R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":25,"limit_window_seconds":18000}}})";

// Waits for `done` to hold, checking every millisecond, at most 20 s.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A one-way gate a server handler can wait at (bounded) until the test
// opens it.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

class UsagePollingTest : public CommandTest {
 protected:
  UsagePollingTest() {
    for (Endpoint endpoint : {Endpoint::openai_backend, Endpoint::openai_signin, Endpoint::anthropic_api}) {
      meterlo::endpoints::testing::set_base_url(endpoint, server_.base_url());
    }
    server_.reply("GET", kCreditsPath, 200, R"({"credits":[],"available_count":0})");
  }

  // Like a provider that detects reuse: every refresh token is good once,
  // and each answer carries a new one. `before_answer` runs first.
  void rotating_token_endpoint(std::function<void()> before_answer = {}) {
    auto spent = std::make_shared<std::set<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    server_.on("POST", kTokenPath,
               [spent, mutex, before_answer](const httplib::Request& request, httplib::Response& response) {
                 if (before_answer) before_answer();
                 const std::string token = form_field(request.body, "refresh_token");
                 std::lock_guard<std::mutex> guard(*mutex);
                 if (!spent->insert(token).second) {
                   response.status = 400;
                   response.set_content(R"({"error":"invalid_grant","error_description":"refresh token reused"})",
                                        "application/json");
                   return;
                 }
                 response.set_content(R"({"access_token":"fresh-access","token_type":"Bearer","expires_in":3600,)"
                                      R"("refresh_token":"rotated-)" +
                                          std::to_string(spent->size()) + R"("})",
                                      "application/json");
               });
  }

  static std::string form_field(const std::string& body, const std::string& name) {
    const std::string key = name + "=";
    std::size_t at = 0;
    while (at < body.size()) {
      std::size_t end = body.find('&', at);
      if (end == std::string::npos) end = body.size();
      if (body.compare(at, key.size(), key) == 0) return body.substr(at + key.size(), end - at - key.size());
      at = end + 1;
    }
    return {};
  }

  std::size_t requests_to(const std::string& path, const std::string& authorization = {}) const {
    std::size_t n = 0;
    for (const auto& request : server_.requests()) {
      if (request.target == path && (authorization.empty() || request.header("Authorization") == authorization)) ++n;
    }
    return n;
  }

  // Reads of the profile's stored credential (one per load).
  std::size_t credential_reads(const std::string& id) const {
    const std::string meta =
        accounts_.service->keyring().target_name(haspel::ChunkedCredentialStore::meta_entry("auth-" + id));
    std::size_t n = 0;
    for (const auto& call : accounts_.backend->calls()) {
      if (call.operation == MemoryCredentialBackend::Operation::Read && call.target == meta) ++n;
    }
    return n;
  }

  // Starts a command without waiting for it; `answer` receives its result.
  void start(const std::string& command, const std::string& args, std::promise<CommandResult>& answer) {
    ASSERT_TRUE(dispatcher_.invoke(command, args, [&answer](CommandResult r) { answer.set_value(std::move(r)); }));
  }

  FakeServer server_;
};

TEST_F(UsagePollingTest, ConcurrentPollsOfAnExpiringCredentialRefreshItOnce) {
  profiles({{"o-1", ProviderKind::openai}});
  store("o-1", oauth_credential(ProviderKind::openai, "old-access", "first-refresh", now_millis() + 30 * 1000, "acct"));
  server_.reply("GET", kUsagePath, 200, kOpenAiUsage);
  // The first refresh is held until the second poll has loaded the same
  // expiring credential, so both polls want a refresh at once.
  std::atomic<bool> first{true};
  std::promise<void> refreshing;
  Gate second_loaded;
  rotating_token_endpoint([&] {
    if (!first.exchange(false)) return;
    refreshing.set_value();
    EXPECT_TRUE(second_loaded.wait());
  });

  const std::string args = R"({"providerProfileId":"o-1"})";
  std::promise<CommandResult> one, two;
  start("get_usage", args, one);
  ASSERT_EQ(refreshing.get_future().wait_for(20s), std::future_status::ready);
  const std::size_t reads = credential_reads("o-1");
  start("get_usage", args, two);
  EXPECT_TRUE(eventually([&] { return credential_reads("o-1") > reads; }));
  second_loaded.open();
  dispatcher_.wait_idle();

  for (auto* answer : {&one, &two}) {
    CommandResult result = answer->get_future().get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_NE(result->find("\"plus\""), std::string::npos) << *result;
  }
  EXPECT_EQ(requests_to(kTokenPath), 1u);
  EXPECT_EQ(requests_to(kUsagePath, "Bearer fresh-access"), 2u);
  EXPECT_EQ(requests_to(kUsagePath, "Bearer old-access"), 0u);
  EXPECT_EQ(stored("o-1", ProviderKind::openai)->refresh, "rotated-1");
}

TEST_F(UsagePollingTest, AnUnauthorizedPollAfterAFinishedRefreshTakesTheStoredCredential) {
  profiles({{"o-1", ProviderKind::openai}});
  store("o-1", oauth_credential(ProviderKind::openai, "old-access", "first-refresh", 0, "acct"));
  // Both polls send the old token. The first is refused at once and
  // refreshes; the second is refused only after the first has retried with
  // the new token, that is after its refresh was stored.
  std::atomic<int> old_requests{0};
  std::atomic<int> fresh_requests{0};
  server_.on("GET", kUsagePath, [&](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("Authorization") == "Bearer fresh-access") {
      ++fresh_requests;
      response.set_content(kOpenAiUsage, "application/json");
      return;
    }
    if (++old_requests == 2) {
      EXPECT_TRUE(eventually([&] { return fresh_requests > 0; }));
    }
    response.status = 401;
    response.set_content(R"({"detail":"token expired"})", "application/json");
  });
  // The refresh waits until the second poll's old-token request is out, so
  // that poll has certainly loaded the credential that is being replaced.
  rotating_token_endpoint([&] { EXPECT_TRUE(eventually([&] { return old_requests >= 2; })); });

  const std::string args = R"({"providerProfileId":"o-1"})";
  std::promise<CommandResult> one, two;
  start("get_usage", args, one);
  start("get_usage", args, two);
  dispatcher_.wait_idle();

  for (auto* answer : {&one, &two}) {
    CommandResult result = answer->get_future().get();
    ASSERT_TRUE(result) << result.error();
  }
  EXPECT_EQ(requests_to(kTokenPath), 1u);
  EXPECT_EQ(old_requests, 2);
  EXPECT_EQ(fresh_requests, 2);
}

TEST_F(UsagePollingTest, APollReadsNoMonitorsWritesNoSettingsAndReadsTheCredentialOnce) {
  // Settings that a full read would normalise and write back: the profiles
  // have no refresh intervals.
  settings::Settings record = settings::Settings::defaults();
  record.provider_profiles = {{"o-1", ProviderKind::openai, {}}, {"a-1", ProviderKind::anthropic, {}}};
  const auto path = settings::settings_path();
  meterlo::testing::write_text(path, settings::serialize_pretty(record));
  const auto inode = [&] {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const ino_t inode_before = inode();
  const std::string text_before = meterlo::testing::read_text(path);

  // Any monitor query would fail the poll.
  shell_.fail_operation("monitors", "no monitors for polls");
  shell_.fail_operation("primary_monitor", "no monitors for polls");

  store("o-1", oauth_credential(ProviderKind::openai, "a", "r", 0, "acct-1"));
  store("a-1", oauth_credential(ProviderKind::anthropic, "a", "r", 0));
  server_.reply("GET", kUsagePath, 200, kOpenAiUsage);
  server_.reply(
      "GET", "/api/oauth/profile", 200,
      R"({"account":{"uuid":"acc"},"organization":{"uuid":"org-1","name":"Acme","organization_type":"team"}})");

  struct Case {
    const char* command;
    const char* id;
  };
  const Case polls[] = {{"get_usage", "o-1"}, {"get_provider_auth_status", "o-1"}, {"get_organizations", "a-1"}};
  for (const Case& c : polls) {
    SCOPED_TRACE(c.command);
    accounts_.backend->clear_calls();
    ok(c.command, std::string(R"({"providerProfileId":")") + c.id + "\"}");
    EXPECT_EQ(credential_reads(c.id), 1u);
  }
  {
    // The account id for analytics came from the credential of the request.
    std::lock_guard<std::mutex> guard(state_.analytics_lock);
    EXPECT_EQ(state_.usage_analytics.current().at("o-1").provider->account_id_hash,
              analytics::anonymize_account_id(ProviderKind::openai, "acct-1"));
  }

  EXPECT_EQ(meterlo::testing::read_text(path), text_before);
  EXPECT_EQ(inode(), inode_before) << "the file was replaced";

  // A full settings read, by contrast, asks for the monitors and rewrites.
  EXPECT_EQ(settings::read_settings(shell_).error(), "no monitors for polls");
  shell_.fail_operation("monitors", "");
  shell_.fail_operation("primary_monitor", "");
  ASSERT_TRUE(settings::read_settings(shell_));
  EXPECT_NE(inode(), inode_before);
}

}  // namespace
}  // namespace meterlo::commands
