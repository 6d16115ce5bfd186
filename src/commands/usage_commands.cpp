#include "commands/usage_commands.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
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

// A usage answer as get_usage gives it: the usage, and the e-mail of the
// profile's account (null where the provider's sign-in gives none), by
// which the pages name a profile without a nickname, as the tooltip does.
std::string usage_answer(const tessun::UsageData& usage, const std::optional<std::string>& account_email) {
  std::string out = tessun::serialize_usage_data(usage);
  out.pop_back();  // the object's closing brace
  out +=
      ",\"accountEmail\":" + (account_email ? meterlo::json::string_text(*account_email) : std::string("null")) + '}';
  return out;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using provider::Ask;
using provider::PaceState;
using provider::SlowDown;
using Cause = provider::ProviderServiceError::Cause;

// The longest refresh interval the back-off doubles (settings allow far
// longer ones, which the caps bound anyway).
constexpr std::uint64_t kLongestInterval = 24 * 60 * 60;

meterlo::Result<std::optional<bool>, std::string> optional_boolean(const Args& args, std::string_view name) {
  return args.optional_custom<bool>(name, [](const Json& v) -> meterlo::Result<bool, std::string> {
    if (!v.is_boolean()) return meterlo::fail("invalid type: " + describe_value(v) + ", expected a boolean");
    return v.get<bool>();
  });
}

// The sentence of a request the pacing kept from going out: `request` is
// "usage" or "organization".
std::string held_sentence(ProviderKind kind, std::string_view request, SlowDown cause) {
  const std::string name(tessun::display_name(kind));
  const std::string start = name + " " + std::string(request) + " request not sent: ";
  switch (cause) {
    case SlowDown::rate_limited:
      return start + name + " is limiting requests.";
    case SlowDown::not_answering:
      return start + name + " is not answering.";
    case SlowDown::no_connection:
      return start + "no connection.";
  }
  return start + name + " is not answering.";
}

// "40s" from now to `at_ms` (0 when past).
std::string seconds_until(std::int64_t at_ms, std::int64_t now) {
  return std::to_string(std::max<std::int64_t>(0, (at_ms - now + 999) / 1000)) + "s";
}

std::string status_text(std::uint16_t status) {
  return status == 0 ? std::string("none") : std::to_string(status);
}

provider::ProviderServiceError held_error(ProviderKind kind, std::string_view request, const PaceState& hold,
                                          std::int64_t now) {
  return provider::ProviderServiceError(
      held_sentence(kind, request, hold.cause),
      "request held back(cause: " + std::string(provider::slow_down_name(hold.cause)) +
          ", nextTryIn: " + seconds_until(hold.next_try_ms, now) +
          ", retryAfter: " + (hold.retry_after_holds(now) ? "true" : "false") + ")",
      Cause::passing);
}

provider::PassingFailure passing_failure_of(const provider::ProviderServiceError& error,
                                            const provider::RequestPacing& pacing) {
  const std::chrono::system_clock::time_point now{std::chrono::milliseconds(pacing.now_ms())};
  return provider::passing_failure(error.status(), error.retry_after(), now);
}

const char* failure_name(const std::optional<glance::UsageResult::Failure>& failure) {
  if (!failure || *failure == glance::UsageResult::Failure::none) return "null";
  return *failure == glance::UsageResult::Failure::passing ? "\"passing\"" : "\"other\"";
}

// The profile's usage. `retry: true` asks now (a person's Retry): the
// request goes out unless a Retry-After holds it; any other call is a poll
// (the program's catch-up after a wake too), which also waits out the
// back-off. A call held back fails at once, without a request, with a
// sentence that says why; get_last_usage then tells when the next try
// comes.
CommandResult get_usage(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  // Accepted for the page's sake; the usage of a profile does not depend on it.
  auto organization_id = args.optional_text("organizationId");
  if (!organization_id) return meterlo::fail(std::move(organization_id).error());
  auto retry = optional_boolean(args, "retry");
  if (!retry) return meterlo::fail(std::move(retry).error());

  auto entry = settings::read_provider_entry(*profile_id);
  if (!entry) return meterlo::fail(std::move(entry).error());
  const tessun::ProviderKind kind = entry->kind;
  const Ask ask = retry->value_or(false) ? Ask::now : Ask::automatic;
  const std::chrono::seconds interval(static_cast<std::int64_t>(std::min(entry->refresh_interval, kLongestInterval)));

  // Both windows poll the profiles they show: calls that overlap, or come
  // just after the other window's answer, share one provider request.
  auto& auth_service = *context.state.provider_auth;
  auto& pacing = context.state.pacing;
  // An answer that a sign-in or sign-out overtakes is not the profile's any more.
  const std::uint64_t generation = context.state.usage_results.generation(*profile_id);
  // What this call did when it made the shared fetch itself.
  bool held = false;
  std::optional<provider::RequestPacing::Failed> paced;
  std::uint32_t run_ended = 0;
  const auto answer = context.state.usage_fetches.get(
      *profile_id, args.window(), [&]() -> provider::ServiceResult<provider::UsageAnswer> {
        if (const auto hold = pacing.admit(*profile_id, ask)) {
          held = true;
          return meterlo::fail(held_error(kind, "usage", *hold, pacing.now_ms()));
        }
        // The credential the request went out with (refreshed or not) also
        // names the account for analytics, so the keyring is read once per call.
        tessun::AuthCredential used;
        auto usage = provider::fetch_usage(auth_service, *profile_id, kind, &used);
        if (!usage) {
          if (usage.error().cause() == Cause::passing) {
            paced = pacing.failed(*profile_id, ask, passing_failure_of(usage.error(), pacing), interval);
          }
          return meterlo::fail(std::move(usage).error());
        }
        run_ended = pacing.succeeded(*profile_id);
        return provider::UsageAnswer{std::move(usage).value(), used.account_id.value_or(std::string())};
      });
  if (!answer) {
    const provider::ProviderServiceError& error = answer.error();
    // The same failure again (each poll of a signed-out profile, say) is
    // not news: once as an error, then at debug level. A run of failures
    // that pass is one piece of news however its causes vary, told with
    // the status and the wait.
    const bool news = context.state.usage_failure_log.news(*profile_id, error.detail());
    const std::int64_t now = pacing.now_ms();
    if (held) {
      METERLO_LOG_DEBUG("get_usage", "Provider usage not asked(providerKind: {}, providerProfileId: {}, reason: {})",
                        tessun::json_name(kind), auth::debug_profile_id(*profile_id), error.detail());
    } else if (paced && paced->first) {
      METERLO_LOG_ERROR("get_usage",
                        "Provider usage failed(providerKind: {}, providerProfileId: {}, error: {}, status: {}, "
                        "nextTryIn: {}, retryAfter: {})",
                        tessun::json_name(kind), auth::debug_profile_id(*profile_id), error.detail(),
                        status_text(error.status()), seconds_until(paced->state.next_try_ms, now),
                        paced->state.retry_after_holds(now));
    } else if (paced) {
      METERLO_LOG_DEBUG("get_usage",
                        "Provider usage failed again(providerKind: {}, providerProfileId: {}, error: {}, status: {}, "
                        "failures: {}, nextTryIn: {})",
                        tessun::json_name(kind), auth::debug_profile_id(*profile_id), error.detail(),
                        status_text(error.status()), paced->state.failures,
                        seconds_until(paced->state.next_try_ms, now));
    } else if (news) {
      METERLO_LOG_ERROR("get_usage", "Provider usage failed(providerKind: {}, providerProfileId: {}, error: {})",
                        tessun::json_name(kind), auth::debug_profile_id(*profile_id), error.detail());
    } else {
      METERLO_LOG_DEBUG("get_usage", "Provider usage failed again(providerKind: {}, providerProfileId: {}, error: {})",
                        tessun::json_name(kind), auth::debug_profile_id(*profile_id), error.detail());
    }
    std::int64_t next_try = 0;
    if (error.cause() == Cause::passing) {
      if (const auto state = pacing.current(*profile_id)) next_try = state->next_try_ms;
    }
    context.state.usage_results.failed(*profile_id, args.window(), usage_failure(error.cause()), generation, next_try);
    return meterlo::fail(error.message());
  }
  if (run_ended > 0) {
    METERLO_LOG_INFO("get_usage",
                     "Provider usage answered again(providerKind: {}, providerProfileId: {}, failures: {})",
                     tessun::json_name(kind), auth::debug_profile_id(*profile_id), run_ended);
  }
  context.state.usage_failure_log.answered(*profile_id);
  auto email = tessun::account_email(kind, answer->account_id);
  context.state.usage_results.answered(*profile_id, args.window(), answer->usage, generation, email);
  context.state.record_usage(*profile_id, answer->usage, generation, now_ms());

  {
    std::lock_guard<std::mutex> guard(context.state.analytics_lock);
    context.state.usage_analytics.record_usage(kind, *profile_id, answer->account_id, answer->usage);
  }
  return usage_answer(answer->usage, email);
}

// What get_usage last answered for the profile (whoever asked) and when, or
// null: a window that opens shows it at once and asks the provider only
// when it is due, so opening a window makes no request of its own. Also
// whether it is the answer an earlier run recorded, whether every period it
// shows still runs, and whether the latest request failed since, and how:
// after a passing failure the card keeps it, dimmed. While the provider
// says "slow down" after such a failure: why ("failureCause": rateLimited,
// notAnswering, noConnection), when the next automatic request goes out
// ("nextTryAt"), and until when a Retry-After holds every request, a
// Retry click's too ("retryAfterUntil"); each null otherwise.
CommandResult get_last_usage(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  const auto last = context.state.usage_results.last_usage(*profile_id);
  if (!last) return null_answer();
  std::optional<PaceState> pace;
  if (last->last_failure == glance::UsageResult::Failure::passing) pace = context.state.pacing.current(*profile_id);
  const std::int64_t now = context.state.pacing.now_ms();
  const auto number_or_null = [](bool given, std::int64_t value) {
    return given ? std::to_string(value) : std::string("null");
  };
  return "{\"usage\":" + usage_answer(last->usage, last->account_email) +
         ",\"receivedAt\":" + std::to_string(last->received_at_ms) +
         ",\"recorded\":" + (last->recorded ? "true" : "false") + ",\"current\":" +
         (glance::periods_still_run(last->usage, std::chrono::system_clock::now()) ? "true" : "false") +
         ",\"lastFailure\":" + failure_name(last->last_failure) + ",\"failureCause\":" +
         (pace ? "\"" + std::string(provider::slow_down_name(pace->cause)) + "\"" : std::string("null")) +
         ",\"nextTryAt\":" + number_or_null(pace.has_value(), pace ? pace->next_try_ms : 0) + ",\"retryAfterUntil\":" +
         number_or_null(pace && pace->retry_after_holds(now), pace ? pace->not_before_ms : 0) + "}";
}

// The profile's organizations. Asked for by the page now and then, not
// polled: it waits out a Retry-After only, and meanwhile answers what it
// answered last, if anything.
CommandResult get_organizations(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());

  auto entry = settings::read_provider_entry(*profile_id);
  if (!entry) return meterlo::fail(std::move(entry).error());
  const tessun::ProviderKind kind = entry->kind;
  if (kind != ProviderKind::anthropic) return std::string("[]");

  auto& pacing = context.state.pacing;
  if (const auto hold = pacing.admit(*profile_id, Ask::now)) {
    {
      std::lock_guard<std::mutex> guard(context.state.organizations_lock);
      const auto kept = context.state.last_organizations.find(*profile_id);
      if (kept != context.state.last_organizations.end()) return kept->second;
    }
    const auto error = held_error(kind, "organization", *hold, pacing.now_ms());
    METERLO_LOG_DEBUG("get_organizations",
                      "Provider organizations not asked(providerKind: {}, providerProfileId: {}, reason: {})",
                      tessun::json_name(kind), auth::debug_profile_id(*profile_id), error.detail());
    return meterlo::fail(error.message());
  }
  auto organizations = provider::fetch_organizations(*context.state.provider_auth, *profile_id, kind);
  if (!organizations) {
    const auto& error = organizations.error();
    if (error.cause() == Cause::passing) {
      const std::chrono::seconds interval(
          static_cast<std::int64_t>(std::min(entry->refresh_interval, kLongestInterval)));
      pacing.failed(*profile_id, Ask::now, passing_failure_of(error, pacing), interval);
    }
    METERLO_LOG_ERROR("get_organizations",
                      "Provider organizations failed(providerKind: {}, providerProfileId: {}, error: {})",
                      tessun::json_name(kind), auth::debug_profile_id(*profile_id), error.detail());
    return meterlo::fail(error.message());
  }
  std::string answer = tessun::serialize_organizations(*organizations);
  std::lock_guard<std::mutex> guard(context.state.organizations_lock);
  context.state.last_organizations[*profile_id] = answer;
  return answer;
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
