// The usage analytics worker: every period it sends the usage snapshots
// that changed since the relay last accepted them, and the statistics of
// every signed-in OpenAI profile. Also `start`, which the setup calls once
// to send the app-started event and start the worker.
//
// Threads: `start` may be called from any thread and returns at once; the
// work runs on detached threads of its own. Every other function here
// blocks on the network, the credential store and the settings file: call
// it from a worker thread, never from the GTK thread. The analytics lock of
// AppState is held only around the in-memory calls of the usage state.
#pragma once

#include <chrono>
#include <stop_token>

#include "analytics/usage_analytics_state.h"
#include "app/shell_services.h"
#include "commands/app_state.h"
#include "relay/analytics_events.h"
#include "tessun/openai/statistics.h"

namespace meterlo::relay::analytics {

namespace logger {

// The statistics entry of one OpenAI profile: the given provider part and
// the record's numbers; absent numbers are 0 and absent texts empty. The
// streaks, buckets, invocations, workspace and user profile are left out.
ProviderStatisticsEntry create_statistics_entry(AnalyticsProvider provider,
                                                const tessun::openai::ProviderStatistics& statistics);

}  // namespace logger

namespace worker {

// Time between the end of one cycle and the start of the next.
inline constexpr std::chrono::milliseconds kPeriod = std::chrono::seconds(10);

// One cycle: sends the pending usage snapshots (marking them reported when
// the relay accepts them), then the statistics of every OpenAI profile in
// the settings whose statistics can be fetched. Every failure is dropped;
// nothing is logged here. `shell` and `state` are only borrowed.
void run_cycle(app::ShellServices& shell, commands::AppState& state);

// The worker task: sleeps `period`, runs a cycle, and again, until `stop`
// is requested (checked while sleeping and between cycles; a token without
// a stop source runs for ever). Tests run it with a short period.
void run_worker_until(app::ShellServices& shell, commands::AppState& state, std::chrono::milliseconds period,
                      std::stop_token stop);

}  // namespace worker

// Sends the app-started event on a detached thread (its result dropped),
// starts the worker on another detached thread and returns true. A build
// without a relay (sender::relay_configured) writes one info line that
// analytics are off, starts nothing and returns false: the worker's
// statistics requests and its sends would all be for nothing. Call once,
// from the setup; returns at once. `shell` and `state` must outlive the
// worker: the process, or until `stop` is requested (tests).
bool start(app::ShellServices& shell, commands::AppState& state, std::chrono::milliseconds period = worker::kPeriod,
           std::stop_token stop = {});

}  // namespace meterlo::relay::analytics
