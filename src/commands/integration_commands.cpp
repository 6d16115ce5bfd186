/*
 * Registers three task commands that tie provider profiles to the opencode integration. Two of
 * them act on one profile named by the providerProfileId argument, and the third walks every
 * profile in the settings. Each one reads the profile's provider kind from settings, then passes
 * the shell, the shared provider_auth service and that kind to the opencode functions. The
 * single-profile commands log the detailed error and answer the page with a fixed sentence, so the
 * underlying error text stays in the log.
 */
#include "commands/integration_commands.h"

#include <string>

#include "integration/opencode.h"
#include "logger_setup/log.h"
#include "settings/settings_store.h"

namespace meterlo::commands {
namespace {

namespace opencode = integration::opencode;

CommandResult get_opencode_auth(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(profile_id.error());
  // The lambda folds the kind lookup and the load into one Result, so a failure in either step
  // reaches the same log-and-answer path below.
  auto comparison = [&]() -> meterlo::Result<opencode::OpencodeAuthComparison, std::string> {
    auto kind = settings::read_provider_kind(*profile_id);
    if (!kind) return meterlo::fail(std::move(kind).error());
    return opencode::load_opencode_auth_comparison(context.shell, *context.state.provider_auth, *profile_id, *kind);
  }();
  if (!comparison) {
    METERLO_LOG_ERROR("get_opencode_auth", "Failed to load Opencode auth comparison(providerProfileId: {}, error: {})",
                      *profile_id, comparison.error());
    return meterlo::fail(std::string("Failed to load Opencode authentication."));
  }
  return opencode::serialize(*comparison);
}

CommandResult export_auth_to_opencode(CommandContext& context, const Args& args) {
  auto profile_id = args.text("providerProfileId");
  if (!profile_id) return meterlo::fail(profile_id.error());
  // Same shape as the lambda in get_opencode_auth: a missing kind and a failed export both arrive
  // as one error for the log line.
  auto exported = [&]() -> meterlo::Result<void, std::string> {
    auto kind = settings::read_provider_kind(*profile_id);
    if (!kind) return meterlo::fail(std::move(kind).error());
    return opencode::export_auth(context.shell, *context.state.provider_auth, *profile_id, *kind);
  }();
  if (!exported) {
    METERLO_LOG_ERROR("export_auth_to_opencode", "Failed to export auth to Opencode(providerProfileId: {}, error: {})",
                      *profile_id, exported.error());
    return meterlo::fail(std::string("Failed to export authentication to Opencode."));
  }
  // The export itself has no value to report, so success answers with the null answer.
  return null_answer();
}

// Profiles whose credential opencode holds exactly. A profile whose
// comparison fails simply gets no entry.
CommandResult get_integrations(CommandContext& context, const Args&) {
  // A settings read failure is passed straight back, unlike the per-profile failures below, which
  // are skipped.
  auto settings = settings::read_settings(context.shell);
  if (!settings) return meterlo::fail(std::move(settings).error());
  integration::JsonValue linked = integration::JsonValue::object();
  for (const auto& profile : settings->provider_profiles) {
    auto comparison =
        opencode::load_opencode_auth_comparison(context.shell, *context.state.provider_auth, profile.id, profile.kind);
    // Profiles whose comparison errors or does not match are left out, so the answer is `{}` when
    // no profile is linked.
    if (!comparison || !comparison->matches()) continue;
    // Each linked profile id maps to a one-element array holding the JSON name of the opencode
    // integration kind.
    linked[profile.id] = integration::JsonValue::array({json_name(integration::IntegrationKind::opencode)});
  }
  return integration::compact_json_text(linked);
}

}  // namespace

void register_integration_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_opencode_auth", RunMode::task, get_opencode_auth);
  dispatcher.add("export_auth_to_opencode", RunMode::task, export_auth_to_opencode);
  dispatcher.add("get_integrations", RunMode::task, get_integrations);
}

}  // namespace meterlo::commands
