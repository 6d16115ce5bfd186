/*
 * Tests the analytics sender against a local fake relay. Every event type is posted as a protobuf
 * body to /v1/analytics, the HTTP status alone decides success, and transport failures and
 * timeouts come back as error strings. A gate in FakeRelay holds handlers open to check the
 * one-second timeout, and to check that a 2xx status ends the wait before the body is read. Builds
 * whose relay base URL is a reserved placeholder fail every send without making any request, while
 * a loopback URL is used normally. reason_phrase maps status codes to the text used in those
 * errors.
 */
#include "relay/analytics_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "relay/analytics.pb.h"
#include "test_relay.h"

namespace meterlo::relay::analytics::sender {
namespace {

using meterlo::relay::testing::FakeRelay;
using std::chrono::steady_clock;

// A fixed timestamp keeps request bodies comparable; its nanos of 500 are checked after decoding.
EventCommon common(EventKind kind) {
  return EventCommon{kind, Timestamp{1'767'225'600, 500}, "0.5.4"};
}

// Parses a body as the given generated message; a parse failure is recorded, but the message is
// still returned so later checks run.
template <class Message>
Message decode(const std::string& body) {
  Message message;
  EXPECT_TRUE(message.ParseFromString(body));
  return message;
}

// Checks the request as sent: a single Content-Type, no Expect header, and a body that is exactly
// encode_to_vec with no framing.
TEST(AnalyticsSenderTest, PostsTheEncodedEventAsTheWholeBody) {
  FakeRelay relay;
  relay.server.reply("POST", "/v1/analytics", 204, "", "text/plain");
  const ProviderEvent event{common(EventKind::PROVIDER_ADDED), AnalyticsProvider{1, "openai-1", "plus", "ab"}, "ab"};

  auto sent = send(event);

  ASSERT_TRUE(sent) << sent.error();
  const auto requests = relay.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/analytics");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-protobuf");
  EXPECT_EQ(requests[0].header_count("Content-Type"), 1u);
  EXPECT_EQ(requests[0].header("Expect"), "");
  const std::vector<std::uint8_t> encoded = event.encode_to_vec();
  EXPECT_EQ(requests[0].body, std::string(encoded.begin(), encoded.end()));
  const auto decoded = decode<wire::ProviderEvent>(requests[0].body);
  EXPECT_EQ(decoded.common().event_kind(), wire::PROVIDER_ADDED);
  EXPECT_EQ(decoded.provider().provider_profile_id(), "openai-1");
  EXPECT_EQ(decoded.account_id_hash(), "ab");
}

// Sends four events in turn to one relay. Requests are compared by index, so they must reach the
// server in send order.
TEST(AnalyticsSenderTest, SendsEachEventMessage) {
  FakeRelay relay;
  relay.server.reply("POST", "/v1/analytics", 200, "ignored", "text/plain");
  UsageSnapshotEntry usage;
  usage.provider = AnalyticsProvider{2, "anthropic-1", "", ""};
  usage.five_hour = AnalyticsUsageWindow{10.0, std::nullopt};
  ProviderStatisticsEntry statistics;
  statistics.provider = AnalyticsProvider{1, "openai-1", "", ""};
  statistics.total_threads = 9;

  ASSERT_TRUE(send(AppEvent{common(EventKind::APP_STARTED)}));
  ASSERT_TRUE(send(AppExitedEvent{common(EventKind::APP_EXITED), ExitReason::CRASH}));
  ASSERT_TRUE(send(UsageSnapshotEvent{common(EventKind::USAGE_SNAPSHOT), {usage}}));
  ASSERT_TRUE(send(ProviderStatisticsEvent{common(EventKind::PROVIDER_STATISTICS), {statistics}}));

  const auto requests = relay.server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(decode<wire::AppEvent>(requests[0].body).common().event_kind(), wire::APP_STARTED);
  EXPECT_EQ(decode<wire::AppExitedEvent>(requests[1].body).exit_reason(), wire::CRASH);
  const auto snapshot = decode<wire::UsageSnapshotEvent>(requests[2].body);
  ASSERT_EQ(snapshot.entries_size(), 1);
  EXPECT_EQ(snapshot.entries(0).five_hour().utilization(), 10.0);
  EXPECT_FALSE(snapshot.entries(0).has_seven_day());
  const auto stats = decode<wire::ProviderStatisticsEvent>(requests[3].body);
  ASSERT_EQ(stats.entries_size(), 1);
  EXPECT_EQ(stats.entries(0).total_threads(), 9u);
  EXPECT_EQ(stats.common().occurred_at().nanos(), 500);
}

TEST(AnalyticsSenderTest, RelayStatusDecidesTheResult) {
  struct Case {
    int status;
    std::string error;  // empty: success
  };
  // Every status from 200 to 299 succeeds. Anything else, including a redirect, fails with the
  // status and its reason phrase, and 599 falls back to "<unknown status code>". The JSON body
  // never reaches the error, and each status is requested once with no retry.
  const std::vector<Case> cases = {
      {200, ""},
      {201, ""},
      {204, ""},
      {299, ""},
      {301, "Analytics relay returned HTTP 301 Moved Permanently"},
      {400, "Analytics relay returned HTTP 400 Bad Request"},
      {404, "Analytics relay returned HTTP 404 Not Found"},
      {429, "Analytics relay returned HTTP 429 Too Many Requests"},
      {500, "Analytics relay returned HTTP 500 Internal Server Error"},
      {503, "Analytics relay returned HTTP 503 Service Unavailable"},
      {599, "Analytics relay returned HTTP 599 <unknown status code>"},
  };
  for (const Case& c : cases) {
    FakeRelay relay;
    relay.server.reply("POST", "/v1/analytics", c.status, "{\"detail\":\"ignored\"}");
    auto sent = send(AppEvent{common(EventKind::APP_STARTED)});
    if (c.error.empty()) {
      EXPECT_TRUE(sent) << c.status << ": " << sent.error();
    } else {
      ASSERT_FALSE(sent) << c.status;
      EXPECT_EQ(sent.error(), c.error);
    }
    EXPECT_EQ(relay.server.requests().size(), 1u) << c.status;
  }
}

// The handler waits on the gate until after send returns, so the sender's own timeout must fire
// between 0.9 and 3 seconds. A single recorded request shows that there was no retry.
TEST(AnalyticsSenderTest, SilentRelayTimesOutAfterOneSecondWithoutRetry) {
  FakeRelay relay;
  relay.server.on("POST", "/v1/analytics", [&relay](const httplib::Request&, httplib::Response& response) {
    relay.gate.wait();
    response.status = 204;
  });

  const auto started = steady_clock::now();
  auto sent = send(AppEvent{common(EventKind::APP_STARTED)});
  const auto elapsed = steady_clock::now() - started;

  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().rfind("Timeout was reached", 0), 0u) << sent.error();
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  // Lets the blocked handler finish before the request count is read.
  relay.gate.release();
  EXPECT_EQ(relay.server.requests().size(), 1u);
}

// The handler gives status 202 at once but holds the chunked body on the gate, which is never
// released here. send must still return well under the timeout, so it cannot be waiting for the
// body.
TEST(AnalyticsSenderTest, StatusIsEnoughWhileTheBodyStillStreams) {
  FakeRelay relay;
  relay.server.on("POST", "/v1/analytics", [&relay](const httplib::Request&, httplib::Response& response) {
    response.status = 202;
    response.set_chunked_content_provider("text/plain", [&relay](std::size_t, httplib::DataSink& sink) {
      relay.gate.wait();
      sink.done();
      return true;
    });
  });

  const auto started = steady_clock::now();
  auto sent = send(AppEvent{common(EventKind::APP_STARTED)});

  EXPECT_TRUE(sent) << sent.error();
  EXPECT_LT(steady_clock::now() - started, std::chrono::milliseconds(900));
}

TEST(AnalyticsSenderTest, UnreachableRelayGivesTheTransportError) {
  std::string base_url;
  {
    // The server is destroyed at the end of this block, leaving a URL whose port is expected to
    // refuse connections, so the error is the transport's own message.
    meterlo::testing::FakeServer closed;  // a port that was just free
    base_url = closed.base_url();
  }
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, base_url);

  auto sent = send(AppEvent{common(EventKind::APP_STARTED)});

  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().rfind("Couldn't connect to server", 0), 0u) << sent.error();
}

// The reserved placeholder of a build without a relay is never asked
// for: every send answers at once that there is no relay; a loopback
// address (a real one) still gets the event.
TEST(AnalyticsSenderTest, APlaceholderRelayIsNeverAskedAndALoopbackOneIs) {
  FakeRelay relay;
  relay.server.reply("POST", "/v1/analytics", 204, "", "text/plain");
  // An uppercase host with a trailing dot and a port must count as a placeholder just like the
  // plain form, so matching has to cope with case, ports and a final dot.
  for (const char* placeholder : {"https://relay.meterlo.invalid", "http://RELAY.example.invalid.:8080"}) {
    SCOPED_TRACE(placeholder);
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, placeholder);
    EXPECT_FALSE(relay_configured());
    auto sent = send(AppEvent{common(EventKind::APP_STARTED)});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "this build names no relay");
    // make_client still succeeds for a placeholder; only its post refuses, with the same message
    // as send.
    auto client = make_client();
    ASSERT_TRUE(client) << client.error();
    auto posted = client->post({1, 2, 3});
    ASSERT_FALSE(posted);
    EXPECT_EQ(posted.error(), "this build names no relay");
  }
  EXPECT_TRUE(relay.server.requests().empty());

  // Pointing the endpoint back at the local server must make the relay count as configured again.
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, relay.server.base_url());
  EXPECT_TRUE(relay_configured());
  auto sent = send(AppEvent{common(EventKind::APP_STARTED)});
  EXPECT_TRUE(sent) << sent.error();
  EXPECT_EQ(relay.server.requests().size(), 1u);
}

TEST(AnalyticsSenderTest, ReasonPhrases) {
  // Known codes map to their standard phrases; codes without one, such as 299 or 999, give an
  // empty view.
  const std::vector<std::pair<long, std::string_view>> phrases = {
      {100, "Continue"},
      {200, "OK"},
      {204, "No Content"},
      {302, "Found"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {408, "Request Timeout"},
      {418, "I'm a teapot"},
      {502, "Bad Gateway"},
      {504, "Gateway Timeout"},
      {299, ""},
      {999, ""},
  };
  for (const auto& [status, phrase] : phrases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

}  // namespace
}  // namespace meterlo::relay::analytics::sender
