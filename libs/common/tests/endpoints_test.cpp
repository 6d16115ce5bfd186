/*
 * Checks the endpoint table: each endpoint's name, that every real default is an https URL with no
 * trailing slash, that a test build sends every endpoint to loopback unless a test override is
 * set, and which URLs count as placeholders under the .invalid domain.
 */
#include "meterlo/endpoints.h"

#include <gtest/gtest.h>

#include "meterlo/endpoints_testing.h"

namespace {

using meterlo::endpoints::Endpoint;

TEST(EndpointsTest, NamesAndRealDefaults) {
  EXPECT_EQ(meterlo::endpoints::name(Endpoint::openai_backend), "openai_backend");
  EXPECT_EQ(meterlo::endpoints::name(Endpoint::update_feed), "update_feed");
  for (Endpoint e : meterlo::endpoints::kAllEndpoints) {
    const auto url = meterlo::endpoints::default_base_url(e);
    // rfind with start position 0 can only match at index 0, so this is a prefix test.
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_NE(url.back(), '/') << url;
  }
  // The relay's default host lies under .invalid, so it names no real server.
  EXPECT_NE(meterlo::endpoints::default_base_url(Endpoint::relay).find(".invalid"), std::string_view::npos);
}

TEST(EndpointsTest, TestBuildsNeverPointAtRealHosts) {
  // Asserted, not expected: in a non-test build the loop below would see the real defaults.
  ASSERT_TRUE(meterlo::endpoints::is_test_build());
  // Without an overrides file every endpoint is a closed loopback port.
  for (Endpoint e : meterlo::endpoints::kAllEndpoints) {
    EXPECT_EQ(meterlo::endpoints::base_url(e).rfind("http://127.0.0.1:", 0), 0u);
  }
  // The override ends in a slash and the path begins with one, yet the joined URL holds a single
  // slash, so url() joins the two without doubling it.
  meterlo::endpoints::testing::set_base_url(Endpoint::z_ai_api, "http://127.0.0.1:4242/");
  EXPECT_EQ(meterlo::endpoints::url(Endpoint::z_ai_api, "/api/x"), "http://127.0.0.1:4242/api/x");
}

TEST(EndpointsTest, PlaceholdersAreTheAddressesUnderDotInvalid) {
  // The host decides, case-insensitively. A trailing dot, a port, a path or user info still leave
  // it a placeholder. The text ".invalid" in a path or query, or "invalid" as a label that is not
  // the last one, does not make one. The empty string is not a placeholder.
  const std::pair<const char*, bool> cases[] = {
      {"https://relay.meterlo.invalid", true},
      {"https://relay.meterlo.invalid/", true},
      {"https://relay.meterlo.invalid:8443/v1", true},
      {"https://RELAY.Meterlo.INVALID", true},
      {"https://relay.meterlo.invalid.", true},
      {"https://user@relay.meterlo.invalid", true},
      {"https://invalid", true},
      {"http://127.0.0.1:1", false},
      {"http://localhost:8080", false},
      {"http://[::1]:8080", false},
      {"https://relay.example.com", false},
      {"https://invalid.example.com", false},
      {"https://relay.notinvalid", false},
      {"https://relay.invalid.example", false},
      {"https://example.com/relay.invalid", false},
      {"https://example.com?host=x.invalid", false},
      {"", false},
  };
  for (const auto& [url, placeholder] : cases) EXPECT_EQ(meterlo::endpoints::is_placeholder(url), placeholder) << url;
  EXPECT_TRUE(meterlo::endpoints::is_placeholder(meterlo::endpoints::default_base_url(Endpoint::relay)));
  EXPECT_FALSE(meterlo::endpoints::is_placeholder(meterlo::endpoints::default_base_url(Endpoint::openai_backend)));
}

}  // namespace
