/*
 * Joins the opencode file helpers to the credential service. A comparison reads opencode's entry
 * for a provider and the profile's valid credential, converted by opencode_auth_value. An export
 * writes that converted credential back under the credential's provider name. Both build the file
 * path from the shell's home folder and return the text of the first step that fails.
 */
#include "integration/opencode.h"

namespace meterlo::integration {

// A value outside the enumerators falls past the switch and also yields "opencode".
std::string_view json_name(IntegrationKind kind) {
  switch (kind) {
    case IntegrationKind::opencode:
      return "opencode";
  }
  return "opencode";
}

}  // namespace meterlo::integration

namespace meterlo::integration::opencode {

// An absent side is never a match, so two missing sides also compare unequal.
bool OpencodeAuthComparison::matches() const {
  return opencode.has_value() && current.has_value() && exact_json_equal(*opencode, *current);
}

std::string serialize(const OpencodeAuthComparison& comparison) {
  auto side = [](const std::optional<JsonValue>& value) {
    return value ? compact_json_text(*value) : std::string("null");
  };
  return "{\"opencode\":" + side(comparison.opencode) + ",\"current\":" + side(comparison.current) + "}";
}

// File errors end the call before the credential service is asked. A profile without a credential
// is not an error; it only leaves current empty.
meterlo::Result<OpencodeAuthComparison, std::string> load_opencode_auth_comparison(
    app::ShellServices& shell, auth::ProviderAuthService& auth_service, const auth::ProviderProfileId& profile_id,
    tessun::ProviderKind kind) {
  auto path = opencode_auth_path(shell);
  if (!path) return meterlo::fail(std::move(path).error());
  auto entry = read_opencode_entry(*path, tessun::json_name(kind));
  if (!entry) return meterlo::fail(std::move(entry).error());

  auto credential = auth_service.get_valid_auth(profile_id, kind);
  if (!credential) return meterlo::fail(std::move(credential).error().text);

  OpencodeAuthComparison comparison;
  comparison.opencode = std::move(entry).value();
  if (credential->has_value()) comparison.current = opencode_auth_value(**credential);
  return comparison;
}

meterlo::Result<void, std::string> export_auth(app::ShellServices& shell, auth::ProviderAuthService& auth_service,
                                               const auth::ProviderProfileId& profile_id, tessun::ProviderKind kind) {
  auto credential = auth_service.get_valid_auth(profile_id, kind);
  if (!credential) return meterlo::fail(std::move(credential).error().text);
  if (!credential->has_value()) return meterlo::fail(std::string("Provider profile ID not found"));

  // The credential's own provider names the entry.
  const tessun::AuthCredential& auth = **credential;
  JsonValue value = opencode_auth_value(auth);

  auto path = opencode_auth_path(shell);
  if (!path) return meterlo::fail(std::move(path).error());
  // The key comes from auth.provider, not from the kind argument. The path is resolved only after
  // the credential checks, so a missing profile is reported even when no home folder is known.
  return write_opencode_entry(*path, tessun::json_name(auth.provider), std::move(value));
}

}  // namespace meterlo::integration::opencode
