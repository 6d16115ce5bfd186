/*
 * Runs each URL in a table through check_url under both the https_only and loopback_only policies,
 * comparing whether a value comes back against the row's expected flags. It then checks that
 * build_url_policy returns loopback_only. The rows cover scheme case, userinfo, host names that
 * begin with a loopback address, IPv4 spellings other than four plain decimal parts, IPv6 loopback
 * forms and localhost in any case.
 */
#include "update/url_policy.h"

#include <gtest/gtest.h>

namespace meterlo::update {
namespace {

TEST(UrlPolicyTest, ReleaseBuildsFetchOnlyOverHttpsAndTestBuildsOnlyFromLoopback) {
  struct Case {
    const char* url;
    bool https_only;
    bool loopback_only;
  };
  const Case cases[] = {
      {"https://updates.example.com/latest.json", true, false},
      {"HTTPS://updates.example.com/x", true, false},
      {"http://updates.example.com/latest.json", false, false},
      {"http://127.0.0.1:8080/latest.json", false, true},
      {"https://127.0.0.1/latest.json", true, true},
      {"http://127.5.6.7/x", false, true},
      {"http://localhost:1/x", false, true},
      {"http://[::1]:8080/x", false, true},
      {"http://127.0.0.1.evil.example/x", false, false},
      {"http://1270.0.0.1/x", false, false},
      {"http://127.0.0.1@evil.example/x", false, false},
      {"https://user@updates.example.com/x", false, false},
      {"file:///etc/passwd", false, false},
      {"ftp://127.0.0.1/x", false, false},
      {"updates.example.com/latest.json", false, false},
      {"https:///x", false, false},
      // Only what inet_pton reads as an address in 127.0.0.0/8: anything
      // else is a host name libcurl would send to the resolver.
      {"http://127.0.0.999/x", false, false},
      {"http://127.0.0.08/x", false, false},
      {"http://127.0.0.1./x", false, false},
      {"http://127.0.0/x", false, false},
      {"http://127.1/x", false, false},
      {"http://0x7f.0.0.1/x", false, false},
      {"http://0177.0.0.1/x", false, false},
      {"http://127.0.0.1 /x", false, false},
      {"http://127.255.255.255/x", false, true},
      {"http://128.0.0.1/x", false, false},
      {"http://[0:0:0:0:0:0:0:1]:9/x", false, true},
      {"http://[::2]/x", false, false},
      {"http://[::ffff:127.0.0.1]/x", false, false},
      {"http://[::1%25lo]/x", false, false},
      {"http://LOCALHOST/x", false, true},
  };
  for (const Case& c : cases) {
    // Streaming the URL names the failing row, since every row runs under both policies.
    EXPECT_EQ(check_url(c.url, UrlPolicy::https_only).has_value(), c.https_only) << c.url;
    EXPECT_EQ(check_url(c.url, UrlPolicy::loopback_only).has_value(), c.loopback_only) << c.url;
  }
  EXPECT_EQ(build_url_policy(), UrlPolicy::loopback_only);  // the tests run on a test build
}

}  // namespace
}  // namespace meterlo::update
