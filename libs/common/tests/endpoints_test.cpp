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
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_NE(url.back(), '/') << url;
  }
  EXPECT_NE(meterlo::endpoints::default_base_url(Endpoint::relay).find(".invalid"), std::string_view::npos);
}

TEST(EndpointsTest, TestBuildsNeverPointAtRealHosts) {
  ASSERT_TRUE(meterlo::endpoints::is_test_build());
  // Without an overrides file every endpoint is a closed loopback port.
  for (Endpoint e : meterlo::endpoints::kAllEndpoints) {
    EXPECT_EQ(meterlo::endpoints::base_url(e).rfind("http://127.0.0.1:", 0), 0u);
  }
  meterlo::endpoints::testing::set_base_url(Endpoint::z_ai_api, "http://127.0.0.1:4242/");
  EXPECT_EQ(meterlo::endpoints::url(Endpoint::z_ai_api, "/api/x"), "http://127.0.0.1:4242/api/x");
}

}  // namespace
