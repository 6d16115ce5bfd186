/*
 * Stamps analytics events with the wall-clock time and the build's app version, and sends the
 * app-exited event synchronously. create_common without an instant reads the system clock and
 * passes it to the overload that takes one. log_app_exited_blocking builds the event and makes its
 * own client. It posts the encoded bytes and turns a transport failure or a non-2xx status into an
 * error text.
 */
#include "relay/analytics_logger.h"

#include <cstdint>
#include <utility>

#include "logger_setup/log.h"
#include "relay/analytics_build_config.h"
#include "relay/analytics_sender.h"

namespace meterlo::relay::analytics::logger {

std::optional<Timestamp> timestamp_from_system_time(std::chrono::system_clock::time_point now) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  const std::int64_t since_epoch = duration_cast<nanoseconds>(now.time_since_epoch()).count();
  // A negative count means an instant before the epoch, which has no Timestamp.
  if (since_epoch < 0) return std::nullopt;
  // The clock's resolution on the wire is 100 ns.
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
  const std::int64_t nanos = since_epoch % kNanosPerSecond;
  // For example, 5'000'000'123 ns gives 5 seconds and 123 nanos, and the nanos are truncated down
  // to 100.
  return Timestamp{since_epoch / kNanosPerSecond, static_cast<std::int32_t>(nanos - nanos % 100)};
}

EventCommon create_common(EventKind kind) {
  return create_common(kind, std::chrono::system_clock::now());
}

EventCommon create_common(EventKind kind, std::chrono::system_clock::time_point now) {
  EventCommon common;
  common.event_kind = kind;
  common.occurred_at = timestamp_from_system_time(now);
  if (!common.occurred_at) {
    METERLO_LOG_WARN("create_common",
                     "Failed to create analytics timestamp(error: second time provided was later than self)");
  }
  common.app_version = std::string(build_config::kAppVersion);
  return common;
}

meterlo::Result<void, std::string> log_app_exited_blocking(ExitReason reason) {
  AppExitedEvent event;
  event.common = create_common(EventKind::APP_EXITED);
  event.exit_reason = reason;
  auto client = sender::make_client();
  if (!client) return meterlo::fail("Failed to build blocking analytics client: " + client.error());
  auto status = client->post(event.encode_to_vec());
  if (!status) return meterlo::fail("Failed to send blocking analytics log: " + status.error());
  // Any status from 200 to 299 counts as sent, so 204 succeeds. A 404 fails with
  // relay_status_error's text.
  if (*status >= 200 && *status <= 299) return {};
  return meterlo::fail(sender::relay_status_error(*status));
}

}  // namespace meterlo::relay::analytics::logger
