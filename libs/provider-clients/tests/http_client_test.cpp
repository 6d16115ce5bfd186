/*
 * Exercises the shared HTTP client and read_json_response against local servers: a FakeServer with
 * canned replies, and a raw-socket server that sends headers and then cuts the body short.
 * read_from chains http_request on the shared client into read_json_response with read_record.
 * Each answer or transport failure is then checked for how it lands in a ProviderApiError kind,
 * status and body. The header tests send requests directly and inspect what FakeServer recorded.
 */
#include "tessun/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "fake_server.h"
#include "tessun/json_response.h"

namespace {

using meterlo::testing::FakeServer;
using tessun::ProviderApiError;

struct Record {
  int n = 0;
};

// Reads n only when expect_object succeeds, so a non-object root gives a Record whose n stays 0.
Record read_record(const meterlo::json::Node& root) {
  Record r;
  if (root.expect_object()) r.n = static_cast<int>(root.required("n").as_i64());
  return r;
}

// The "Test op" label is the prefix of every error text checked below, for example "Test op
// request rejected(...)".
meterlo::Result<Record, ProviderApiError> read_from(const std::string& url) {
  return tessun::read_json_response<Record>("Test op", tessun::http_request(tessun::shared_http_client(), "GET", url),
                                            read_record);
}

// A server that answers with headers and then closes mid-body.
class TruncatingServer {
 public:
  // sin_port stays 0 from the zeroed addr, so bind lets the OS pick a free loopback port and
  // getsockname reads it back. listen runs before the thread starts, so a client can connect as
  // soon as the constructor returns.
  TruncatingServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] {
      // Only one connection is ever accepted; a second request to this server would not be served.
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[4096];
      (void)::recv(client, buffer, sizeof buffer, 0);
      // Content-Length promises 100 bytes but only a few body bytes follow before close. The
      // client therefore sees the connection end mid-body, which the test expects as ReadFailed.
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: application/json\r\n\r\n{\"n\":";
      (void)::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
      ::close(client);
    });
  }
  // shutdown must come before join: if no client ever connected, it makes the blocked accept
  // return an error, the thread exits at the client < 0 check, and join does not hang.
  ~TruncatingServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(ReadJsonResponseTest, AnswerClassification) {
  FakeServer server;
  // The extra "unknown" field is ignored, so this still decodes to n == 5.
  server.reply("GET", "/ok", 200, R"({"n":5,"unknown":[1]})");
  server.reply("GET", "/unauthorized", 401, R"({"error":"token expired"})");
  server.reply("GET", "/empty", 200, "");
  // Text after a complete JSON value makes the answer invalid, and the raw body is kept in the
  // error.
  server.reply("GET", "/trailing", 200, R"({"n":1} x)");
  // The expected error body shows that the bad byte is replaced with a fixed sequence rather than
  // copied raw.
  server.reply("GET", "/badutf8", 200, "{\"n\":1,\"s\":\"a\xFF\"} !");
  // The same replacement applies to a non-2xx body made of a single bad byte.
  server.reply("GET", "/teapot", 418, "\xFF");

  auto ok = read_from(server.base_url() + "/ok");
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->n, 5);

  auto rejected = read_from(server.base_url() + "/unauthorized");
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error().kind(), ProviderApiError::Kind::Rejected);
  EXPECT_EQ(rejected.error().status(), 401);
  EXPECT_EQ(rejected.error().to_string(), R"(Test op request rejected(status: 401, body: {"error":"token expired"}))");

  auto empty = read_from(server.base_url() + "/empty");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), ProviderApiError::Kind::InvalidResponse);

  auto trailing = read_from(server.base_url() + "/trailing");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().kind(), ProviderApiError::Kind::InvalidResponse);
  EXPECT_EQ(trailing.error().body(), R"({"n":1} x)");

  auto bad = read_from(server.base_url() + "/badutf8");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().body(), "{\"n\":1,\"s\":\"a\xEF\xBF\xBD\"} !");

  auto teapot = read_from(server.base_url() + "/teapot");
  ASSERT_FALSE(teapot);
  EXPECT_EQ(teapot.error().body(), "\xEF\xBF\xBD");
}

TEST(ReadJsonResponseTest, TransportFailures) {
  // Nothing listens on port 1.
  auto refused = read_from("http://127.0.0.1:1/x");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ProviderApiError::Kind::RequestFailed);
  // rfind with position 0 only matches at the start, so comparing to 0 is a prefix check.
  EXPECT_EQ(refused.error().to_string().rfind("Test op request failed before response: ", 0), 0u);

  auto malformed = read_from("not a url");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind(), ProviderApiError::Kind::RequestFailed);

  TruncatingServer truncating;
  auto cut = read_from(truncating.url());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind(), ProviderApiError::Kind::ReadFailed) << cut.error().to_string();
}

TEST(HttpClientTest, InvalidHeadersFailWhenSentWithoutEchoingTheValue) {
  FakeServer server;
  server.reply("GET", "/x", 200, R"({"n":1})");
  auto request = tessun::http_request(tessun::shared_http_client(), "GET", server.base_url() + "/x");
  // A CR LF inside the value must fail at send, before any response, and the message must not
  // contain the value.
  tessun::set_header(request, "X-Token", "secret\r\nInjected: yes");
  auto result = request.send();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, tessun::HttpError::Stage::BeforeResponse);
  EXPECT_EQ(result.error().message.find("secret"), std::string::npos);
  // The server recorded nothing, so the bad header stopped the request before it left the client.
  EXPECT_TRUE(server.requests().empty());

  auto bad_name = tessun::http_request(tessun::shared_http_client(), "GET", server.base_url() + "/x");
  // A space in a header name is also rejected at send.
  tessun::set_header(bad_name, "Bad Name", "v");
  EXPECT_FALSE(bad_name.send());
}

TEST(HttpClientTest, HeadersBodyAndUserAgent) {
  FakeServer server;
  server.reply("POST", "/p", 200, "{}");
  auto request = tessun::http_request(tessun::shared_http_client(), "POST", server.base_url() + "/p");
  tessun::bearer_auth(request, " tok");  // used as given, not trimmed
  tessun::set_header(request, "Content-Type", "application/json");
  // ordered_json keeps insertion order, which is why the body at the check below is b then a.
  nlohmann::ordered_json body;
  body["b"] = 1;
  body["a"] = "x";
  tessun::json_body(request, body);
  ASSERT_TRUE(request.send());
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("Authorization"), "Bearer  tok");
  EXPECT_EQ(seen.header_count("Content-Type"), 1u);
  EXPECT_EQ(seen.header("User-Agent"), "tessun/0.1.0");
  // No Expect header is sent with the POST body.
  EXPECT_EQ(seen.header_count("Expect"), 0u);
  EXPECT_EQ(seen.body, R"({"b":1,"a":"x"})");

  // Without a Content-Type, json_body adds one.
  auto plain = tessun::http_request(tessun::shared_http_client(), "POST", server.base_url() + "/p");
  tessun::json_body(plain, nlohmann::ordered_json::object());
  ASSERT_TRUE(plain.send());
  EXPECT_EQ(server.requests().at(1).header("Content-Type"), "application/json");
}

}  // namespace
