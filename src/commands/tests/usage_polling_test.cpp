// What a card's polling costs, how polls of one profile share a request and
// how they meet a rotating refresh token: get_usage, get_provider_auth_status
// and get_organizations with the real provider clients against a fake server.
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
using meterlo::testing::api_key_credential;
using meterlo::testing::CommandTest;
using meterlo::testing::FakeServer;
using meterlo::testing::now_millis;
using meterlo::testing::oauth_credential;
using tessun::ProviderKind;

constexpr const char* kUsagePath = "/backend-api/wham/usage";
constexpr const char* kCreditsPath = "/backend-api/wham/rate-limit-reset-credits";
constexpr const char* kTokenPath = "/oauth/token";
constexpr const char* kConsumePath = "/backend-api/wham/rate-limit-reset-credits/consume";
constexpr const char* kOpenAiUsage =
    R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":25,"limit_window_seconds":18000}}})";
constexpr const char* kZaiQuotaPath = "/api/monitor/usage/quota/limit";
constexpr const char* kZaiQuota =
    R"({"code":200,"success":true,"data":{"limits":[{"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":40,)"
    R"("nextResetTime":4102444800000}]}})";
constexpr const char* kZaiAnswer =
    R"({"five_hour":{"utilization":40.0,"resets_at":"2100-01-01T00:00:00+00:00"},"seven_day":null,"plan_type":null,)"
    R"("rate_limit_reset_credits":null,"extra_windows":[],"accountEmail":null})";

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
    for (Endpoint endpoint :
         {Endpoint::openai_backend, Endpoint::openai_signin, Endpoint::anthropic_api, Endpoint::z_ai_api}) {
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
        accounts_.keyring().target_name(haspel::ChunkedCredentialStore::meta_entry("auth-" + id));
    std::size_t n = 0;
    for (const auto& call : accounts_.backend->calls()) {
      if (call.operation == MemoryCredentialBackend::Operation::Read && call.target == meta) ++n;
    }
    return n;
  }

  // Starts a command without waiting for it; `answer` receives its result.
  // `window` names the page that calls, as the bridge does (none: a tool).
  void start(const std::string& command, const std::string& args, std::promise<CommandResult>& answer,
             const std::string& window = {}) {
    ASSERT_TRUE(dispatcher_.invoke_parsed(
        command, Json::parse(args), [&answer](CommandResult r) { answer.set_value(std::move(r)); }, window));
  }

  FakeServer server_;
};

TEST_F(UsagePollingTest, ConcurrentPollsOfAnExpiringCredentialRefreshItOnce) {
  profiles({{"o-1", ProviderKind::openai}});
  store("o-1", oauth_credential(ProviderKind::openai, "old-access", "first-refresh", now_millis() + 30 * 1000, "acct"));
  server_.reply("GET", kUsagePath, 200, kOpenAiUsage);
  // The first refresh is held until the second poll has loaded the same
  // expiring credential, so both polls want a refresh at once. The card's
  // two polls differ: two usage polls of one profile share one request.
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
  start("get_provider_auth_status", args, two);
  EXPECT_TRUE(meterlo::testing::poll_until([&] { return credential_reads("o-1") > reads; }));
  second_loaded.open();
  dispatcher_.wait_idle();

  CommandResult usage = one.get_future().get();
  ASSERT_TRUE(usage) << usage.error();
  EXPECT_NE(usage->find("\"plus\""), std::string::npos) << *usage;
  CommandResult status = two.get_future().get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, "true");
  EXPECT_EQ(requests_to(kTokenPath), 1u);
  EXPECT_EQ(requests_to(kUsagePath, "Bearer fresh-access"), 1u);
  EXPECT_EQ(requests_to(kUsagePath, "Bearer old-access"), 0u);
  EXPECT_EQ(stored("o-1", ProviderKind::openai)->refresh, "rotated-1");
}

TEST_F(UsagePollingTest, AnUnauthorizedCallAfterAFinishedRefreshTakesTheStoredCredential) {
  profiles({{"o-1", ProviderKind::openai}});
  store("o-1", oauth_credential(ProviderKind::openai, "old-access", "first-refresh", 0, "acct"));
  // A usage poll and a reset-credit use (two usage polls would share one
  // request) both send the old token. The first is refused at once and
  // refreshes; the second is refused only after the first has retried with
  // the new token, that is after its refresh was stored.
  std::atomic<int> old_requests{0};
  std::atomic<int> fresh_requests{0};
  auto respond = [&](const char* body) {
    return [&, body](const httplib::Request& request, httplib::Response& response) {
      if (request.get_header_value("Authorization") == "Bearer fresh-access") {
        ++fresh_requests;
        response.set_content(body, "application/json");
        return;
      }
      if (++old_requests == 2) {
        EXPECT_TRUE(meterlo::testing::poll_until([&] { return fresh_requests > 0; }));
      }
      response.status = 401;
      response.set_content(R"({"detail":"token expired"})", "application/json");
    };
  };
  server_.on("GET", kUsagePath, respond(kOpenAiUsage));
  server_.on("POST", kConsumePath, respond(R"({"code":"reset","windows_reset":1})"));
  // The refresh waits until the second call's old-token request is out, so
  // that call has certainly loaded the credential that is being replaced.
  rotating_token_endpoint([&] { EXPECT_TRUE(meterlo::testing::poll_until([&] { return old_requests >= 2; })); });

  std::promise<CommandResult> one, two;
  start("get_usage", R"({"providerProfileId":"o-1"})", one);
  start("consume_openai_usage_reset", R"({"providerProfileId":"o-1","idempotencyKey":"k","creditId":"c"})", two);
  dispatcher_.wait_idle();

  for (auto* answer : {&one, &two}) {
    CommandResult result = answer->get_future().get();
    ASSERT_TRUE(result) << result.error();
  }
  EXPECT_EQ(requests_to(kTokenPath), 1u);
  EXPECT_EQ(old_requests, 2);
  EXPECT_EQ(fresh_requests, 2);
}

TEST_F(UsagePollingTest, TwoWindowsPollingOneProfileAtOnceShareOneRequest) {
  profiles({{"z-1", ProviderKind::z_ai}, {"z-2", ProviderKind::z_ai}});
  store("z-1", api_key_credential(ProviderKind::z_ai, "key-1"));
  store("z-2", api_key_credential(ProviderKind::z_ai, "key-2"));
  // The first request is held until the widget's poll waits for it.
  Gate held;
  std::atomic<bool> first{true};
  server_.on("GET", kZaiQuotaPath, [&](const httplib::Request&, httplib::Response& response) {
    if (first.exchange(false)) {
      EXPECT_TRUE(held.wait());
    }
    response.set_content(kZaiQuota, "application/json");
  });

  std::promise<CommandResult> card, widget_row, other_profile, next_poll;
  start("get_usage", R"({"providerProfileId":"z-1"})", card, "main");
  ASSERT_TRUE(meterlo::testing::poll_until([&] { return requests_to(kZaiQuotaPath) == 1; }));
  start("get_usage", R"({"providerProfileId":"z-1","organizationId":"z-1"})", widget_row, "widget");
  ASSERT_TRUE(meterlo::testing::poll_until([&] { return state_.usage_fetches.waiting("z-1") == 1; }));
  // Another profile does not wait for it.
  start("get_usage", R"({"providerProfileId":"z-2"})", other_profile, "widget");
  ASSERT_EQ(other_profile.get_future().wait_for(20s), std::future_status::ready);
  held.open();
  dispatcher_.wait_idle();

  for (auto* answer : {&card, &widget_row}) {
    CommandResult result = answer->get_future().get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, kZaiAnswer);
  }
  EXPECT_EQ(requests_to(kZaiQuotaPath, "Bearer key-1"), 1u);
  EXPECT_EQ(requests_to(kZaiQuotaPath, "Bearer key-2"), 1u);

  // A window never gets an answer it has had: its next poll asks again.
  start("get_usage", R"({"providerProfileId":"z-1"})", next_poll, "main");
  dispatcher_.wait_idle();
  EXPECT_EQ(next_poll.get_future().get().value(), kZaiAnswer);
  EXPECT_EQ(requests_to(kZaiQuotaPath, "Bearer key-1"), 2u);
}

TEST_F(UsagePollingTest, AfterASignInOrSignOutNoPollGetsTheOldUsage) {
  profiles({{"z-1", ProviderKind::z_ai}});
  store("z-1", api_key_credential(ProviderKind::z_ai, "old-key"));
  Gate held;
  std::atomic<bool> first{true};
  server_.on("GET", kZaiQuotaPath, [&](const httplib::Request&, httplib::Response& response) {
    if (first.exchange(false)) {
      EXPECT_TRUE(held.wait());
    }
    response.set_content(kZaiQuota, "application/json");
  });

  // Signed out while a poll waits for the provider: the next poll does not
  // wait for that request; it finds no key.
  std::promise<CommandResult> before, removed, after;
  start("get_usage", R"({"providerProfileId":"z-1"})", before);
  ASSERT_TRUE(meterlo::testing::poll_until([&] { return requests_to(kZaiQuotaPath) == 1; }));
  start("remove_auth", R"({"providerProfileId":"z-1"})", removed);
  ASSERT_EQ(removed.get_future().wait_for(20s), std::future_status::ready);
  start("get_usage", R"({"providerProfileId":"z-1"})", after);
  auto after_answer = after.get_future();
  ASSERT_EQ(after_answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(after_answer.get().error(), "Z.ai API key not found.");
  held.open();
  dispatcher_.wait_idle();
  EXPECT_EQ(before.get_future().get().value(), kZaiAnswer);

  // A new key right after one window's answer: the other window's poll
  // asks with it.
  ok("set_z_ai_api_key", R"({"providerProfileId":"z-1","apiKey":"new-key"})");
  for (const char* key : {"newer-key", "newest-key"}) {
    std::promise<CommandResult> main_poll, widget_poll;
    start("get_usage", R"({"providerProfileId":"z-1"})", main_poll, "main");
    ASSERT_TRUE(main_poll.get_future().get());
    ok("set_z_ai_api_key", std::string(R"({"providerProfileId":"z-1","apiKey":")") + key + "\"}");
    start("get_usage", R"({"providerProfileId":"z-1"})", widget_poll, "widget");
    ASSERT_TRUE(widget_poll.get_future().get());
    // The sign-in's check of the key, and the widget's poll.
    EXPECT_EQ(requests_to(kZaiQuotaPath, std::string("Bearer ") + key), 2u);
  }
}

// The card refreshes after a redemption while the widget's poll from before
// it is still on its way: the card must not be handed the old usage.
TEST_F(UsagePollingTest, AfterARedemptionTheRefreshGetsTheNewUsage) {
  profiles({{"o-1", ProviderKind::openai}});
  store("o-1", oauth_credential(ProviderKind::openai, "access", "r", 0, "acct"));
  Gate held;
  std::atomic<bool> first{true};
  server_.on("GET", kUsagePath, [&](const httplib::Request&, httplib::Response& response) {
    const bool before_reset = first.exchange(false);
    if (before_reset) {
      EXPECT_TRUE(held.wait());
    }
    response.set_content(
        std::string(R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":)") +
            (before_reset ? "80" : "0") + R"(,"limit_window_seconds":18000}}})",
        "application/json");
  });
  server_.reply("POST", kConsumePath, 200, R"({"code":"reset","windows_reset":1})");

  const std::string args = R"({"providerProfileId":"o-1"})";
  std::promise<CommandResult> widget_poll, redeemed, card_refresh;
  start("get_usage", args, widget_poll, "widget");
  ASSERT_TRUE(meterlo::testing::poll_until([&] { return requests_to(kUsagePath) == 1; }));
  start("consume_openai_usage_reset", R"({"providerProfileId":"o-1","idempotencyKey":"k","creditId":"c"})", redeemed,
        "main");
  ASSERT_TRUE(redeemed.get_future().get());
  start("get_usage", args, card_refresh, "main");
  // Either it asks anew, or (wrongly) it waits for the widget's request.
  ASSERT_TRUE(meterlo::testing::poll_until(
      [&] { return requests_to(kUsagePath) == 2 || state_.usage_fetches.waiting("o-1") > 0; }));
  held.open();
  dispatcher_.wait_idle();

  CommandResult card = card_refresh.get_future().get();
  ASSERT_TRUE(card) << card.error();
  EXPECT_NE(card->find(R"("utilization":0.0)"), std::string::npos) << *card;
  CommandResult widget = widget_poll.get_future().get();
  ASSERT_TRUE(widget) << widget.error();
  EXPECT_NE(widget->find(R"("utilization":80.0)"), std::string::npos) << "the request in flight keeps its caller";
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

  // A shell that knows the desktop's monitors, so that a full read asks for
  // them; any monitor query would fail the poll.
  app::ShellMonitor screen;
  screen.name = "DP-1";
  screen.width = 1920;
  screen.height = 1080;
  shell_.set_monitors({screen}, 0);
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
