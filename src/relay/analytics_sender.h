// Posting analytics events to the relay: one fresh HTTP client per event,
// a total time-out of 1 s, nothing queued, retried or stored. A build whose
// relay address is a placeholder has no relay: then nothing is posted and
// no name is looked up (relay_configured).
//
// Threads: every function here blocks the calling thread for at most about
// one second. Call them from a task or a thread of their own, never from the
// GTK thread. Nothing here holds a lock, so sends may overlap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/result.h"
#include "relay/analytics_events.h"

namespace meterlo::relay::analytics::sender {

// False when the relay's address in force is a placeholder under the
// reserved ".invalid" domain (endpoints::is_placeholder): this build names
// no relay, so analytics, crash events and bug reports are off. Any thread.
bool relay_configured();

// The error of a post while relay_configured() is false.
inline constexpr std::string_view kNoRelay = "this build names no relay";

// One HTTP client for one send: no connection outlives it.
class AnalyticsClient {
 public:
  ~AnalyticsClient();
  AnalyticsClient(AnalyticsClient&&) noexcept;
  AnalyticsClient& operator=(AnalyticsClient&&) noexcept;

  // POSTs `body` to the relay's analytics URL with Content-Type
  // "application/x-protobuf" and waits for the answer's status; the body of
  // the answer is never read. The status, or the transport error's text
  // (connection, TLS, the 1-s time-out), or kNoRelay without a relay.
  meterlo::Result<long, std::string> post(const std::vector<std::uint8_t>& body);

  struct Impl;

 private:
  explicit AnalyticsClient(std::unique_ptr<Impl> impl);
  friend meterlo::Result<AnalyticsClient, std::string> make_client();

  std::unique_ptr<Impl> impl_;
};

// A client with default settings and a total time-out of 1 s per request;
// the error text is the HTTP library's.
meterlo::Result<AnalyticsClient, std::string> make_client();

// make_client with its error as "Failed to build analytics client: " + text.
meterlo::Result<AnalyticsClient, std::string> build_analytics_client();

// "Analytics relay returned HTTP " + code + " " + reason phrase
// ("<unknown status code>" for codes without a standard phrase).
std::string relay_status_error(long status);

// The standard reason phrase of `status`; empty for codes without one.
std::string_view reason_phrase(long status);

// Builds a client, encodes the event and posts it. Success for status 200 to
// 299; otherwise kNoRelay (nothing was sent), the client's error, the
// transport error's text unchanged, or relay_status_error. Logs nothing:
// each caller decides.
meterlo::Result<void, std::string> send(const AppEvent& event);
meterlo::Result<void, std::string> send(const AppExitedEvent& event);
meterlo::Result<void, std::string> send(const ProviderEvent& event);
meterlo::Result<void, std::string> send(const UsageSnapshotEvent& event);
meterlo::Result<void, std::string> send(const ProviderStatisticsEvent& event);

}  // namespace meterlo::relay::analytics::sender
