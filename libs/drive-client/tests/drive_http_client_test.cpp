// The Drive HTTP client's own rules: time-outs, no redirects, the size
// limit decided once the status is known.
#include "drive_client/drive_http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_server.h"

namespace meterlo::drive {
namespace {

// Pins the default connect time-out at 30 s and the stall time at 60 s, so neither is left
// unbounded.
TEST(DriveHttpClientTest, DefaultsBoundConnectAndStalls) {
  const HttpClientOptions defaults;
  EXPECT_EQ(defaults.connect_timeout_seconds, 30);
  EXPECT_EQ(defaults.low_speed_time_seconds, 60);
}

// The handler holds its answer for 4 s; the send must fail as BeforeResponse within 3.5 s, so the
// client has to give up on the stalled answer.
TEST(DriveHttpClientTest, AStalledAnswerIsAbandoned) {
  meterlo::testing::FakeServer server;
  server.on("GET", "/slow", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(std::chrono::seconds(4));
    response.set_content("late", "text/plain");
  });
  DriveHttpClient client(HttpClientOptions{30, 1});
  const auto started = std::chrono::steady_clock::now();
  auto answer = client.send({"GET", server.base_url() + "/slow", {}, std::nullopt, {}, std::nullopt});
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, HttpFailure::Kind::BeforeResponse);
  EXPECT_LT(waited, std::chrono::milliseconds(3500));
}

// The 302 is returned as the answer itself, and only one request reaches the fake server.
TEST(DriveHttpClientTest, RedirectsAreNotFollowed) {
  meterlo::testing::FakeServer server;
  server.on("GET", "/moved", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("http://127.0.0.1:1/elsewhere");
  });
  DriveHttpClient client;
  auto answer = client.send(
      {"GET", server.base_url() + "/moved", {{"Authorization", "Bearer t"}}, std::nullopt, {}, std::nullopt});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 302);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The last request field is an inclusive limit on successful bodies: a 100-byte 200 answer fails
// with 99 yet passes with 100, while a 100-byte 500 answer comes back whole under 10.
TEST(DriveHttpClientTest, LimitAppliesToSuccessfulAnswersOnly) {
  meterlo::testing::FakeServer server;
  server.reply("GET", "/ok", 200, std::string(100, 'x'), "text/plain");
  server.reply("GET", "/error", 500, std::string(100, 'y'), "text/plain");
  DriveHttpClient client;
  auto too_large = client.send({"GET", server.base_url() + "/ok", {}, std::nullopt, {}, 99});
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().kind, HttpFailure::Kind::BodyTooLarge);
  // The failure still reports the status, since the limit is judged only once the status is known.
  EXPECT_EQ(too_large.error().status, 200);
  auto exact = client.send({"GET", server.base_url() + "/ok", {}, std::nullopt, {}, 100});
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->body.size(), 100u);
  auto error = client.send({"GET", server.base_url() + "/error", {}, std::nullopt, {}, 10});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 500);
  EXPECT_EQ(error->body, std::string(100, 'y'));
}

// A value holding CR LF is refused before anything is sent, and the message names the header but
// never its value.
TEST(DriveHttpClientTest, HeaderValuesNeverReachMessages) {
  DriveHttpClient client;
  auto refused = client.send(
      {"GET", "http://127.0.0.1:1/", {{"Authorization", "Bearer SECRET\r\nX: y"}}, std::nullopt, {}, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid header value for Authorization");
  // A space becomes "+", "/" becomes %2F, an empty value keeps its "=", and no fields give ""
  // without "?".
  EXPECT_EQ(query_string({{"a b", "c/d"}, {"e", ""}}), "?a+b=c%2Fd&e=");
  EXPECT_EQ(query_string({}), "");
}

}  // namespace
}  // namespace meterlo::drive
