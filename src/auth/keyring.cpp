/*
 * Stores one profile's credential in a ChunkedCredentialStore under "auth-" plus the profile id.
 * load fetches the JSON, answers an empty optional when nothing is stored, and hands a stored
 * value to read_stored_credential. That function fills a missing provider from the profile's kind,
 * reads through an error sink and rejects a provider mismatch. Store failures become their error
 * text, and parse errors pass through reader_message so no stored text is echoed.
 */
#include "auth/keyring.h"

#include <utility>

#include "logger_setup/log.h"
#include "meterlo/strict_json.h"

namespace meterlo::auth::keyring {
namespace {

using meterlo::json::JsonError;

constexpr std::string_view kParseFailed = "Failed to parse keyring auth data: ";

// The reader's message without any piece of the stored text: the reader
// quotes an unknown "provider" or "type" value, which is dropped here.
std::string reader_message(const JsonError& error) {
  // Works on a copy so the caller's error keeps its full message; only the message changes, and
  // to_string still adds the rest.
  JsonError safe = error;
  constexpr std::string_view kUnknownVariant = "unknown variant `";
  // rfind with position 0 is a starts-with test. For example, "unknown variant `x`, expected `a`
  // or `b`" becomes "unknown variant, expected `a` or `b`". The last "`, expected " is used, so a
  // quoted value that itself contains that text is still cut away.
  if (safe.message.rfind(kUnknownVariant, 0) == 0) {
    constexpr std::string_view kExpected = "`, expected ";
    const auto at = safe.message.rfind(kExpected);
    // When no expected list follows, only the words "unknown variant" remain.
    safe.message = at == std::string::npos ? std::string("unknown variant")
                                           : "unknown variant, expected " + safe.message.substr(at + kExpected.size());
  }
  return safe.to_string();
}

}  // namespace

std::string credential_key(std::string_view profile_id) {
  return "auth-" + std::string(profile_id);
}

meterlo::Result<tessun::AuthCredential, std::string> read_stored_credential(const nlohmann::json& value,
                                                                            tessun::ProviderKind kind) {
  // Arrays, strings, numbers and null are rejected before the reader runs.
  if (!value.is_object()) return meterlo::fail(std::string(kParseFailed) + "credential must be an object");
  // Points at the caller's value; a copy is made only when "provider" has to be added.
  const nlohmann::json* object = &value;
  nlohmann::json with_provider;
  if (!value.contains("provider")) {
    // Credentials stored without their provider belong to the profile's kind.
    with_provider = value;
    // with_provider lives for the whole function because `object` may point at it while the Node
    // is read below.
    with_provider["provider"] = std::string(tessun::json_name(kind));
    object = &with_provider;
  }
  meterlo::json::ErrorSink sink;
  // The reader reports problems to the sink rather than throwing, so the credential is used only
  // when the sink stays ok.
  tessun::AuthCredential credential = tessun::read_auth_credential(meterlo::json::Node(object, "", sink));
  if (!sink.ok()) return meterlo::fail(std::string(kParseFailed) + reader_message(sink.error()));
  // An explicit provider different from the profile's kind fails; the message names both kinds and
  // no token.
  if (credential.provider != kind) {
    return meterlo::fail("Keyring auth provider mismatch(expected: " + std::string(tessun::json_name(kind)) +
                         ", actual: " + std::string(tessun::json_name(credential.provider)) + ")");
  }
  return credential;
}

meterlo::Result<std::optional<tessun::AuthCredential>, std::string> load(const haspel::ChunkedCredentialStore& store,
                                                                         tessun::ProviderKind kind,
                                                                         const ProviderProfileId& profile_id,
                                                                         haspel::ReadFrom from) {
  METERLO_LOG_DEBUG("load", "Loading auth(providerProfileId: {})", profile_id);
  auto stored = store.get_json(credential_key(profile_id), from);
  // A store failure is an error, but an absent entry is not.
  if (!stored) return meterlo::fail(stored.error().to_string());
  if (!stored->has_value()) {
    METERLO_LOG_WARN("load", "Auth not found(providerProfileId: {})", profile_id);
    // Absence is a success holding an empty optional, logged at Warn.
    return std::optional<tessun::AuthCredential>();
  }
  auto credential = read_stored_credential(**stored, kind);
  if (!credential) return meterlo::fail(std::move(credential).error());
  return std::optional<tessun::AuthCredential>(std::move(credential).value());
}

meterlo::Result<void, std::string> save(const haspel::ChunkedCredentialStore& store,
                                        const ProviderProfileId& profile_id, const tessun::AuthCredential& credential) {
  // Writes the serialised credential under the same key that load reads.
  auto written = store.set_json_text(credential_key(profile_id), tessun::serialize_auth_credential(credential));
  if (!written) return meterlo::fail(written.error().to_string());
  return {};
}

meterlo::Result<void, std::string> remove(const haspel::ChunkedCredentialStore& store,
                                          const ProviderProfileId& profile_id) {
  // The store's own result decides what happens when no credential exists; only its failures are
  // turned into text.
  auto removed = store.remove(credential_key(profile_id));
  if (!removed) return meterlo::fail(removed.error().to_string());
  return {};
}

}  // namespace meterlo::auth::keyring
