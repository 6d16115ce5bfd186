// The usage the program hands to other programs (status bars, scripts):
// one JSON document of every profile in the dashboard's order, its name as
// the notifications give it, its provider, the windows it shows and how
// fresh the figures are. The resident serves it on the session bus
// (com.meterlo.so.Usage1) and `meterlo status` prints it; docs/dbus.md
// describes its members.
//
//   {"version":1,"thresholds":[80,95],"profiles":[
//     {"id":"anthropic-1","label":"Work","provider":"anthropic",
//      "state":"current","cause":null,"receivedAt":1765000000000,"nextTry":null,
//      "windows":[{"id":"five_hour","label":"5h","percent":42,"resetsAt":"2026-…"}]}]}
//
// state: "current" (the latest request answered), "lastKnown" (the
// figures are older: cause "earlierRun", "notRunning" or why the latest
// request failed) or "none" (no figures; cause says why, null while the
// first answer is awaited). cause: null, "earlierRun", "notRunning",
// "signedOut", "keyring", "temporary" (network, time-out, the provider's
// 5xx or 429) or "failed". percent: used, unclamped, null when the provider
// gives no share. Times are milliseconds since the epoch.
//
// Never holds a credential: it is built from the settings' names and the
// usage figures alone.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "glance/glance_texts.h"
#include "glance/profile_label.h"
#include "glance/usage_results.h"
#include "settings/settings.h"
#include "tessun/usage.h"

namespace meterlo::glance {

// What is known of the profiles' usage. Profiles absent from every map
// have no figures and no failure yet.
struct UsageFacts {
  std::map<std::string, tessun::UsageData> latest;
  AccountEmails emails;
  // When each profile's figures in `latest` came.
  std::map<std::string, std::int64_t> received_at;
  // The profiles whose figures are only the last known (an earlier run's,
  // or the latest request failed).
  std::map<std::string, bool> stale;
  // When the next request of a profile held back by its provider goes out.
  std::map<std::string, std::int64_t> next_try;
  // Why the latest request of a profile failed.
  std::map<std::string, UsageResult::Failure> failures;
  // The figures were read from the history by a program other than the
  // running one: all of them are last known ("notRunning").
  bool not_running = false;
};

// The document. Without `with_times`, "receivedAt" of current figures is
// null: two documents then differ only when the figures, their freshness
// or the names do, not at every answer with equal figures. Window labels
// are the short names in the texts' language ("5h", "7d").
std::string usage_report_json(const settings::Settings& settings, const UsageFacts& facts, const GlanceTexts& texts,
                              bool with_times = true);

}  // namespace meterlo::glance
