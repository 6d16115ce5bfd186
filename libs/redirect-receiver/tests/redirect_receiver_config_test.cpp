/*
 * Tests the defaults of RedirectReceiverConfig, the copy that with_html_response makes, and the
 * fixed authorisation page. It also tests the order in which validate_callback_config refuses a
 * config. The validation table checks both the error kind and the exact display text, so changing
 * either the wording or the order of checks shows up here.
 */
#include "kestrow/redirect_receiver_config.h"

#include <gtest/gtest.h>

#include <optional>

namespace kestrow {
namespace {

using Kind = RedirectReceiverError::Kind;

// Only the host and path are passed in; the body, content type and bind address come from
// defaults. Port 0 lets the system choose the port.
TEST(RedirectReceiverConfig, NewConfigHasTheDefaults) {
  const RedirectReceiverConfig config("localhost", "/callback");
  EXPECT_EQ(config.redirect_host, "localhost");
  EXPECT_EQ(config.callback_path, "/callback");
  EXPECT_EQ(config.response_body, "Request received. You can close this window.");
  EXPECT_EQ(config.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(config.bind_address, (SocketAddress{"127.0.0.1", 0}));
}

// with_html_response is called on the source and returns a changed copy. Body and content type
// switch to HTML, while host, path and a non-default port carry over. The source config keeps its
// plain-text type.
TEST(RedirectReceiverConfig, HtmlResponseSetsBodyAndTypeAndKeepsTheRest) {
  RedirectReceiverConfig config("127.0.0.1", "/auth/callback");
  config.bind_address.port = 1455;
  const RedirectReceiverConfig html = config.with_html_response("<p>done</p>");
  EXPECT_EQ(html.response_body, "<p>done</p>");
  EXPECT_EQ(html.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(html.redirect_host, "127.0.0.1");
  EXPECT_EQ(html.callback_path, "/auth/callback");
  EXPECT_EQ(html.bind_address, (SocketAddress{"127.0.0.1", 1455}));
  EXPECT_EQ(config.content_type, "text/plain; charset=utf-8");  // original untouched
}

// The page is compared both in full and by its length of 267 bytes, so any edit to its markup must
// update both expectations.
TEST(RedirectReceiverConfig, AuthorizationPageIsTheOneLinePage) {
  EXPECT_EQ(kAuthorizationCompletePage.size(), 267u);
  EXPECT_EQ(kAuthorizationCompletePage,
            "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><meta "
            "name=\"viewport\" content=\"width=device-width,initial-scale=1\"><title>"
            "Authorization complete</title></head><body><main><h1>Authorization received"
            "</h1><p>You can close this window.</p></main></body></html>");
}

TEST(ValidateCallbackConfig, ChecksAddressThenPathThenHost) {
  const struct {
    const char* ip;
    std::uint16_t port;
    const char* host;
    const char* path;
    // When this is empty the config must be accepted, and the text column is not used.
    std::optional<Kind> error;  // nullopt: accepted
    const char* text;           // expected display text when refused
  } cases[] = {
      {"127.0.0.1", 0, "localhost", "/callback", std::nullopt, ""},
      {"127.0.0.2", 0, "localhost", "/callback", std::nullopt, ""},
      {"::1", 1455, "localhost", "/auth/callback", std::nullopt, ""},
      {"127.0.0.1", 80, "127.0.0.1", "/", std::nullopt, ""},
      {"0.0.0.0", 0, "localhost", "/callback", Kind::NonLoopbackAddress,
       "bind address must use a loopback IP: 0.0.0.0:0"},
      {"192.168.0.5", 1455, "localhost", "/callback", Kind::NonLoopbackAddress,
       "bind address must use a loopback IP: 192.168.0.5:1455"},
      {"::ffff:127.0.0.1", 0, "localhost", "/callback", Kind::NonLoopbackAddress,
       "bind address must use a loopback IP: [::ffff:127.0.0.1]:0"},
      {"localhost", 0, "localhost", "/callback", Kind::NonLoopbackAddress,
       "bind address must use a loopback IP: localhost:0"},
      // The address is checked first, then the path, then the host.
      {"0.0.0.0", 0, "", "callback", Kind::NonLoopbackAddress, "bind address must use a loopback IP: 0.0.0.0:0"},
      {"127.0.0.1", 0, "localhost", "callback", Kind::InvalidCallbackPath,
       "callback path must start with '/' and must not contain '?' or '#': callback"},
      {"127.0.0.1", 0, "localhost", "/cb?x", Kind::InvalidCallbackPath,
       "callback path must start with '/' and must not contain '?' or '#': /cb?x"},
      {"127.0.0.1", 0, "localhost", "/cb#top", Kind::InvalidCallbackPath,
       "callback path must start with '/' and must not contain '?' or '#': /cb#top"},
      {"127.0.0.1", 0, "localhost", "", Kind::InvalidCallbackPath,
       "callback path must start with '/' and must not contain '?' or '#': "},
      {"127.0.0.1", 0, "", "cb", Kind::InvalidCallbackPath,
       "callback path must start with '/' and must not contain '?' or '#': cb"},
      {"127.0.0.1", 0, "", "/callback", Kind::InvalidRedirectHost, "redirect host is invalid: "},
      {"127.0.0.1", 0, "bad host", "/callback", Kind::InvalidRedirectHost, "redirect host is invalid: bad host"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " / " + c.host + " / " + c.path);
    RedirectReceiverConfig config(c.host, c.path);
    config.bind_address = {c.ip, c.port};
    const auto result = validate_callback_config(config);
    if (!c.error) {
      EXPECT_TRUE(result.has_value()) << result.error().to_string();
      continue;
    }
    // ASSERT ends this row before error() could be read from a successful result.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), *c.error);
    EXPECT_EQ(result.error().to_string(), c.text);
  }
}

}  // namespace
}  // namespace kestrow
