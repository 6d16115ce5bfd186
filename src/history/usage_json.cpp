/*
 * Rebuilds tessun::UsageData from the JSON that tessun::serialize_usage_data writes.
 * read_usage_json passes read_usage to json::read_strict, which parses the text and hands over the
 * root Node. Each reader takes required members through required() and optional ones through
 * member(), then nests into windows, credits, spend and extra windows. A null or absent window or
 * credits block becomes an unset optional, matching a UsageData where that field was never set.
 */
#include "history/usage_json.h"

#include <limits>
#include <optional>
#include <string>

namespace meterlo::history {
namespace {

using json::Node;

// The writer puts "null" for a utilization that is not a finite number.
double read_utilization(const Node& node) {
  // A null utilization reads as quiet NaN, so a written infinity comes back as NaN rather than its
  // old value.
  if (node.is_null()) return std::numeric_limits<double>::quiet_NaN();
  return node.as_f64();
}

std::optional<tessun::UsageWindow> read_window(const Node& node) {
  if (node.absent_or_null()) return std::nullopt;
  tessun::UsageWindow window;
  // On a non-object this returns a default window early; the tests show the whole read then fails
  // with this member's path.
  if (!node.expect_object()) return window;
  window.utilization = read_utilization(node.required("utilization"));
  window.resets_at = node.member("resets_at").as_optional_string();
  return window;
}

tessun::ExtraUsageWindow read_extra(const Node& node) {
  tessun::ExtraUsageWindow window;
  if (!node.expect_object()) return window;
  window.id = node.required("id").as_string();
  window.label = node.required("label").as_string();
  window.short_label = node.member("short_label").as_optional_string();
  window.utilization = read_utilization(node.required("utilization"));
  window.resets_at = node.member("resets_at").as_optional_string();
  const Node spend = node.member("spend");  // a paid pool's amounts; other windows have none
  // Inside spend, used and currency are required but limit may be absent; a spend without currency
  // fails at extra_windows[0].spend.
  if (!spend.absent_or_null() && spend.expect_object()) {
    tessun::ExtraUsageSpend amounts;
    amounts.used = spend.required("used").as_f64();
    amounts.limit = spend.member("limit").as_optional_f64();
    amounts.currency = spend.required("currency").as_string();
    window.spend = std::move(amounts);
  }
  return window;
}

std::optional<tessun::RateLimitResetCredits> read_credits(const Node& node) {
  if (node.absent_or_null()) return std::nullopt;
  tessun::RateLimitResetCredits credits;
  if (!node.expect_object()) return credits;
  // Credits keep their written order, and each element is pushed even when it is not an object.
  node.required("credits").for_each_element([&](const Node& element) {
    tessun::RateLimitResetCredit credit;
    if (element.expect_object()) {
      credit.id = element.required("id").as_string();
      credit.title = element.required("title").as_string();
      credit.expires_at = element.required("expires_at").as_string();
    }
    credits.credits.push_back(std::move(credit));
  });
  // Must be an integer: 1.5 is refused, while -5000000000 reads back exactly.
  credits.available_count = node.required("available_count").as_i64();
  return credits;
}

tessun::UsageData read_usage(const Node& root) {
  tessun::UsageData usage;
  if (!root.expect_object()) return usage;
  usage.five_hour = read_window(root.member("five_hour"));
  usage.seven_day = read_window(root.member("seven_day"));
  usage.plan_type = root.member("plan_type").as_optional_string();
  usage.rate_limit_reset_credits = read_credits(root.member("rate_limit_reset_credits"));
  const Node extra = root.member("extra_windows");
  // An absent or null extra_windows gives an empty list, the same as an empty UsageData.
  if (!extra.absent_or_null()) {
    extra.for_each_element([&](const Node& element) { usage.extra_windows.push_back(read_extra(element)); });
  }
  return usage;
}

}  // namespace

Result<tessun::UsageData, json::JsonError> read_usage_json(std::string_view text) {
  // The tests show read_strict refuses duplicate keys, a non-object root and trailing text after
  // the value.
  return json::read_strict<tessun::UsageData>(text, read_usage);
}

}  // namespace meterlo::history
