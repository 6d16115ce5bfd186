/*
 * Serializes usage, credits, organizations and the provider catalog to JSON text. Each helper
 * appends into a caller's string: ObjectWriter writes members in call order, key() returns the
 * string a nested value is appended to, and write_array emits each element through a callback.
 * Absent windows and absent credits become the literal null, and the catalog is a fixed list built
 * on first call.
 */
#include "tessun/usage.h"

#include "meterlo/json_text.h"
#include "meterlo/json_writer.h"

namespace tessun {
namespace {

using meterlo::json::ObjectWriter;
using meterlo::json::write_array;

void write_window(std::string& out, const std::optional<UsageWindow>& window) {
  if (!window) {
    out += "null";
    return;
  }
  ObjectWriter w(out);
  w.number("utilization", window->utilization);
  w.optional_text("resets_at", window->resets_at);
}

void write_extra(std::string& out, const ExtraUsageWindow& window) {
  ObjectWriter w(out);
  w.text("id", window.id);
  w.text("label", window.label);
  w.optional_text("short_label", window.short_label);
  w.number("utilization", window.utilization);
  w.optional_text("resets_at", window.resets_at);
  // Without spend, the member is left out rather than written as null.
  if (window.spend) {
    ObjectWriter sw(w.key("spend"));
    sw.number("used", window.spend->used);
    sw.optional_number("limit", window.spend->limit);
    sw.text("currency", window.spend->currency);
  }
}

void write_credits(std::string& out, const RateLimitResetCredits& credits) {
  ObjectWriter w(out);
  write_array(w.key("credits"), credits.credits, [](std::string& o, const RateLimitResetCredit& c) {
    ObjectWriter cw(o);
    cw.text("id", c.id);
    cw.text("title", c.title);
    cw.text("expires_at", c.expires_at);
  });
  // Written as a bare integer through to_string, never as a JSON string.
  w.key("available_count") += std::to_string(credits.available_count);  // signed
}

}  // namespace

std::string json_number(double value) { return meterlo::json::number_text(value); }

std::string json_string(std::string_view text) { return meterlo::json::string_text(text); }

std::string serialize_usage_data(const UsageData& usage) {
  std::string out;
  {
    ObjectWriter w(out);
    // Members come out in this fixed order, with extra_windows last; the Anthropic tests rely on
    // that when slicing it out.
    write_window(w.key("five_hour"), usage.five_hour);
    write_window(w.key("seven_day"), usage.seven_day);
    w.optional_text("plan_type", usage.plan_type);
    // The slot is taken first, so it receives either the credits object or null.
    std::string& credits = w.key("rate_limit_reset_credits");
    if (usage.rate_limit_reset_credits) {
      write_credits(credits, *usage.rate_limit_reset_credits);
    } else {
      credits += "null";
    }
    write_array(w.key("extra_windows"), usage.extra_windows, write_extra);
  }
  return out;
}

std::string serialize_rate_limit_reset_credits(const RateLimitResetCredits& credits) {
  std::string out;
  write_credits(out, credits);
  return out;
}

std::string serialize_organizations(const std::vector<Organization>& organizations) {
  std::string out;
  write_array(out, organizations, [](std::string& o, const Organization& org) {
    ObjectWriter w(o);
    w.text("id", org.id);
    w.text("uuid", org.uuid);
    w.text("name", org.name);
    w.text("organization_type", org.organization_type);
  });
  return out;
}

std::string serialize_provider_catalog(const std::vector<ProviderInfo>& catalog) {
  std::string out;
  write_array(out, catalog, [](std::string& o, const ProviderInfo& info) {
    ObjectWriter w(o);
    w.text("kind", json_name(info.kind));
    w.text("display_name", info.display_name);
    write_array(w.key("models"), info.models, [](std::string& mo, const ModelInfo& model) {
      ObjectWriter mw(mo);
      mw.text("id", model.id);
      mw.text("display_name", model.display_name);
      mw.key("context_limit") += std::to_string(model.context_limit);
    });
    ObjectWriter cw(w.key("capabilities"));
    // Written as the bare JSON literal true or false.
    cw.key("supports_organizations") += info.capabilities.supports_organizations ? "true" : "false";
  });
  return out;
}

// Four providers in fixed order. Only Anthropic supports organizations, and Google's single model
// has a context limit of 0.
const std::vector<ProviderInfo>& provider_catalog() {
  // A function-local static is built once, even when first asked from several threads.
  static const std::vector<ProviderInfo> kCatalog = {
      {ProviderKind::openai, "OpenAI", {}, {false}},
      {ProviderKind::anthropic,
       "Anthropic",
       {{"claude-sonnet-4", "Claude Sonnet 4", 200000}, {"claude-haiku-4", "Claude Haiku 4", 200000}},
       {true}},
      {ProviderKind::google, "Google", {{"antigravity", "Antigravity", 0}}, {false}},
      {ProviderKind::z_ai, "Z.ai", {}, {false}},
  };
  return kCatalog;
}

}  // namespace tessun
