#include "tessun/openai/auth.h"

#include <array>
#include <cstdint>

#include "kestrow/redirect_receiver.h"
#include "meterlo/endpoints.h"
#include "meterlo/oauth_clients.h"
#include "meterlo/strict_json.h"

namespace tessun::openai {
namespace {

using meterlo::endpoints::Endpoint;

constexpr std::uint16_t kCallbackPort = 1455;

// The 6-bit value of a Base64url character, or -1.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// The string claim `key` of `object`, when it is one.
std::optional<std::string> string_member(const meterlo::json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

BrowserSignInSettings openai_sign_in_settings() {
  BrowserSignInSettings s;
  s.kind = ProviderKind::openai;
  s.client_id = std::string(meterlo::oauth_clients::openai_client_id());
  s.authorization_url = meterlo::endpoints::url(Endpoint::openai_signin, "/oauth/authorize");
  s.token_url = meterlo::endpoints::url(Endpoint::openai_signin, "/oauth/token");
  kestrow::RedirectReceiverConfig loopback("localhost", "/auth/callback");
  loopback.bind_address.port = kCallbackPort;
  s.loopback = loopback.with_html_response(std::string(kestrow::kAuthorizationCompletePage));
  s.scopes = {"openid", "profile", "email", "offline_access"};
  s.extra_authorization_params = {
      {"id_token_add_organizations", "true"},
      {"codex_cli_simplified_flow", "true"},
      {"originator", "meterlo"},
  };
  s.wrong_input_message = "OpenAI requires a loopback callback";
  s.refresh_required_message = "OpenAI refresh token is required";
  // A missing refresh token is no error here: the credential keeps an empty one.
  s.missing_refresh_message = std::nullopt;
  return s;
}

OpenAiAuth::OpenAiAuth() : BrowserAuth(openai_sign_in_settings()) {}

meterlo::Result<AuthCredential, ProviderAuthError> OpenAiAuth::build_credential(const OAuthTokenResponse& answer,
                                                                                const AuthCredential* previous) {
  return build_openai_credential(answer, previous);
}

AuthCredential build_openai_credential(const OAuthTokenResponse& answer, const AuthCredential* previous) {
  // Without a missing-refresh message this cannot fail.
  AuthCredential credential =
      credential_from_token_response(ProviderKind::openai, answer, previous, std::nullopt).value();
  std::optional<std::string> account;
  if (answer.id_token) account = chatgpt_account_id_from_token(*answer.id_token);
  if (!account) account = chatgpt_account_id_from_token(answer.access_token);
  if (!account && previous != nullptr) account = previous->account_id;
  credential.account_id = std::move(account);
  return credential;
}

std::optional<std::string> decode_base64url_no_pad(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (const char c : text) {
    const int value = base64url_value(c);
    if (value < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // The bits left over from the last character must be zero, or another
  // text would decode to the same bytes.
  if ((bits & ((1U << bit_count) - 1U)) != 0) return std::nullopt;
  return out;
}

std::optional<std::string> chatgpt_account_id_from_token(std::string_view token) {
  const auto first_dot = token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(first_dot + 1);
  if (const auto second_dot = payload.find('.'); second_dot != std::string_view::npos) {
    payload = payload.substr(0, second_dot);
  }
  const std::optional<std::string> bytes = decode_base64url_no_pad(payload);
  if (!bytes) return std::nullopt;
  // Invalid UTF-8 is a syntax error here, so such a payload gives no id.
  auto parsed = meterlo::json::parse_strict(*bytes);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const meterlo::json::Value& claims = *parsed;
  if (auto id = string_member(claims, "chatgpt_account_id")) return id;
  const auto nested = claims.find(kAuthClaimNamespace);
  if (nested != claims.end() && nested->is_object()) return string_member(*nested, "chatgpt_account_id");
  return std::nullopt;
}

}  // namespace tessun::openai
