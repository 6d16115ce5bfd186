/*
 * Tests the analytics and bug-report commands against two local fake servers. FakeRelay stands in
 * for the analytics relay, and provider_ for the provider's usage and sign-in endpoints, whose
 * base URLs the fixture redirects in its constructor and resets in its destructor. Relay request
 * bodies are parsed as protobuf events, so tests can check event kind, profile id, plan type and
 * account hash. Helpers sign a profile in with a stored OAuth credential and seed usage_analytics
 * with a recorded, reported snapshot, so removal can be shown to forget exactly one profile.
 */
#include "commands/analytics_commands.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_test.h"
#include "relay/analytics.pb.h"
#include "test_relay.h"

namespace meterlo::commands {
namespace {

using meterlo::relay::testing::FakeRelay;
using tessun::ProviderKind;

constexpr const char* kAnalyticsPath = "/v1/analytics";
constexpr const char* kUsagePath = "/backend-api/wham/usage";
constexpr const char* kCreditsPath = "/backend-api/wham/rate-limit-reset-credits";

// The analytics commands with a fake relay and a fake OpenAI back end.
class AnalyticsCommandsTest : public meterlo::testing::CommandTest {
 protected:
  AnalyticsCommandsTest() {
    // Every test starts with the relay answering analytics posts with 204; cases that need another
    // status register a new reply.
    relay_.server.reply("POST", kAnalyticsPath, 204, "", "text/plain");
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::openai_backend, provider_.base_url());
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::openai_signin, provider_.base_url());
  }
  ~AnalyticsCommandsTest() override {
    // Outstanding commands finish first, so none reaches an endpoint after its URL has been reset.
    dispatcher_.wait_idle();
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::openai_backend, "http://127.0.0.1:1");
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::openai_signin, "http://127.0.0.1:1");
  }

  void sign_in(const std::string& id, std::optional<std::string> account) {
    // The credential expires one hour (3,600,000 ms) after the current time.
    store(id, meterlo::testing::oauth_credential(ProviderKind::openai, "access", "refresh",
                                                 meterlo::testing::now_millis() + 3'600'000, account));
  }
  std::vector<meterlo::relay::analytics::wire::ProviderEvent> provider_events() const {
    std::vector<meterlo::relay::analytics::wire::ProviderEvent> events;
    for (const auto& request : relay_.server.requests()) {
      meterlo::relay::analytics::wire::ProviderEvent event;
      // Every relay request is read as a ProviderEvent; a body that does not parse fails the test
      // here.
      EXPECT_TRUE(event.ParseFromString(request.body));
      events.push_back(std::move(event));
    }
    return events;
  }
  void record(const std::string& id) {
    tessun::UsageData usage;
    usage.five_hour = tessun::UsageWindow{5.0, std::nullopt};
    std::lock_guard<std::mutex> guard(state_.analytics_lock);
    // The snapshot is recorded under the analytics lock, and any pending snapshots are then marked
    // reported. The profile is then in both current() and reported(), with nothing pending.
    state_.usage_analytics.record_usage(ProviderKind::openai, id, "", usage);
    if (auto pending = state_.usage_analytics.pending_snapshots()) state_.usage_analytics.mark_reported(*pending);
  }

  FakeRelay relay_;
  meterlo::testing::FakeServer provider_;
};

TEST_F(AnalyticsCommandsTest, AddProviderForUnknownProfileFailsAndSendsNothing) {
  profiles({{"o-1", ProviderKind::openai}});
  // The unknown profile is refused before any request is made, so the relay sees nothing.
  const CommandResult result = call("analytics_add_provider", R"({"providerProfileId": "missing"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Provider profile not found");
  EXPECT_TRUE(relay_.server.requests().empty());
}

TEST_F(AnalyticsCommandsTest, AddProviderSendsThePlanTypeOfAUsageRead) {
  // The usage reply supplies plan_type "pro", and the credits endpoint gets a valid empty answer
  // as well.
  provider_.reply(
      "GET", kUsagePath, 200,
      R"({"plan_type":"pro","rate_limit":{"primary_window":{"used_percent":25,"limit_window_seconds":18000}}})",
      "application/json");
  provider_.reply("GET", kCreditsPath, 200, R"({"credits":[],"available_count":0})", "application/json");
  profiles({{"o-1", ProviderKind::openai}});
  sign_in("o-1", "account-1");
  const CommandResult result = call("analytics_add_provider", R"({"providerProfileId": "o-1"})");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "null");
  const auto events = provider_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].common().event_kind(), meterlo::relay::analytics::wire::PROVIDER_ADDED);
  EXPECT_EQ(events[0].provider().provider_profile_id(), "o-1");
  EXPECT_EQ(events[0].provider().plan_type(), "pro");
  // The expected hash comes from the same anonymize function, so the test checks that both the
  // top-level and the nested field carry it without fixing its value.
  const std::string hash = meterlo::analytics::anonymize_account_id(ProviderKind::openai, "account-1");
  EXPECT_EQ(events[0].account_id_hash(), hash);
  EXPECT_EQ(events[0].provider().account_id_hash(), hash);
  std::lock_guard<std::mutex> guard(state_.analytics_lock);
  // Adding a provider sends its event but records no usage in usage_analytics.
  EXPECT_TRUE(state_.usage_analytics.current().empty());  // not recorded
}

TEST_F(AnalyticsCommandsTest, AddProviderWithFailingUsageWarnsAndSendsAnEmptyPlanType) {
  profiles({{"o-1", ProviderKind::openai}});  // never signed in
  const auto mark = meterlo::testing::LogCapture::instance().mark();
  // Without a credential the plan lookup fails. The command still succeeds and sends an event with
  // an empty plan type and account hash.
  const CommandResult result = call("analytics_add_provider", R"({"providerProfileId": "o-1"})");
  ASSERT_TRUE(result) << result.error();
  bool warned = false;
  for (const auto& line : meterlo::testing::LogCapture::instance().lines_since(mark)) {
    // A prefix match, because the error text at the end of the warning varies.
    if (line.rfind("WARN analytics_add_provider - Provider plan type lookup failed(providerKind: openai, "
                   "providerProfileId: o-1, error: ",
                   0) == 0) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
  const auto events = provider_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].provider().plan_type(), "");
  EXPECT_EQ(events[0].account_id_hash(), "");
}

TEST_F(AnalyticsCommandsTest, RemoveProviderForgetsTheProfileEvenWhenTheSendFails) {
  struct Case {
    const char* name;
    const char* args;
    int relay_status;
    const char* plan_type;
  };
  // A null planType is sent as an empty plan type and a string as itself. A relay 500 makes the
  // command fail after still sending its one event.
  const std::vector<Case> cases = {
      {"null plan", R"({"providerKind": "openai", "providerProfileId": "o-1", "planType": null})", 204, ""},
      {"plan", R"({"providerKind": "openai", "providerProfileId": "o-1", "planType": "plus"})", 204, "plus"},
      {"relay refuses", R"({"providerKind": "openai", "providerProfileId": "o-1", "planType": "plus"})", 500, "plus"},
  };
  for (const Case& c : cases) {
    // Requests are cleared and the reply replaced each round, so counts cover this case alone.
    relay_.server.clear_requests();
    relay_.server.reply("POST", kAnalyticsPath, c.relay_status, "", "text/plain");
    record("o-1");
    // o-2 is the control: it must survive while o-1 is forgotten.
    record("o-2");
    const CommandResult result = call("analytics_remove_provider", c.args);
    if (c.relay_status == 204) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), "Analytics relay returned HTTP 500 Internal Server Error") << c.name;
    }
    const auto events = provider_events();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].common().event_kind(), meterlo::relay::analytics::wire::PROVIDER_REMOVED) << c.name;
    EXPECT_EQ(events[0].provider().plan_type(), c.plan_type) << c.name;
    EXPECT_EQ(events[0].account_id_hash(), "") << c.name;  // no credential stored
    std::lock_guard<std::mutex> guard(state_.analytics_lock);
    // o-1 is forgotten from both maps even in the 500 case, and nothing is left pending.
    EXPECT_EQ(state_.usage_analytics.current().count("o-1"), 0u) << c.name;
    EXPECT_EQ(state_.usage_analytics.reported().count("o-1"), 0u) << c.name;
    EXPECT_EQ(state_.usage_analytics.current().count("o-2"), 1u) << c.name;
    EXPECT_FALSE(state_.usage_analytics.pending_snapshots().has_value()) << c.name;
  }
}

TEST_F(AnalyticsCommandsTest, BadArgumentsAreRefusedBeforeAnythingIsSent) {
  // Each case fails argument parsing: an unknown kind, a missing kind, a missing profile id, and
  // add with no profile id.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"analytics_remove_provider", R"({"providerKind": "bing", "providerProfileId": "o-1", "planType": null})"},
      {"analytics_remove_provider", R"({"providerProfileId": "o-1", "planType": null})"},
      {"analytics_remove_provider", R"({"providerKind": "openai", "planType": null})"},
      {"analytics_add_provider", R"({})"},
  };
  for (const auto& [command, args] : cases) {
    const CommandResult result = call(command, args);
    ASSERT_FALSE(result) << args;
    EXPECT_NE(result.error().find("invalid args `"), std::string::npos) << result.error();
  }
  EXPECT_TRUE(relay_.server.requests().empty());
}

TEST_F(AnalyticsCommandsTest, UpdateInstallRequestedSendsItsEvent) {
  const CommandResult result = call("analytics_app_update_install_requested", "{}");
  ASSERT_TRUE(result) << result.error();
  const auto requests = relay_.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  meterlo::relay::analytics::wire::AppEvent event;
  ASSERT_TRUE(event.ParseFromString(requests[0].body));
  EXPECT_EQ(event.common().event_kind(), meterlo::relay::analytics::wire::APP_UPDATE_INSTALL_REQUESTED);

  // With the relay pointed at another address, the same command fails, so a send error reaches the
  // answer.
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, "http://127.0.0.1:1");
  EXPECT_FALSE(call("analytics_app_update_install_requested", "{}"));
}

// The parts of a multipart body, by name: (file name, content type, content).
struct Part {
  std::string filename;
  std::string content_type;
  std::string content;
};

TEST_F(AnalyticsCommandsTest, ReportBugUploadsNoteAndLogFile) {
  struct Case {
    const char* name;
    std::optional<std::string> log;  // nullopt: no log file
    std::string note;
    std::string expected_log;
  };
  const std::vector<Case> cases = {
      {"log file", std::string("line one\nline two\n"), "It broke.", "line one\nline two\n"},
      {"missing log file", std::nullopt, "", "The application log file could not be read."},
      {"untrimmed note", std::string(""), "  spaced  ", ""},
  };
  // The handler stays with the server after a case ends, so what it writes
  // to lives as long as the test.
  std::vector<std::map<std::string, Part>> received;
  std::mutex mutex;
  // The handler copies each multipart file into a Part keyed by field name, then answers 204.
  relay_.server.on("POST", "/v1/bug-report", [&](const httplib::Request& request, httplib::Response& response) {
    std::map<std::string, Part> parts;
    for (const auto& [name, file] : request.files) parts[name] = Part{file.filename, file.content_type, file.content};
    std::lock_guard<std::mutex> guard(mutex);
    received.push_back(std::move(parts));
    response.status = 204;
  });
  for (const Case& c : cases) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      // Cleared under the lock, so each case sees only its own upload.
      received.clear();
    }
    const auto log = meterlo::settings::log_file_path();
    // The log file is removed before each case and written back only when the case has log text,
    // so the missing case truly has no file.
    std::filesystem::remove(log);
    if (c.log) {
      std::filesystem::create_directories(log.parent_path());
      std::ofstream(log, std::ios::binary) << *c.log;
    }
    // nlohmann::json escapes the note, so the spaced note must arrive with its spaces intact.
    const nlohmann::json args = {{"note", c.note}};
    const auto mark = meterlo::testing::LogCapture::instance().mark();
    const CommandResult result = call("report_bug", args.dump());
    std::size_t read_warnings = 0;
    for (const auto& line : meterlo::testing::LogCapture::instance().lines_since(mark)) {
      if (line.rfind("WARN send - Failed to read log file for bug report(path: " + log.string() + ", error: ", 0) ==
          0) {
        ++read_warnings;
      }
    }
    // A missing log gives exactly one WARN from send and a fixed sentence as the logFile content.
    // A present file, even an empty one, gives none.
    EXPECT_EQ(read_warnings, c.log ? 0u : 1u) << c.name;
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, "null");
    std::lock_guard<std::mutex> guard(mutex);
    ASSERT_EQ(received.size(), 1u) << c.name;
    auto& parts = received[0];
    // The four parts are os, appVersion, note and logFile; logFile carries a file name and a
    // text/plain type, while os has no type.
    ASSERT_EQ(parts.size(), 4u) << c.name;
    EXPECT_EQ(parts["os"].content, "linux");
    EXPECT_EQ(parts["os"].content_type, "");
    EXPECT_FALSE(parts["appVersion"].content.empty());
    EXPECT_EQ(parts["note"].content, c.note) << c.name;
    EXPECT_EQ(parts["logFile"].content, c.expected_log) << c.name;
    EXPECT_EQ(parts["logFile"].filename, "Meterlo.log");
    EXPECT_EQ(parts["logFile"].content_type, "text/plain");
  }
}

TEST_F(AnalyticsCommandsTest, ReportBugFailuresAreOneSentence) {
  // For a 413 from the relay, the page gets one sentence while the log line carries the status and
  // its reason phrase.
  relay_.server.reply("POST", "/v1/bug-report", 413, "", "text/plain");
  const auto mark = meterlo::testing::LogCapture::instance().mark();
  CommandResult result = call("report_bug", R"({"note": "big"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to send bug report.");
  bool logged = false;
  for (const auto& line : meterlo::testing::LogCapture::instance().lines_since(mark)) {
    if (line == "ERROR send - Bug report relay rejected request(status: 413 Payload Too Large)") logged = true;
  }
  EXPECT_TRUE(logged);

  // With the relay pointed elsewhere the answer is the same sentence, and a call with no note also
  // fails.
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, "http://127.0.0.1:1");
  result = call("report_bug", R"({"note": "x"})");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Failed to send bug report.");
  EXPECT_FALSE(call("report_bug", "{}"));
}

// A build whose relay is the reserved placeholder sends nothing and asks
// nobody: the analytics commands answer as if sent (the page has nothing
// to do about it), without the usage read or the keyring look-up they do
// for their event; a bug report the user asked for fails with its own
// sentence and one log line.
TEST_F(AnalyticsCommandsTest, WithoutARelayNothingIsSentOrLookedUp) {
  // The profile is signed in and recorded first, so a skipped look-up or a forgotten snapshot
  // shows in the checks below.
  profiles({{"o-1", ProviderKind::openai}});
  sign_in("o-1", "account-1");
  record("o-1");
  // .invalid is a reserved top-level name, used here as a relay address the build treats as none.
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, "https://relay.meterlo.invalid");
  const auto mark = meterlo::testing::LogCapture::instance().mark();

  EXPECT_EQ(ok("analytics_add_provider", R"({"providerProfileId": "o-1"})"), "null");
  EXPECT_EQ(
      ok("analytics_remove_provider", R"({"providerKind": "openai", "providerProfileId": "o-1", "planType": null})"),
      "null");
  EXPECT_EQ(ok("analytics_app_update_install_requested"), "null");
  EXPECT_EQ(error("report_bug", R"({"note": "It broke."})"), "Bug reports are off in this build: it names no relay.");

  // Neither server saw a request: no usage read for the plan type and no relay post.
  EXPECT_TRUE(provider_.requests().empty());
  EXPECT_TRUE(relay_.server.requests().empty());
  {
    std::lock_guard<std::mutex> guard(state_.analytics_lock);
    EXPECT_EQ(state_.usage_analytics.current().count("o-1"), 0u) << "the removed profile is still forgotten";
  }
  // Exactly one WARN line appears since the mark, so the skipped analytics commands log nothing of
  // their own.
  EXPECT_EQ(meterlo::testing::LogCapture::instance().lines_since(mark),
            std::vector<std::string>{"WARN send - Bug report not sent: this build names no relay(address: "
                                     "https://relay.meterlo.invalid)"});
}

}  // namespace
}  // namespace meterlo::commands
