/*
 * Sign-in with a Z.ai API key. There is no first step, complete checks the key against the quota
 * endpoint, and refresh is unsupported. complete trims the key, sends the quota request, and
 * requires a 2xx status, a strict JSON body and accepts_key before it returns an api_key
 * credential.
 */
#include "tessun/z_ai/auth.h"

#include <utility>

#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"
#include "tessun/z_ai/api.h"
#include "meterlo/utf8.h"

namespace tessun::z_ai {
namespace {

// A key is good only when the quota endpoint says so in its body: the JSON
// boolean true as "success" and the integer 200 as "code" (not 200.0, not "200").
bool accepts_key(const meterlo::json::Value& answer) {
  if (!answer.is_object()) return false;
  const auto success = answer.find("success");
  if (success == answer.end() || !success->is_boolean() || !success->get<bool>()) return false;
  const auto code = answer.find("code");
  if (code == answer.end() || !code->is_number_integer()) return false;
  if (code->is_number_unsigned()) return code->get<std::uint64_t>() == 200;
  return code->get<std::int64_t>() == 200;
}

}  // namespace

meterlo::Result<ZAiApiKey, ProviderAuthError> parse_z_ai_api_key(std::string text) {
  const std::string_view trimmed = meterlo::trim_unicode_whitespace(text);
  if (trimmed.empty()) return meterlo::fail(ProviderAuthError::invalid_input("API key must not be empty"));
  ZAiApiKey key{std::string(trimmed), std::nullopt};
  const auto dot = trimmed.find('.');
  // The key id is the text before the first dot, kept only when non-empty: "ab.cd.ef" gives "ab",
  // while ".cd" and "abcd" give none.
  if (dot != std::string_view::npos && dot > 0) key.key_id = std::string(trimmed.substr(0, dot));
  return key;
}

meterlo::Result<std::optional<std::string>, ProviderAuthError> ZAiAuth::start() {
  // Succeeds with no value: nothing is handed out before complete.
  return std::optional<std::string>();
}

meterlo::Result<AuthCredential, ProviderAuthError> ZAiAuth::complete(AuthorizationInput input) {
  if (input.kind != AuthorizationInput::Kind::ApiKey) {
    return meterlo::fail(ProviderAuthError::invalid_input("Z.AI requires an API key"));
  }
  auto key = parse_z_ai_api_key(std::move(input.text));
  if (!key) return meterlo::fail(std::move(key).error());

  auto response = quota_limit_request(key->key).send();
  // A transport failure keeps only the error message.
  if (!response) return meterlo::fail(ProviderAuthError::request(std::move(response.error().message)));
  const std::uint16_t status = response->status;
  if (status < 200 || status > 299) return meterlo::fail(ProviderAuthError::rejected(status));
  auto answer = meterlo::json::parse_strict(meterlo::to_valid_utf8(response->body));
  if (!answer) return meterlo::fail(ProviderAuthError::invalid_response(answer.error().to_string()));
  // A 2xx answer whose body fails accepts_key is also reported as rejected, with that status.
  if (!accepts_key(*answer)) return meterlo::fail(ProviderAuthError::rejected(status));

  // There is no refresh token and expires is 0, which expires_within never reports as expiring.
  return AuthCredential{ProviderKind::z_ai,    AuthCredentialType::api_key, std::move(key->key), std::string(), 0,
                        std::move(key->key_id)};
}

meterlo::Result<AuthCredential, ProviderAuthError> ZAiAuth::refresh(const AuthCredential&) {
  return meterlo::fail(ProviderAuthError::unsupported(ProviderKind::z_ai, "refresh credential"));
}

}  // namespace tessun::z_ai
