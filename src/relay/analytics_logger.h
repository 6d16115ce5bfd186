// Building the parts every analytics event needs, and the app-exited event
// that the crash reporter sends without any task runner.
//
// Threads: create_common and the re-exported helpers run anywhere;
// log_app_exited_blocking blocks the calling thread for at most about 1 s.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "analytics/usage_analytics_state.h"
#include "meterlo/result.h"
#include "relay/analytics_events.h"

namespace meterlo::relay::analytics::logger {

// The account-id hash and the provider part are shared with the usage
// analytics state.
using meterlo::analytics::anonymize_account_id;
using meterlo::analytics::create_analytics_provider;

// `now` as a Timestamp in 100-ns steps; nullopt before 1970-01-01T00:00:00Z.
std::optional<Timestamp> timestamp_from_system_time(std::chrono::system_clock::time_point now);

// The common part of an event of `kind`, stamped with the system clock and
// carrying the application's version. A clock before 1970 leaves
// `occurred_at` absent and writes a warning each time.
EventCommon create_common(EventKind kind);
// The same at a given instant (tests set the clock here).
EventCommon create_common(EventKind kind, std::chrono::system_clock::time_point now);

// Sends an app-exited event with `reason` and waits for the relay's status.
// Errors: "Failed to build blocking analytics client: " + text, "Failed to
// send blocking analytics log: " + transport text, or the relay status text.
meterlo::Result<void, std::string> log_app_exited_blocking(ExitReason reason);

}  // namespace meterlo::relay::analytics::logger
