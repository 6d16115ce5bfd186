// The provider service: the one road from a provider profile to a provider
// call. Each operation loads the profile's credential through
// ProviderAuthService, runs one provider request with it, refreshes the
// credential and retries once after an HTTP 401 to an OAuth credential, and
// turns every failure into a ProviderServiceError: a fixed sentence for the
// page and the cause for the log.
//
// Threads: every operation blocks on the network and the credential store;
// call from command tasks or workers, never from the GTK thread. No state,
// no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "auth/provider_auth_service.h"
#include "meterlo/result.h"
#include "provider/shared_fetches.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/openai/statistics.h"
#include "tessun/openai/usage.h"
#include "tessun/provider_kind.h"
#include "tessun/usage.h"

namespace meterlo::provider {

class ProviderServiceError {
 public:
  // Why the operation failed, for callers that act on it (the program's own
  // polls leave a signed-out profile alone).
  enum class Cause {
    signed_out,  // no credential stored for the profile
    keyring,     // the keyring kept the credential away
    passing,     // the network, a time-out, the provider's 408, 429 or 5xx (the usage request's or the
                 // token refresh's): the next try may well work
    other,
  };

  ProviderServiceError(std::string message, std::string detail, Cause cause = Cause::other)
      : message_(std::move(message)), detail_(std::move(detail)), cause_(cause) {}

  // The fixed sentence the commands hand to the page.
  const std::string& message() const { return message_; }
  // The cause's display text, for the log only.
  const std::string& detail() const { return detail_; }
  Cause cause() const { return cause_; }
  // The HTTP status of the failing answer (the provider's or its token
  // endpoint's); 0 when none came.
  std::uint16_t status() const { return status_; }
  // That answer's Retry-After field, as sent.
  const std::optional<std::string>& retry_after() const { return retry_after_; }

  ProviderServiceError&& with_answer(std::uint16_t status, std::optional<std::string> retry_after) && {
    status_ = status;
    retry_after_ = std::move(retry_after);
    return std::move(*this);
  }

 private:
  std::string message_;
  std::string detail_;
  Cause cause_;
  std::uint16_t status_ = 0;
  std::optional<std::string> retry_after_;
};

template <class T>
using ServiceResult = meterlo::Result<T, ProviderServiceError>;

// A usage answer with the account id of the credential it came with (for
// the usage analytics), as get_usage shares it between callers.
struct UsageAnswer {
  tessun::UsageData usage;
  std::string account_id;
};

// get_usage calls for one profile that overlap, or that come within this
// long after an answer from a window that has not had it, share one provider
// request: the main window's card and the widget's row of a profile poll it
// at the same pace.
inline constexpr std::chrono::seconds kUsageShareWindow{1};
using SharedUsageFetches = SharedFetches<ServiceResult<UsageAnswer>>;

// The operations. `kind` is always the profile's kind from the settings,
// never the credential's own provider.

// display name + " usage request failed." On success `used`, when given,
// receives the credential the answer came with (the stored one, or the one
// a refresh gave), so callers need not read the keyring again.
ServiceResult<tessun::UsageData> fetch_usage(auth::ProviderAuthService& auth, const auth::ProviderProfileId& profile_id,
                                             tessun::ProviderKind kind, tessun::AuthCredential* used = nullptr);
// "Anthropic organization request failed."; meant for Anthropic profiles.
ServiceResult<std::vector<tessun::Organization>> fetch_organizations(auth::ProviderAuthService& auth,
                                                                     const auth::ProviderProfileId& profile_id,
                                                                     tessun::ProviderKind kind);
// "OpenAI usage reset request failed."; both texts are sent unchanged.
ServiceResult<tessun::openai::ConsumeRateLimitResetCreditResponse> consume_reset_credit(
    auth::ProviderAuthService& auth, const auth::ProviderProfileId& profile_id, tessun::ProviderKind kind,
    std::string_view idempotency_key, std::string_view credit_id);
// "Provider statistics request failed." for every statistics failure.
ServiceResult<tessun::openai::ProviderStatistics> fetch_statistics(auth::ProviderAuthService& auth,
                                                                   const auth::ProviderProfileId& profile_id,
                                                                   tessun::ProviderKind kind);

// The profile's usable credential (refreshed first when it is about to
// expire), or the error for a failed load or a missing credential. A load
// that failed while the keyring is locked or out of reach gets the
// keyring's own sentence (auth::kKeyringLocked, auth::kKeyringUnreachable),
// so the page shows the keyring's state, not a sign-in; a refresh that
// failed for a passing reason is Cause::passing.
ServiceResult<tessun::AuthCredential> load_provider_auth(auth::ProviderAuthService& auth,
                                                         const auth::ProviderProfileId& profile_id,
                                                         tessun::ProviderKind kind);

// The error for a profile without a stored credential: "Z.ai API key not
// found." or display name + " authentication not found.".
ProviderServiceError auth_not_found(tessun::ProviderKind kind);

// The error for a failed provider request: Z.ai's 401/403 and missing key
// get their own sentences, everything else `sentence`.
ProviderServiceError map_provider_error(tessun::ProviderKind kind, std::string_view sentence,
                                        const tessun::ProviderApiError& error);

// Sentences.
std::string usage_failed_sentence(tessun::ProviderKind kind);
inline constexpr std::string_view kOrganizationsFailed = "Anthropic organization request failed.";
inline constexpr std::string_view kResetCreditFailed = "OpenAI usage reset request failed.";
inline constexpr std::string_view kStatisticsFailed = "Provider statistics request failed.";
inline constexpr std::string_view kTokenRefreshFailed = "Token refresh failed";

namespace detail {
// Writes the retry warning of with_auth_refresh.
void log_unauthorized_retry(tessun::ProviderKind kind, const auth::ProviderProfileId& profile_id);
// The error of a failed refresh: "Token refresh failed", or the keyring's
// sentence when the keyring kept it from happening; Cause::passing when the
// token endpoint was out of reach or busy.
ProviderServiceError refresh_failed(const auth::ProviderAuthService& auth, auth::CredentialError error);
}  // namespace detail

// Runs `inner(kind, credential)` with the profile's credential. When it
// fails with HTTP 401 and the credential is an OAuth one: one warning line,
// one refresh (a failed refresh ends with "Token refresh failed", or the
// keyring's sentence when the keyring is locked or out of reach, passing
// when its cause is; a profile signed out meanwhile with auth_not_found)
// and one more run with the new credential. `map_error(error)` turns a
// request failure into the service error. On success `used`, when given,
// receives the credential of the successful run.
//
// `inner` returns meterlo::Result<T, E> where E has kind(), status() and a
// Kind::Rejected case (tessun::ProviderApiError, ProviderStatisticsError).
template <class Inner, class MapError>
auto with_auth_refresh(auth::ProviderAuthService& auth, const auth::ProviderProfileId& profile_id,
                       tessun::ProviderKind kind, Inner&& inner, MapError&& map_error,
                       tessun::AuthCredential* used = nullptr)
    -> ServiceResult<
        typename std::invoke_result_t<Inner&, tessun::ProviderKind, const tessun::AuthCredential&>::value_type> {
  using Answer = std::invoke_result_t<Inner&, tessun::ProviderKind, const tessun::AuthCredential&>;
  using Error = typename Answer::error_type;

  auto credential = load_provider_auth(auth, profile_id, kind);
  if (!credential) return meterlo::fail(std::move(credential).error());

  Answer first = inner(kind, *credential);
  if (first) {
    if (used != nullptr) *used = std::move(credential).value();
    return std::move(first).value();
  }
  const Error& error = first.error();
  const bool unauthorized = error.kind() == Error::Kind::Rejected && error.status() == 401;
  if (!unauthorized || credential->type != tessun::AuthCredentialType::oauth) {
    return meterlo::fail(map_error(error));
  }

  detail::log_unauthorized_retry(kind, profile_id);
  auto refreshed = auth.refresh_auth(profile_id, *credential);
  if (!refreshed) return meterlo::fail(detail::refresh_failed(auth, std::move(refreshed).error()));
  if (!refreshed->has_value()) return meterlo::fail(auth_not_found(kind));
  Answer second = inner(kind, **refreshed);
  if (second) {
    if (used != nullptr) *used = std::move(**refreshed);
    return std::move(second).value();
  }
  return meterlo::fail(map_error(second.error()));
}

}  // namespace meterlo::provider
