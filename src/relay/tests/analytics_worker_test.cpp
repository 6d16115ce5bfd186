/*
 * Tests the analytics worker against a fake relay and a fake OpenAI back end. Usage recorded into
 * the shared application state, under its analytics lock, must come out as usage-snapshot events.
 * Signed-in OpenAI profiles' statistics must come out as provider-statistics events, each posted
 * to the relay as a protobuf body. The fixture points both endpoints at local servers for the
 * test's lifetime and sets addresses that refuse connections afterwards. Helpers split the relay's
 * recorded bodies by reading each one's common event kind first. The later tests run the
 * background loop and start(), and use the kernel's thread names to see whether the worker thread
 * exists.
 */
#include "relay/analytics_worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "command_test.h"
#include "relay/analytics.pb.h"
#include "test_relay.h"

namespace meterlo::relay::analytics {
namespace {

using meterlo::relay::testing::FakeRelay;
using tessun::ProviderKind;

constexpr const char* kAnalyticsPath = "/v1/analytics";
constexpr const char* kStatisticsPath = "/backend-api/wham/profiles/me";
// A profile reply whose total_threads (31), stats_as_of and most_used_reasoning_effort ("high")
// the statistics test expects in the sent entry.
constexpr const char* kStatisticsBody = R"({
  "stats": {"lifetime_tokens": 1000, "peak_daily_tokens": 200, "current_streak_days": 4, "total_threads": 31,
            "longest_running_turn_sec": 540, "fast_mode_usage_percentage": 12.5, "total_skills_used": 40,
            "unique_skills_used": 7, "most_used_reasoning_effort": "high",
            "most_used_reasoning_effort_percentage": 63},
  "metadata": {"stats_as_of": "2025-01-31", "generated_at": "2025-01-31T17:00:00Z"}
})";

// Only the five-hour window is set, with a fixed reset time, so the utilization alone decides
// whether two snapshots differ; nullopt leaves the plan unset.
tessun::UsageData usage(double five_hour, std::optional<std::string> plan = "plus") {
  tessun::UsageData data;
  data.five_hour = tessun::UsageWindow{five_hour, std::string("2026-01-01T00:00:00Z")};
  data.plan_type = std::move(plan);
  return data;
}

template <class Message>
Message decode(const std::string& body) {
  Message message;
  EXPECT_TRUE(message.ParseFromString(body));
  return message;
}

// The command tests' data folder, keyring, shell and application state,
// and a fake relay; the OpenAI back end points at a second fake server.
class AnalyticsWorkerTest : public meterlo::testing::CommandTest {
 protected:
  AnalyticsWorkerTest() {
    // The relay's default answer to every analytics POST; tests replace it with reply() or on().
    relay_.server.reply("POST", kAnalyticsPath, 204, "", "text/plain");
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::openai_backend, provider_.base_url());
  }
  ~AnalyticsWorkerTest() override {
    // Port 1 on loopback refuses connections, so no later test's worker reaches this test's
    // provider server.
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::openai_backend, "http://127.0.0.1:1");
  }

  void sign_in(const std::string& id, const std::string& access, std::optional<std::string> account = std::nullopt) {
    // The credential expires an hour past now; the account, when given, is what the statistics
    // entries carry as a hashed account id.
    store(id, meterlo::testing::oauth_credential(ProviderKind::openai, access, "refresh",
                                                 meterlo::testing::now_millis() + 3'600'000, account));
  }
  void record(ProviderKind kind, const std::string& id, const tessun::UsageData& data) {
    // Takes analytics_lock as the worker's state expects, so recording from a relay handler's
    // thread cannot race the cycle.
    std::lock_guard<std::mutex> guard(state_.analytics_lock);
    state_.usage_analytics.record_usage(kind, id, "", data);
  }
  std::vector<std::string> relay_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : relay_.server.requests()) bodies.push_back(request.body);
    return bodies;
  }
  // Every event starts with its common part, so any event message reads the kind.
  static wire::EventKind kind_of(const std::string& body) {
    wire::AppEvent event;
    (void)event.ParseFromString(body);
    return event.common().event_kind();
  }
  std::vector<wire::UsageSnapshotEvent> snapshot_events() const {
    std::vector<wire::UsageSnapshotEvent> events;
    for (const auto& body : relay_bodies()) {
      // Bodies of other kinds are skipped before decoding, so decode's parse expectation is only
      // applied to snapshot bodies.
      if (kind_of(body) != wire::USAGE_SNAPSHOT) continue;
      auto event = decode<wire::UsageSnapshotEvent>(body);
      if (event.common().event_kind() == wire::USAGE_SNAPSHOT) events.push_back(std::move(event));
    }
    return events;
  }
  std::vector<wire::ProviderStatisticsEvent> statistics_events() const {
    std::vector<wire::ProviderStatisticsEvent> events;
    for (const auto& body : relay_bodies()) {
      if (kind_of(body) != wire::PROVIDER_STATISTICS) continue;
      auto event = decode<wire::ProviderStatisticsEvent>(body);
      if (event.common().event_kind() == wire::PROVIDER_STATISTICS) events.push_back(std::move(event));
    }
    return events;
  }
  static std::vector<std::string> profile_ids(const wire::UsageSnapshotEvent& event) {
    std::vector<std::string> ids;
    // Entries in the order they were sent, which the tests compare with sorted lists.
    for (const auto& entry : event.entries()) ids.push_back(entry.provider().provider_profile_id());
    return ids;
  }
  // One synchronous pass of the worker over the fixture's shell and state, with no thread or
  // timer.
  void cycle() { worker::run_cycle(shell_, state_); }

  FakeRelay relay_;
  meterlo::testing::FakeServer provider_;
};

TEST_F(AnalyticsWorkerTest, NothingFetchedAndNoOpenAiProfileSendsNothing) {
  profiles({{"anthropic-1", ProviderKind::anthropic}});
  cycle();
  EXPECT_TRUE(relay_.server.requests().empty());
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(AnalyticsWorkerTest, SendsChangedSnapshotsOnceAndAllProfilesOnAChange) {
  record(ProviderKind::openai, "b-profile", usage(10.0));
  record(ProviderKind::anthropic, "a-profile", usage(20.0));
  cycle();
  // b-profile was recorded first, yet the entries come sorted by profile id, so entries(1) is
  // b-profile.
  ASSERT_EQ(snapshot_events().size(), 1u);
  EXPECT_EQ(profile_ids(snapshot_events()[0]), (std::vector<std::string>{"a-profile", "b-profile"}));
  EXPECT_EQ(snapshot_events()[0].entries(1).provider().plan_type(), "plus");

  // The same usage again: nothing new to report.
  record(ProviderKind::openai, "b-profile", usage(10.0));
  cycle();
  EXPECT_EQ(snapshot_events().size(), 1u);

  // One profile changes: both go out, sorted.
  record(ProviderKind::openai, "b-profile", usage(11.0));
  // Only b-profile changed, yet the event carries both profiles; entries(1) is b-profile at 11.0.
  cycle();
  ASSERT_EQ(snapshot_events().size(), 2u);
  EXPECT_EQ(profile_ids(snapshot_events()[1]), (std::vector<std::string>{"a-profile", "b-profile"}));
  EXPECT_EQ(snapshot_events()[1].entries(1).five_hour().utilization(), 11.0);
}

TEST_F(AnalyticsWorkerTest, FailedSnapshotSendIsRepeatedNextCycle) {
  // A 503 counts as a failed send: the fake server still records the body, but nothing is marked
  // reported, so the next cycle posts the same snapshot again.
  relay_.server.reply("POST", kAnalyticsPath, 503, "", "text/plain");
  record(ProviderKind::openai, "o-1", usage(10.0));
  cycle();
  EXPECT_EQ(snapshot_events().size(), 1u);
  {
    std::lock_guard<std::mutex> guard(state_.analytics_lock);
    EXPECT_TRUE(state_.usage_analytics.reported().empty());
  }

  relay_.server.reply("POST", kAnalyticsPath, 200, "", "text/plain");
  cycle();
  // The second post gets a 200 and is accepted; the third cycle has nothing new to send.
  EXPECT_EQ(snapshot_events().size(), 2u);
  cycle();
  EXPECT_EQ(snapshot_events().size(), 2u);  // accepted by now
}

TEST_F(AnalyticsWorkerTest, UnreachableRelayIsDroppedSilently) {
  // Port 1 refuses the connection; the snapshot stays pending and nothing is marked reported.
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, "http://127.0.0.1:1");
  record(ProviderKind::openai, "o-1", usage(10.0));
  cycle();
  std::lock_guard<std::mutex> guard(state_.analytics_lock);
  EXPECT_TRUE(state_.usage_analytics.reported().empty());
  EXPECT_TRUE(state_.usage_analytics.pending_snapshots().has_value());
}

TEST_F(AnalyticsWorkerTest, NanUtilizationIsSentEveryCycle) {
  // Three cycles must give three posts: a NaN utilization is never treated as already reported,
  // and it reaches the wire unchanged.
  record(ProviderKind::openai, "o-1", usage(std::numeric_limits<double>::quiet_NaN()));
  for (int i = 0; i < 3; ++i) cycle();
  ASSERT_EQ(snapshot_events().size(), 3u);
  EXPECT_TRUE(std::isnan(snapshot_events()[2].entries(0).five_hour().utilization()));
}

TEST_F(AnalyticsWorkerTest, UsageChangedDuringTheSendStaysPending) {
  record(ProviderKind::openai, "a", usage(1.0));
  record(ProviderKind::openai, "b", usage(2.0));
  // The relay answers only after "b" changed under the worker.
  relay_.server.on("POST", kAnalyticsPath, [this](const httplib::Request&, httplib::Response& response) {
    record(ProviderKind::openai, "b", usage(3.0));
    response.status = 204;
  });
  cycle();
  // Back to a plain 204, so the next cycle's send does not change b again.
  relay_.server.reply("POST", kAnalyticsPath, 204, "", "text/plain");
  {
    std::lock_guard<std::mutex> guard(state_.analytics_lock);
    // a was unchanged since it was sent and counts as reported; b changed meanwhile and does not.
    EXPECT_EQ(state_.usage_analytics.reported().count("a"), 1u);
    EXPECT_EQ(state_.usage_analytics.reported().count("b"), 0u);
  }
  cycle();
  // The second cycle sends again with b at 3.0 (entries(1) after sorting a, b), and the third
  // cycle sends nothing.
  ASSERT_EQ(snapshot_events().size(), 2u);
  EXPECT_EQ(snapshot_events()[1].entries(1).five_hour().utilization(), 3.0);
  cycle();
  EXPECT_EQ(snapshot_events().size(), 2u);
}

TEST_F(AnalyticsWorkerTest, OpenAiProfileNeverSignedInSendsNoStatisticsAndNoLineOfItsOwn) {
  profiles({{"o-1", ProviderKind::openai}, {"z-1", ProviderKind::z_ai}});
  // Every log line after this mark must come from the keyring's load; the worker adds no line
  // about the missing credential.
  const auto mark = meterlo::testing::LogCapture::instance().mark();
  cycle();
  EXPECT_TRUE(relay_.server.requests().empty());
  EXPECT_TRUE(provider_.requests().empty());
  // The keyring reports the missing credential itself; the worker adds nothing.
  for (const auto& line : meterlo::testing::LogCapture::instance().lines_since(mark)) {
    EXPECT_NE(line.find(" load - "), std::string::npos) << line;
  }
}

// o-2 comes before o-1 in settings, and the entries keep that order, unlike the sorted snapshots;
// a-1 is skipped because it is not OpenAI.
TEST_F(AnalyticsWorkerTest, StatisticsOfEveryOpenAiProfileInSettingsOrderEveryCycle) {
  provider_.reply("GET", kStatisticsPath, 200, kStatisticsBody, "application/json");
  profiles({{"o-2", ProviderKind::openai},
            {"a-1", ProviderKind::anthropic},
            {"o-1", ProviderKind::openai},
            {"o-3", ProviderKind::openai}});
  sign_in("o-2", "access-2", "account-2");
  sign_in("o-1", "access-1");
  // o-3 has no credential and is passed over.

  cycle();
  ASSERT_EQ(statistics_events().size(), 1u);
  const auto first = statistics_events()[0];
  ASSERT_EQ(first.entries_size(), 2);
  EXPECT_EQ(first.entries(0).provider().provider_profile_id(), "o-2");
  EXPECT_EQ(first.entries(1).provider().provider_profile_id(), "o-1");
  EXPECT_EQ(first.entries(0).provider().account_id_hash(),
            meterlo::analytics::anonymize_account_id(ProviderKind::openai, "account-2"));
  EXPECT_EQ(first.entries(0).provider().plan_type(), "");  // no usage fetched yet
  EXPECT_EQ(first.entries(0).total_threads(), 31u);
  EXPECT_EQ(first.entries(0).stats_as_of(), "2025-01-31");
  EXPECT_EQ(first.entries(0).most_used_reasoning_effort(), "high");

  // Nothing changed: sent again; the plan type comes from the usage state.
  record(ProviderKind::openai, "o-2", usage(5.0, "pro"));
  cycle();
  ASSERT_EQ(statistics_events().size(), 2u);
  EXPECT_EQ(statistics_events()[1].entries(0).provider().plan_type(), "pro");
  EXPECT_EQ(statistics_events()[1].entries(1).provider().plan_type(), "");
}

TEST_F(AnalyticsWorkerTest, FailedStatisticsRequestPassesTheProfileOver) {
  // A 500 from the profile endpoint: one request is made for o-1, and no statistics event is sent
  // at all, not even an empty one.
  provider_.reply("GET", kStatisticsPath, 500, "{}", "application/json");
  profiles({{"o-1", ProviderKind::openai}});
  sign_in("o-1", "access-1");
  cycle();
  EXPECT_TRUE(statistics_events().empty());
  EXPECT_EQ(provider_.requests().size(), 1u);
}

TEST_F(AnalyticsWorkerTest, WorkerLoopRunsAtTheInjectedPeriodUntilStopped) {
  // NaN usage makes every cycle post, so the relay's request count counts cycles at the 20 ms
  // period.
  record(ProviderKind::openai, "o-1", usage(std::numeric_limits<double>::quiet_NaN()));
  {
    // At the closing brace, the jthread's destructor requests a stop on this token and joins,
    // which ends run_worker_until.
    std::jthread loop([this](std::stop_token stop) {
      worker::run_worker_until(shell_, state_, std::chrono::milliseconds(20), std::move(stop));
    });
    // The 20-second bound only keeps a failing test from hanging; three cycles normally take tens
    // of milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (relay_.server.requests().size() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }  // stops and joins
  EXPECT_GE(snapshot_events().size(), 3u);
}

// The kernel's names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Each entry under /proc/self/task is one thread of this process, and its comm file holds the
  // thread's name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread that ended between the listing and the read gives no line and is skipped.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

bool worker_running() {
  const auto names = thread_names();
  // The kernel keeps 15 characters of "analytics-worker".
  return std::find(names.begin(), names.end(), "analytics-worke") != names.end();
}

// A build whose relay is the reserved placeholder starts no sender: no
// app-started event, no worker, and one info line says so.
TEST_F(AnalyticsWorkerTest, APlaceholderRelayStartsNothingAndSaysSoOnce) {
  // Makes sure no worker from an earlier test is still running, which would make the check at the
  // end meaningless.
  ASSERT_FALSE(worker_running());
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, "https://relay.meterlo.invalid");
  const auto mark = log_mark();

  // The one-hour period would keep any cycle out of the test anyway; what is checked is that no
  // thread and no event exist at all.
  start(shell_, state_, std::chrono::hours(1));

  EXPECT_EQ(log_since(mark), std::vector<std::string>{"INFO start - Analytics are off: this build names no "
                                                      "relay(address: https://relay.meterlo.invalid)"});
  EXPECT_FALSE(worker_running());
  EXPECT_TRUE(relay_.server.requests().empty());
}

// A loopback relay is a real one: the app-started event goes out and the
// worker runs (here until the test stops it).
TEST_F(AnalyticsWorkerTest, ALoopbackRelayGetsTheStartEventAndAWorker) {
  std::stop_source stop;
  const auto mark = log_mark();

  // The app-started body and the worker's thread name may both appear after start returns, so the
  // loop below polls for both.
  EXPECT_TRUE(start(shell_, state_, std::chrono::hours(1), stop.get_token()));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((relay_bodies().empty() || !worker_running()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Only the app-started event reaches the relay.
  ASSERT_EQ(relay_bodies().size(), 1u);
  EXPECT_EQ(kind_of(relay_bodies().front()), wire::APP_STARTED);
  EXPECT_TRUE(worker_running());
  // A real relay gets no info line, unlike the placeholder.
  EXPECT_TRUE(log_since(mark).empty());
  // Stopping the token ends the worker; the thread's name disappears once it exits, polled under
  // the same deadline.
  stop.request_stop();
  while (worker_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(worker_running());
}

TEST(AnalyticsStatisticsEntryTest, MapsTheRecordAndDefaultsAbsentFields) {
  const AnalyticsProvider provider{1, "o-1", "plus", "hash"};
  struct Case {
    const char* name;
    tessun::openai::ProviderStatistics statistics;
    ProviderStatisticsEntry expected;
  };
  tessun::openai::ProviderStatistics full;
  full.lifetime_tokens = 10;
  full.peak_daily_tokens = 20;
  full.current_streak_days = 3;
  full.longest_streak_days = 4;
  full.total_threads = 30;
  full.longest_running_turn_sec = 40;
  full.fast_mode_usage_percentage = 12.5;
  full.total_skills_used = 99;
  full.unique_skills_used = 6;
  full.most_used_reasoning_effort = tessun::openai::StatisticsReasoningEffort{"high", 63.0};
  full.metadata.stats_as_of = "2025-01-31";
  full.metadata.generated_at = "2025-01-31T17:00:00Z";
  // The entry holds lifetime 10, peak 20, longest turn 40, threads 30, fast mode 12.5 and unique
  // skills 6; the two streaks and total skills used have no place in it.
  ProviderStatisticsEntry full_entry{provider, "2025-01-31", "2025-01-31T17:00:00Z", 10, 20, 40, 30, 12.5, 6,
                                     "high",   63.0};
  tessun::openai::ProviderStatistics effort_without_percentage;
  effort_without_percentage.most_used_reasoning_effort = tessun::openai::StatisticsReasoningEffort{"low", {}};
  // An effort without a percentage keeps its name, with 0.0 as the percentage.
  ProviderStatisticsEntry effort_entry{provider, "", "", 0, 0, 0, 0, 0.0, 0, "low", 0.0};
  const std::vector<Case> cases = {
      {"full", full, full_entry},
      {"empty", {}, ProviderStatisticsEntry{provider, "", "", 0, 0, 0, 0, 0.0, 0, "", 0.0}},
      {"effort without percentage", effort_without_percentage, effort_entry},
  };
  for (const Case& c : cases) {
    // The case name goes into the failure message, so a failure shows which case broke.
    EXPECT_EQ(logger::create_statistics_entry(provider, c.statistics), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace meterlo::relay::analytics
