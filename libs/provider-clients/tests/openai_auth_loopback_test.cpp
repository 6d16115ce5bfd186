// OpenAI sign-ins through the loopback listener on the fixed port 1455.
// These tests run one at a time (CTest resource lock port_1455, and the
// machine's lock of the port across runs); each checks that the port is free
// again once its sign-in is over.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "background_call.h"
#include "fake_server.h"
#include "meterlo/base64.h"
#include "meterlo/endpoints_testing.h"
#include "tessun/openai/auth.h"

namespace {

using meterlo::endpoints::Endpoint;
using meterlo::testing::BackgroundCall;
using meterlo::testing::FakeServer;
using tessun::AuthorizationInput;
using tessun::ProviderAuthError;
using tessun::openai::OpenAiAuth;

constexpr std::uint16_t kPort = 1455;
constexpr const char* kClientId = "Tr8Kq2Wn5Lx9Vb3Mz6Hd1Yfc4Gp7";
constexpr const char* kEncodedRedirect = "http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback";

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Binds 127.0.0.1:1455 and listens, as the next sign-in's listener would
  // (SO_REUSEADDR, so connections of the last sign-in in TIME_WAIT do not count).
  bool listen_on_1455() {
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 4) == 0;
  }

 private:
  int fd_;
};

bool port_is_taken() {
  return !Socket().listen_on_1455();
}

// True once the port can be bound again. A stopped listener lets go of its
// socket as its thread leaves accept(), a moment after the stop; the wait
// is bounded and only covers that hand-over.
bool port_is_freed() {
  for (int attempt = 0; attempt < 400; ++attempt) {
    if (Socket().listen_on_1455()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The query parameters of a URL as (name, raw value) pairs, in order.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::string query = url.substr(url.find('?') + 1);
  std::size_t begin = 0;
  while (begin <= query.size()) {
    std::size_t end = query.find('&', begin);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(begin, end - begin);
    const auto eq = pair.find('=');
    pairs.emplace_back(pair.substr(0, eq), eq == std::string::npos ? "" : pair.substr(eq + 1));
    begin = end + 1;
  }
  return pairs;
}

std::string query_value(const std::string& url, const std::string& name) {
  for (const auto& [n, v] : query_pairs(url)) {
    if (n == name) return v;
  }
  return {};
}

// Plays the browser coming back from the sign-in page.
httplib::Result visit(const std::string& target) {
  httplib::Client browser("http://localhost:1455");
  browser.set_connection_timeout(5);
  browser.set_read_timeout(5);
  return browser.Get(target);
}

// Ends a sign-in still waiting for its redirect (a test that failed before
// the browser's visit), so the wait for complete() ends too.
void end_pending_sign_in() {
  (void)visit("/auth/callback?error=test_ended");
}

std::string jwt(std::string_view payload) {
  return "e30." + meterlo::base64::encode(payload, meterlo::base64::kUrlUnpadded) + ".c2ln";
}

class OpenAiLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    meterlo::endpoints::testing::set_base_url(Endpoint::openai_signin, server_.base_url());
    // A run that does not take the machine's lock of the port (see
    // files.cmake) may hold it a moment longer.
    ASSERT_TRUE(port_is_freed()) << "port 1455 is in use on this machine";
  }

  FakeServer server_;
};

TEST_F(OpenAiLoopbackTest, SignInEndToEnd) {
  const std::string id_token =
      jwt(R"({")" + std::string(tessun::openai::kAuthClaimNamespace) + R"(":{"chatgpt_account_id":"acct-id"}})");
  const std::string access_token = jwt(R"({"chatgpt_account_id":"acct-access"})");
  server_.reply("POST", "/oauth/token", 200,
                R"({"access_token":")" + access_token +
                    R"(","token_type":"Bearer","expires_in":864000,)"
                    R"("refresh_token":"rt","id_token":")" +
                    id_token + R"("})");
  OpenAiAuth auth;
  auto started = auth.start();
  ASSERT_TRUE(started) << started.error().to_string();
  ASSERT_TRUE(started->has_value());
  const std::string url = **started;
  EXPECT_EQ(url.rfind(server_.base_url() + "/oauth/authorize?", 0), 0u) << url;

  const auto pairs = query_pairs(url);
  std::vector<std::string> names;
  for (const auto& pair : pairs) names.push_back(pair.first);
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "state", "code_challenge",
                                             "code_challenge_method", "redirect_uri", "scope",
                                             "id_token_add_organizations", "codex_cli_simplified_flow", "originator"}));
  const std::string state = query_value(url, "state");
  const std::string challenge = query_value(url, "code_challenge");
  EXPECT_TRUE(std::regex_match(state, std::regex("[A-Za-z0-9_-]{22}"))) << state;
  EXPECT_TRUE(std::regex_match(challenge, std::regex("[A-Za-z0-9_-]{43}"))) << challenge;
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"response_type", "code"},
                                                                     {"client_id", kClientId},
                                                                     {"state", state},
                                                                     {"code_challenge", challenge},
                                                                     {"code_challenge_method", "S256"},
                                                                     {"redirect_uri", kEncodedRedirect},
                                                                     {"scope", "openid+profile+email+offline_access"},
                                                                     {"id_token_add_organizations", "true"},
                                                                     {"codex_cli_simplified_flow", "true"},
                                                                     {"originator", "meterlo"}}));
  EXPECT_TRUE(port_is_taken()) << "the pending sign-in listens on 1455";

  // A second start and a wrong input leave the pending sign-in as it was.
  auto second = auth.start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_string(), "provider authentication is already in progress(provider: openai)");
  auto wrong = auth.complete(AuthorizationInput::authorization_code("code"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), ProviderAuthError::Kind::InvalidInput);

  BackgroundCall completion([&] { return auth.complete(AuthorizationInput::loopback_redirect()); },
                            end_pending_sign_in);
  // Another path is not the redirect: answered 404, the sign-in keeps waiting.
  auto stray = visit("/callback?code=stray&state=" + state);
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->status, 404);

  auto redirect = visit("/auth/callback?code=the-code&state=" + state);
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->status, 200);
  EXPECT_EQ(redirect->body, kestrow::kAuthorizationCompletePage);
  EXPECT_EQ(redirect->get_header_value("Content-Type"), "text/html; charset=utf-8");

  auto credential = completion.get();
  ASSERT_TRUE(credential) << credential.error().to_string();
  EXPECT_EQ(credential->provider, tessun::ProviderKind::openai);
  EXPECT_EQ(credential->access, access_token);
  EXPECT_EQ(credential->refresh, "rt");
  EXPECT_EQ(credential->account_id, "acct-id") << "the id_token's claim comes before the access_token's";

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/oauth/token");
  const std::string verifier = query_value("?" + requests[0].body, "code_verifier");
  EXPECT_EQ(tessun::pkce_s256(verifier), challenge);
  EXPECT_EQ(requests[0].body, "grant_type=authorization_code&code=the-code&code_verifier=" + verifier +
                                  "&client_id=" + kClientId + "&redirect_uri=" + kEncodedRedirect);

  EXPECT_TRUE(port_is_freed());
  EXPECT_EQ(auth.complete(AuthorizationInput::loopback_redirect()).error().kind(), ProviderAuthError::Kind::NotStarted);
}

TEST_F(OpenAiLoopbackTest, FailedSignInsFreeThePort) {
  struct Case {
    const char* what;
    std::string query;  // "{state}" stands for the sign-in's state
    int token_status;
    std::string text;
  };
  const Case cases[] = {
      {"wrong state", "code=c&state=wrong", 200, "provider authentication state does not match(provider: openai)"},
      {"error redirect", "error=access_denied&state=wrong", 200,
       "provider authentication callback failed: access_denied"},
      {"no code", "state={state}", 200, "provider authentication callback failed: authorization code is missing"},
      {"token refused", "code=c&state={state}", 400, "provider OAuth protocol failed: invalid_grant"},
  };
  server_.reply("POST", "/oauth/token", 200, R"({"access_token":"at","token_type":"Bearer"})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.token_status != 200) server_.reply("POST", "/oauth/token", c.token_status, R"({"error":"invalid_grant"})");
    OpenAiAuth auth;
    auto started = auth.start();
    ASSERT_TRUE(started) << started.error().to_string();
    const std::string state = query_value(**started, "state");
    BackgroundCall completion([&] { return auth.complete(AuthorizationInput::loopback_redirect()); },
                              end_pending_sign_in);
    const std::string query = std::regex_replace(c.query, std::regex("\\{state\\}"), state);
    auto redirect = visit("/auth/callback?" + query);
    ASSERT_TRUE(redirect);
    EXPECT_EQ(redirect->status, 200);
    auto result = completion.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), c.text);
    EXPECT_TRUE(port_is_freed());
    // Nothing is left pending: the user starts again.
    EXPECT_EQ(auth.complete(AuthorizationInput::loopback_redirect()).error().kind(),
              ProviderAuthError::Kind::NotStarted);
  }
}

TEST_F(OpenAiLoopbackTest, AbandonedSignInFreesThePort) {
  std::string url;
  {
    OpenAiAuth auth;
    auto started = auth.start();
    ASSERT_TRUE(started) << started.error().to_string();
    url = **started;
    ASSERT_TRUE(port_is_taken());
  }
  EXPECT_TRUE(port_is_freed());
  // A browser that comes back late finds nobody listening.
  EXPECT_FALSE(visit("/auth/callback?code=late&state=" + query_value(url, "state")));
  EXPECT_TRUE(server_.requests().empty());

  // The next sign-in gets the port.
  OpenAiAuth next;
  EXPECT_TRUE(next.start());
}

TEST_F(OpenAiLoopbackTest, PortTakenByAnotherProgram) {
  OpenAiAuth auth;
  {
    Socket other;
    ASSERT_TRUE(other.listen_on_1455());
    auto started = auth.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind(), ProviderAuthError::Kind::Callback);
    EXPECT_EQ(started.error().to_string(),
              "provider authentication callback failed: callback address is unavailable: 127.0.0.1:1455");
    EXPECT_EQ(auth.complete(AuthorizationInput::loopback_redirect()).error().kind(),
              ProviderAuthError::Kind::NotStarted);
  }
  auto later = auth.start();
  EXPECT_TRUE(later) << later.error().to_string();
}

}  // namespace
