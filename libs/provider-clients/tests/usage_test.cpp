/*
 * Tests the JSON written for usage data, organizations and the provider catalog, and checks that
 * the catalog is a single shared instance. Expected strings are compared whole, so key order and
 * number formatting are part of what is tested.
 */
#include "tessun/usage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace {

using tessun::UsageData;

// Every key is written even when unset: optional fields as null and extra_windows as an empty
// array.
TEST(UsageTest, EmptyUsageKeepsEveryKey) {
  EXPECT_EQ(tessun::serialize_usage_data(UsageData{}),
            R"({"five_hour":null,"seven_day":null,"plan_type":null,"rate_limit_reset_credits":null,"extra_windows":[]})");
}

TEST(UsageTest, FullUsageInKeyOrder) {
  UsageData u;
  u.five_hour = tessun::UsageWindow{12.0, "2025-01-31T17:00:00+00:00"};
  // NaN here and infinity further down have no JSON form and are written as null, while 12.0 keeps
  // its decimal point.
  u.seven_day = tessun::UsageWindow{std::nan(""), std::nullopt};
  u.plan_type = "pro";
  // An available_count of -5000000000 shows the count is written as a 64-bit integer, unclamped
  // and with its sign.
  u.rate_limit_reset_credits = tessun::RateLimitResetCredits{{{"c1", "Reset", "2026-01-01"}}, -5000000000LL};
  u.extra_windows.push_back({"x-five-hour-window", "Spark 5h", std::nullopt, 3.5,
                             std::nullopt});
  u.extra_windows.push_back({"w", "Web", "W", std::numeric_limits<double>::infinity(), "t"});
  EXPECT_EQ(tessun::serialize_usage_data(u),
            R"({"five_hour":{"utilization":12.0,"resets_at":"2025-01-31T17:00:00+00:00"},)"
            R"("seven_day":{"utilization":null,"resets_at":null},"plan_type":"pro",)"
            R"("rate_limit_reset_credits":{"credits":[{"id":"c1","title":"Reset","expires_at":"2026-01-01"}],)"
            R"("available_count":-5000000000},)"
            R"("extra_windows":[{"id":"x-five-hour-window","label":"Spark 5h","short_label":null,"utilization":3.5,)"
            R"("resets_at":null},{"id":"w","label":"Web","short_label":"W","utilization":null,"resets_at":"t"}]})");
}

TEST(UsageTest, OrganizationsAndCatalog) {
  EXPECT_EQ(tessun::serialize_organizations({{"u1", "u1", "Org", "team"}}),
            R"([{"id":"u1","uuid":"u1","name":"Org","organization_type":"team"}])");
  EXPECT_EQ(tessun::serialize_organizations({}), "[]");
  // The catalog's entries are compared in full, so any change to a provider, a model or a
  // capability has to be reflected here.
  EXPECT_EQ(tessun::serialize_provider_catalog(tessun::provider_catalog()),
            R"([{"kind":"openai","display_name":"OpenAI","models":[],"capabilities":{"supports_organizations":false}},)"
            R"({"kind":"anthropic","display_name":"Anthropic","models":[)"
            R"({"id":"claude-sonnet-4","display_name":"Claude Sonnet 4","context_limit":200000},)"
            R"({"id":"claude-haiku-4","display_name":"Claude Haiku 4","context_limit":200000}],)"
            R"("capabilities":{"supports_organizations":true}},)"
            R"({"kind":"google","display_name":"Google","models":[{"id":"antigravity","display_name":"Antigravity",)"
            R"("context_limit":0}],"capabilities":{"supports_organizations":false}},)"
            R"({"kind":"z_ai","display_name":"Z.ai","models":[],"capabilities":{"supports_organizations":false}}])");
}

// Eight threads ask for provider_catalog at the same time and each must get the same address, so
// the catalog is built once and shared.
TEST(UsageTest, CatalogIsBuiltOnceAcrossThreads) {
  std::vector<const std::vector<tessun::ProviderInfo>*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &tessun::provider_catalog(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* p : seen) EXPECT_EQ(p, seen[0]);
}

}  // namespace
