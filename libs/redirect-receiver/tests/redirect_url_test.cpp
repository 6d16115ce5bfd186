/*
 * Checks build_redirect_url against two tables. In the first, each host is accepted and normalised
 * the way URL host parsing does it: lowercased, IPv6 bracketed and compressed, IPv4 shorthand and
 * hex parts expanded, a trailing dot dropped, percent escapes decoded. Port 80 is left out as
 * http's default, while port 0 is still printed. The path is percent-encoded, and dot segments are
 * resolved while existing escapes are kept. In the second table every host is refused.
 */
#include "kestrow/redirect_url.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(BuildRedirectUrl, SerialisesHostPortAndPathTheUrlWay) {
  const struct {
    const char* host;
    std::uint16_t port;
    const char* path;
    const char* url;
  } cases[] = {
      {"127.0.0.1", 5555, "/callback", "http://127.0.0.1:5555/callback"},
      {"localhost", 1455, "/auth/callback", "http://localhost:1455/auth/callback"},
      {"localhost", 80, "/callback", "http://localhost/callback"},  // http's default port
      {"localhost", 0, "/callback", "http://localhost:0/callback"},
      {"LocalHost", 8080, "/cb", "http://localhost:8080/cb"},
      {"[::1]", 9000, "/cb", "http://[::1]:9000/cb"},
      {"::1", 9000, "/cb", "http://[::1]:9000/cb"},
      {"[0:0:0:0:0:0:0:1]", 9000, "/cb", "http://[::1]:9000/cb"},
      {"[::FFFF:127.0.0.1]", 9000, "/cb", "http://[::ffff:7f00:1]:9000/cb"},
      {"[1:0:0:2:0:0:0:3]", 1, "/", "http://[1:0:0:2::3]:1/"},
      {"127.1", 7, "/cb", "http://127.0.0.1:7/cb"},
      {"0x7F.0.0.1", 7, "/cb", "http://127.0.0.1:7/cb"},
      {"127.0.0.1.", 7, "/cb", "http://127.0.0.1:7/cb"},
      {"loc%61lhost", 7, "/cb", "http://localhost:7/cb"},
      {"my-host.example", 7, "/cb", "http://my-host.example:7/cb"},
      {"localhost", 7, "/a b/\"x\"", "http://localhost:7/a%20b/%22x%22"},
      {"localhost", 7, "/caf\xC3\xA9", "http://localhost:7/caf%C3%A9"},
      {"localhost", 7, "/a/../b/./c", "http://localhost:7/b/c"},
      {"localhost", 7, "/keep%2Fescape", "http://localhost:7/keep%2Fescape"},
  };
  for (const auto& c : cases) {
    const auto url = build_redirect_url(c.host, c.port, c.path);
    // ASSERT rather than EXPECT, because the next line dereferences the value; the message shows
    // the error text of a refused host.
    ASSERT_TRUE(url.has_value()) << c.host << ": " << url.error().to_string();
    EXPECT_EQ(*url, c.url) << "host '" << c.host << "' path '" << c.path << "'";
  }
}

TEST(BuildRedirectUrl, RefusesHostsAUrlCannotCarryAndKeepsThemUnchanged) {
  // The adjacent literals "b\xC3\xBC" and "cher.de" join into one host, so a non-ASCII host is
  // among the refused ones.
  const char* hosts[] = {
      "",
      "a b",
      "a/b",
      "user@localhost",
      "host:80",
      "[::1",
      "[::zz]",
      "[1:2]",
      "::1::2",
      "1.2.3.999",
      "1.2.3.4.5",
      "a.1",
      "ex#ample",
      "a%",
      "a%2Fb",
      "b\xC3\xBC"
      "cher.de",
      "tab\there",
      "[::1]x",
      "[127.0.0.1]",
      "%20",
  };
  for (const char* host : hosts) {
    const auto url = build_redirect_url(host, 1455, "/callback");
    // The streamed *url is only evaluated when the assertion fails, that is, when a value exists.
    ASSERT_FALSE(url.has_value()) << "accepted '" << host << "' as " << *url;
    EXPECT_EQ(url.error().kind(), RedirectReceiverError::Kind::InvalidRedirectHost);
    // The error carries the host exactly as passed, not a normalised form.
    EXPECT_EQ(url.error().host(), host);
    EXPECT_EQ(url.error().to_string(), std::string("redirect host is invalid: ") + host);
  }
}

}  // namespace
}  // namespace kestrow
