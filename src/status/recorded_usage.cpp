/*
 * Puts each profile's last recorded usage and receive time from the history into facts marked as
 * not running, then builds the usage report from them.
 */
#include "status/recorded_usage.h"

#include <utility>

#include "glance/usage_report.h"
#include "history/history_store.h"
#include "settings/paths.h"

namespace meterlo::status {

std::optional<std::string> recorded_usage_document(const settings::Settings& settings, const TextsSource& texts) {
  glance::UsageFacts facts;
  facts.not_running = true;
  for (auto& [profile_id, recorded] : history::read_last_answers(settings::history_path())) {
    facts.received_at[profile_id] = recorded.received_at_ms;
    facts.latest[profile_id] = std::move(recorded.usage);
  }
  bool any = false;
  // Answers recorded only for profiles no longer configured still give nullopt.
  for (const auto& profile : settings.provider_profiles) any = any || facts.latest.count(profile.id) != 0;
  if (!any) return std::nullopt;
  return glance::usage_report_json(settings, facts, texts());
}

}  // namespace meterlo::status
