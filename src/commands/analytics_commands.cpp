/*
 * Handles the page's analytics commands and bug reports; register_analytics_commands adds all four
 * as dispatcher tasks. The provider-added and provider-removed commands work out a provider kind
 * and profile id, read the account id from the shared sign-in service and hash it. provider_event
 * packs that hash into a ProviderEvent, the relay sender sends it, and answer turns the send
 * result into null or the failure's text. Nothing goes out and nothing is fetched when no relay is
 * configured. The removal also drops the profile from the shared usage analytics state under
 * analytics_lock, and it does so before the relay check.
 */
#include "commands/analytics_commands.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "analytics/usage_analytics_state.h"
#include "auth/provider_profile_id.h"
#include "logger_setup/log.h"
#include "provider/provider_service.h"
#include "relay/analytics_events.h"
#include "relay/analytics_logger.h"
#include "relay/analytics_sender.h"
#include "relay/bug_report.h"
#include "settings/settings_store.h"
#include "tessun/provider_kind.h"

namespace meterlo::commands {
namespace {

using tessun::ProviderKind;
namespace analytics = meterlo::relay::analytics;

// Maps a send result onto the command's answer: on success the JSON null, and on failure the
// sender's own text passed through unchanged.
CommandResult answer(meterlo::Result<void, std::string> sent) {
  if (!sent) return meterlo::fail(std::move(sent).error());
  return null_answer();
}

// Reads the providerKind argument, which is only reached through args.custom. A non-string value
// fails with describe_value's description. An unknown name such as "foo" fails with "unknown
// variant `foo`, expected one of ..." and the four accepted names.
meterlo::Result<ProviderKind, std::string> read_kind(const Json& value) {
  if (!value.is_string()) {
    return meterlo::fail("invalid type: " + describe_value(value) + ", expected a provider kind");
  }
  const std::string name = value.get<std::string>();
  auto kind = tessun::provider_kind_from_json_name(name);
  if (!kind) {
    return meterlo::fail("unknown variant `" + name + "`, expected one of `openai`, `anthropic`, `google`, `z_ai`");
  }
  return *kind;
}

// The account id is hashed once, and the same hash goes into the provider block and into
// account_id_hash.
analytics::ProviderEvent provider_event(analytics::EventKind event_kind, ProviderKind kind, std::string profile_id,
                                        std::string plan_type, const std::string& account_id) {
  std::string hash = analytics::logger::anonymize_account_id(kind, account_id);
  analytics::ProviderEvent event;
  event.common = analytics::logger::create_common(event_kind);
  event.provider =
      analytics::logger::create_analytics_provider(kind, std::move(profile_id), std::move(plan_type), hash);
  // The hash is moved only here, after create_analytics_provider has already been given it; moving
  // it earlier would leave the provider block with an emptied string.
  event.account_id_hash = std::move(hash);
  return event;
}

// Unlike the removal, this command takes the kind from the stored settings rather than from the
// page. A profile id that is absent from the settings fails with "Provider profile not found".
CommandResult analytics_add_provider(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());

  auto settings = settings::read_settings(context.shell);
  if (!settings) return meterlo::fail(std::move(settings).error());
  auto kind = settings::provider_kind_of(*settings, *profile_id);
  if (!kind) return meterlo::fail(std::string("Provider profile not found"));
  // Without a relay the event has nowhere to go: no usage read for it either.
  if (!analytics::sender::relay_configured()) return null_answer();

  // The plan type comes from a usage read of its own; that usage is not
  // recorded for the usage snapshots.
  auth::ProviderAuthService& auth = *context.state.provider_auth;
  // The plan type stays empty when the fetch succeeds without one, and also when the fetch fails.
  // A failed fetch is only logged as a warning, and the event is still sent.
  std::string plan_type;
  auto usage = provider::fetch_usage(auth, *profile_id, *kind);
  if (usage) {
    plan_type = usage->plan_type.value_or(std::string());
  } else {
    METERLO_LOG_WARN("analytics_add_provider",
                     "Provider plan type lookup failed(providerKind: {}, providerProfileId: {}, error: {})",
                     tessun::json_name(*kind), *profile_id, usage.error().detail());
  }

  // The account id is read after the usage fetch, from the same sign-in service the fetch used.
  const std::string account_id = auth.get_account_id(*profile_id, *kind);
  return answer(analytics::sender::send(provider_event(analytics::EventKind::PROVIDER_ADDED, *kind,
                                                       std::move(*profile_id), std::move(plan_type), account_id)));
}

// This command takes the kind from its own argument, parsed by read_kind, and does not look the
// profile up in the settings.
CommandResult analytics_remove_provider(CommandContext& context, const Args& args) {
  auto kind = args.custom<ProviderKind>("providerKind", read_kind);
  if (!kind) return meterlo::fail(std::move(kind).error());
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(std::move(profile_id).error());
  // An absent planType is not an error; it becomes an empty plan type when the event is built.
  auto plan_type = args.optional_text("planType");
  if (!plan_type) return meterlo::fail(std::move(plan_type).error());

  {
    // The lock is held for this one call and released before any request, as the analytics lock
    // requires.
    std::lock_guard<std::mutex> guard(context.state.analytics_lock);
    context.state.usage_analytics.remove_profile(*profile_id);
  }
  if (!analytics::sender::relay_configured()) return null_answer();
  // The page removes the credential only after this command, so it is
  // normally still there.
  const std::string account_id = context.state.provider_auth->get_account_id(*profile_id, *kind);
  return answer(
      analytics::sender::send(provider_event(analytics::EventKind::PROVIDER_REMOVED, *kind, std::move(*profile_id),
                                             std::move(*plan_type).value_or(std::string()), account_id)));
}

// Takes no arguments; the event carries only its common block.
CommandResult analytics_app_update_install_requested(CommandContext&, const Args&) {
  if (!analytics::sender::relay_configured()) return null_answer();
  analytics::AppEvent event;
  event.common = analytics::logger::create_common(analytics::EventKind::APP_UPDATE_INSTALL_REQUESTED);
  return answer(analytics::sender::send(event));
}

// The note is required; the answer is whatever the bug-report upload returns, mapped by answer.
CommandResult report_bug(CommandContext&, const Args& args) {
  auto note = args.text("note");
  if (!note) return meterlo::fail(std::move(note).error());
  return answer(meterlo::relay::bug_report::send(*note));
}

}  // namespace

// Each command runs as a task.
void register_analytics_commands(Dispatcher& dispatcher) {
  dispatcher.add("analytics_add_provider", RunMode::task, analytics_add_provider);
  dispatcher.add("analytics_remove_provider", RunMode::task, analytics_remove_provider);
  dispatcher.add("analytics_app_update_install_requested", RunMode::task, analytics_app_update_install_requested);
  dispatcher.add("report_bug", RunMode::task, report_bug);
}

}  // namespace meterlo::commands
