/*
 * Wraps provider API calls for the service layer. Credentials come from ProviderAuthService, and
 * each request goes through with_auth_refresh together with an error mapper. Every failure becomes
 * a ProviderServiceError that carries a user sentence, a detail text and a cause. keyring_or and
 * passing_cause sort failures into keyring, passing and other causes, and auth_not_found marks a
 * missing credential as signed out. Z.ai gets API-key wording for rejected or missing keys.
 */
#include "provider/provider_service.h"

#include "logger_setup/log.h"
#include "tessun/facade.h"

namespace meterlo::provider {
namespace {

using tessun::AuthCredential;
using tessun::ProviderApiError;
using tessun::ProviderKind;

// Copies the view from tessun::display_name into a string so it can be concatenated into messages.
std::string display(ProviderKind kind) {
  return std::string(tessun::display_name(kind));
}

// `message`, or the keyring's own sentence when the keyring is why the
// credential could not be had. A credential that could not be had because
// its refresh failed for a passing reason is a passing failure.
ProviderServiceError keyring_or(const auth::ProviderAuthService& auth, std::string message,
                                auth::CredentialError error) {
  // A keyring fault takes precedence: its text replaces the message, the cause is keyring and no
  // status is attached. Otherwise the credential error's status is attached, with no retry-after.
  if (auto fault = auth.keyring_fault()) {
    return ProviderServiceError(std::string(auth::keyring_fault_text(*fault)), std::move(error.text),
                                ProviderServiceError::Cause::keyring);
  }
  return ProviderServiceError(std::move(message), std::move(error.text),
                              error.passing ? ProviderServiceError::Cause::passing : ProviderServiceError::Cause::other)
      .with_answer(error.status, std::nullopt);
}

// A failure that says nothing about the credential or the account: the
// request did not get through, or the provider timed out, was busy or down.
ProviderServiceError::Cause passing_cause(const ProviderApiError& error) {
  using Kind = ProviderApiError::Kind;
  // A rejection counts as passing only when tessun::passing_http_status says so for its status;
  // every other kind, InvalidCredential included, is other.
  const bool passing = error.kind() == Kind::RequestFailed || error.kind() == Kind::ReadFailed ||
                       (error.kind() == Kind::Rejected && tessun::passing_http_status(error.status()));
  return passing ? ProviderServiceError::Cause::passing : ProviderServiceError::Cause::other;
}

}  // namespace

namespace detail {

void log_unauthorized_retry(ProviderKind kind, const auth::ProviderProfileId& profile_id) {
  METERLO_LOG_WARN("with_auth_refresh",
                   "Retrying provider request after unauthorized response(providerKind: {}, providerProfileId: {})",
                   tessun::json_name(kind), profile_id);
}

// A failed refresh reports kTokenRefreshFailed unless the keyring is at fault.
ProviderServiceError refresh_failed(const auth::ProviderAuthService& auth, auth::CredentialError error) {
  return keyring_or(auth, std::string(kTokenRefreshFailed), std::move(error));
}

}  // namespace detail

std::string usage_failed_sentence(ProviderKind kind) {
  return display(kind) + " usage request failed.";
}

// get_valid_auth answers with a Result holding an optional. An error goes through keyring_or, an
// empty optional means signed out, and a present credential is moved out through a double
// dereference.
ServiceResult<AuthCredential> load_provider_auth(auth::ProviderAuthService& auth,
                                                 const auth::ProviderProfileId& profile_id, ProviderKind kind) {
  auto credential = auth.get_valid_auth(profile_id, kind);
  if (!credential) {
    return meterlo::fail(
        keyring_or(auth, "Failed to load " + display(kind) + " authentication.", std::move(credential).error()));
  }
  if (!credential->has_value()) return meterlo::fail(auth_not_found(kind));
  return std::move(**credential);
}

ProviderServiceError auth_not_found(ProviderKind kind) {
  std::string message = kind == ProviderKind::z_ai ? std::string("Z.ai API key not found.")
                                                   : display(kind) + " authentication not found.";
  return ProviderServiceError(std::move(message), display(kind) + " auth not found",
                              ProviderServiceError::Cause::signed_out);
}

// Example for Z.ai: a Rejected 401 or 403 becomes the invalid-key sentence, and InvalidCredential
// becomes the not-found one. Any other error, or any other provider, keeps the given sentence. The
// status and retry-after travel with the error.
ProviderServiceError map_provider_error(ProviderKind kind, std::string_view sentence, const ProviderApiError& error) {
  std::string message(sentence);
  if (kind == ProviderKind::z_ai) {
    if (error.kind() == ProviderApiError::Kind::Rejected && (error.status() == 401 || error.status() == 403)) {
      message = "Z.ai API key invalid. Check your API key.";
    } else if (error.kind() == ProviderApiError::Kind::InvalidCredential) {
      message = "Z.ai API key not found.";
    }
  }
  return ProviderServiceError(std::move(message), error.to_string(), passing_cause(error))
      .with_answer(error.status(), error.retry_after());
}

ServiceResult<tessun::UsageData> fetch_usage(auth::ProviderAuthService& auth, const auth::ProviderProfileId& profile_id,
                                             ProviderKind kind, AuthCredential* used) {
  // The sentence is built once and captured by reference; with_auth_refresh returns before it goes
  // out of scope.
  const std::string sentence = usage_failed_sentence(kind);
  return with_auth_refresh(
      auth, profile_id, kind,
      [](ProviderKind k, const AuthCredential& credential) { return tessun::fetch_usage(k, credential); },
      [&](const ProviderApiError& error) { return map_provider_error(kind, sentence, error); }, used);
}

ServiceResult<std::vector<tessun::Organization>> fetch_organizations(auth::ProviderAuthService& auth,
                                                                     const auth::ProviderProfileId& profile_id,
                                                                     ProviderKind kind) {
  return with_auth_refresh(
      auth, profile_id, kind,
      [](ProviderKind, const AuthCredential& credential) { return tessun::fetch_organizations(credential); },
      [&](const ProviderApiError& error) { return map_provider_error(kind, kOrganizationsFailed, error); });
}

ServiceResult<tessun::openai::ConsumeRateLimitResetCreditResponse> consume_reset_credit(
    auth::ProviderAuthService& auth, const auth::ProviderProfileId& profile_id, ProviderKind kind,
    std::string_view idempotency_key, std::string_view credit_id) {
  return with_auth_refresh(
      auth, profile_id, kind,
      [&](ProviderKind, const AuthCredential& credential) {
        return tessun::openai::consume_openai_reset_credit(credential, idempotency_key, credit_id);
      },
      [&](const ProviderApiError& error) { return map_provider_error(kind, kResetCreditFailed, error); });
}

ServiceResult<tessun::openai::ProviderStatistics> fetch_statistics(auth::ProviderAuthService& auth,
                                                                   const auth::ProviderProfileId& profile_id,
                                                                   ProviderKind kind) {
  return with_auth_refresh(
      auth, profile_id, kind,
      [](ProviderKind k, const AuthCredential& credential) {
        return tessun::openai::fetch_provider_statistics(k, credential);
      },
      [](const tessun::ProviderStatisticsError& error) {
        return ProviderServiceError(std::string(kStatisticsFailed), error.to_string());
      });
}

}  // namespace meterlo::provider
