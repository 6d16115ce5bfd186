#include "commands/usage_commands.h"

#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "auth/provider_profile_id.h"
#include "glance/tray_usage.h"
#include "logger_setup/log.h"
#include "meterlo/json_text.h"
#include "meterlo/utf8.h"
#include "provider/provider_service.h"
#include "settings/settings_store.h"
#include "tessun/auth_credential.h"
#include "tessun/usage.h"

namespace meterlo::commands {
namespace {

using tessun::ProviderKind;

bool is_blank(const std::string& text) {
  return meterlo::trim_unicode_whitespace(text).empty();
}

glance::UsageResult::Failure usage_failure(provider::ProviderServiceError::Cause cause) {
  using Cause = provider::ProviderServiceError::Cause;
  using Failure = glance::UsageResult::Failure;
  switch (cause) {
    case Cause::signed_out: return Failure::signed_out;
    case Cause::keyring: return Failure::keyring;
    case Cause::passing: return Failure::passing;
    case Cause::other: return Failure::other;
  }
  return Failure::other;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

const char* failure_name(const std::optional<glance::UsageResult::Failure>& failure) {
  if (!failure || *failure == glance::UsageResult::Failure::none) return "null";
  return *failure == glance::UsageResult::Failure::passing ? "\"passing\"" : "\"other\"";
}

CommandResult get_usage(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  // Accepted for the page's sake; the usage of a profile does not depend on it.
  auto organization_id = args.optional_text("organizationId");
  if (!organization_id) return meterlo::fail(std::move(organization_id).error());

  auto kind = settings::read_provider_kind(*profile_id);
  if (!kind) return meterlo::fail(std::move(kind).error());

  // Both windows poll the profiles they show: calls that overlap, or come
  // just after the other window's answer, share one provider request.
  auto& auth_service = *context.state.provider_auth;
  // An answer that a sign-in or sign-out overtakes is not the profile's any more.
  const std::uint64_t generation = context.state.usage_results.generation(*profile_id);
  const tessun::ProviderKind profile_kind = *kind;
  const auto answer = context.state.usage_fetches.get(
      *profile_id, args.window(), [&]() -> provider::ServiceResult<provider::UsageAnswer> {
        // The credential the request went out with (refreshed or not) also
        // names the account for analytics, so the keyring is read once per call.
        tessun::AuthCredential used;
        auto usage = provider::fetch_usage(auth_service, *profile_id, profile_kind, &used);
        if (!usage) return meterlo::fail(std::move(usage).error());
        return provider::UsageAnswer{std::move(usage).value(), used.account_id.value_or(std::string())};
      });
  if (!answer) {
    // The same failure again (each poll of a signed-out profile, say) is
    // not news: once as an error, then at debug level.
    if (context.state.usage_failure_log.news(*profile_id, answer.error().detail())) {
      METERLO_LOG_ERROR("get_usage", "Provider usage failed(providerKind: {}, providerProfileId: {}, error: {})",
                        tessun::json_name(*kind), auth::debug_profile_id(*profile_id), answer.error().detail());
    } else {
      METERLO_LOG_DEBUG("get_usage", "Provider usage failed again(providerKind: {}, providerProfileId: {}, error: {})",
                        tessun::json_name(*kind), auth::debug_profile_id(*profile_id), answer.error().detail());
    }
    context.state.usage_results.failed(*profile_id, args.window(), usage_failure(answer.error().cause()),
                                       generation);
    return meterlo::fail(answer.error().message());
  }
  context.state.usage_failure_log.answered(*profile_id);
  context.state.usage_results.answered(*profile_id, args.window(), answer->usage, generation,
                                       tessun::account_email(*kind, answer->account_id));
  context.state.record_usage(*profile_id, answer->usage, generation, now_ms());

  {
    std::lock_guard<std::mutex> guard(context.state.analytics_lock);
    context.state.usage_analytics.record_usage(*kind, *profile_id, answer->account_id, answer->usage);
  }
  return tessun::serialize_usage_data(answer->usage);
}

// What get_usage last answered for the profile (whoever asked) and when, or
// null: a window that opens shows it at once and asks the provider only
// when it is due, so opening a window makes no request of its own. Also
// whether it is the answer an earlier run recorded, whether every period it
// shows still runs, and whether the latest request failed since, and how:
// after a passing failure the card keeps it, dimmed.
CommandResult get_last_usage(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  const auto last = context.state.usage_results.last_usage(*profile_id);
  if (!last) return null_answer();
  return "{\"usage\":" + tessun::serialize_usage_data(last->usage) +
         ",\"receivedAt\":" + std::to_string(last->received_at_ms) +
         ",\"recorded\":" + (last->recorded ? "true" : "false") +
         ",\"current\":" + (glance::periods_still_run(last->usage, std::chrono::system_clock::now()) ? "true" : "false") +
         ",\"lastFailure\":" + failure_name(last->last_failure) + "}";
}

CommandResult get_organizations(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());

  auto kind = settings::read_provider_kind(*profile_id);
  if (!kind) return meterlo::fail(std::move(kind).error());
  if (*kind != ProviderKind::anthropic) return std::string("[]");

  auto organizations = provider::fetch_organizations(*context.state.provider_auth, *profile_id, *kind);
  if (!organizations) {
    METERLO_LOG_ERROR("get_organizations",
                      "Provider organizations failed(providerKind: {}, providerProfileId: {}, error: {})",
                      tessun::json_name(*kind), auth::debug_profile_id(*profile_id), organizations.error().detail());
    return meterlo::fail(organizations.error().message());
  }
  return tessun::serialize_organizations(*organizations);
}

CommandResult consume_openai_usage_reset(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  auto idempotency_key = args.text("idempotencyKey");
  if (!idempotency_key) return meterlo::fail(std::move(idempotency_key).error());
  auto credit_id = args.text("creditId");
  if (!credit_id) return meterlo::fail(std::move(credit_id).error());

  if (is_blank(*idempotency_key)) return meterlo::fail(std::string("idempotency_key is required"));
  if (is_blank(*credit_id)) return meterlo::fail(std::string("credit_id is required"));

  auto kind = settings::read_provider_kind(*profile_id);
  if (!kind) return meterlo::fail(std::move(kind).error());
  if (*kind != ProviderKind::openai) {
    METERLO_LOG_ERROR("consume_openai_usage_reset",
                      "Provider profile kind mismatch(providerProfileId: {}, expected: {}, actual: {})", *profile_id,
                      tessun::json_name(ProviderKind::openai), tessun::json_name(*kind));
    return meterlo::fail(std::string("Provider profile does not support OpenAI usage reset."));
  }

  // The key and the credit id go out exactly as the page sent them.
  auto answer =
      provider::consume_reset_credit(*context.state.provider_auth, *profile_id, *kind, *idempotency_key, *credit_id);
  // The usage from before the redemption is no longer the profile's: the
  // card's refresh must not join a poll that began before it. (Also after a
  // failure: the provider may have redeemed it all the same.)
  context.state.usage_fetches.forget(*profile_id);
  if (!answer) {
    METERLO_LOG_ERROR("consume_openai_usage_reset", "Failed to consume OpenAI usage reset credit(error: {})",
                      answer.error().detail());
    return meterlo::fail(answer.error().message());
  }
  return "{\"code\":" + meterlo::json::string_text(answer->code) +
         ",\"windowsReset\":" + std::to_string(answer->windows_reset) + "}";
}

}  // namespace

void register_usage_commands(Dispatcher& d) {
  d.add("get_usage", RunMode::task, get_usage);
  d.add("get_last_usage", RunMode::sync, get_last_usage);
  d.add("get_organizations", RunMode::task, get_organizations);
  d.add("consume_openai_usage_reset", RunMode::task, consume_openai_usage_reset);
}

}  // namespace meterlo::commands
