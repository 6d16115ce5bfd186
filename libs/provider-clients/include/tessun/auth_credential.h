// One profile's credential and its JSON form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "meterlo/result.h"
#include "meterlo/strict_json.h"
#include "tessun/provider_kind.h"

namespace tessun {

enum class AuthCredentialType : std::uint8_t { oauth = 0, api_key = 1 };

std::string_view json_name(AuthCredentialType type);  // "oauth", "api_key"

struct AuthCredential {
  ProviderKind provider = ProviderKind::openai;
  AuthCredentialType type = AuthCredentialType::oauth;
  std::string access;   // access token or API key; may be empty
  std::string refresh;  // empty when there is none
  std::int64_t expires = 0;  // Unix milliseconds; 0 = never
  std::optional<std::string> account_id;

  bool operator==(const AuthCredential&) const = default;
};

// The e-mail of a profile's account, from its credential's account id where
// the provider's sign-in gives one: Google's is the e-mail its user-info
// answer names. OpenAI's (the ChatGPT account) and Anthropic's (the
// organization) are no e-mail, and a Z.ai key names no account.
std::optional<std::string> account_email(ProviderKind kind, std::string_view account_id);

// Compact JSON, keys "provider", "type", "access", "refresh", "expires",
// then "accountId" only when there is one.
std::string serialize_auth_credential(const AuthCredential& credential);

// Reads a credential from a parsed value: an object (keys in any order,
// unknown keys ignored, "accountId" missing or null = none), or, when
// `allow_array_form`, the six-element array
// [provider, type, access, refresh, expires, accountId].
AuthCredential read_auth_credential(const meterlo::json::Node& node, bool allow_array_form = false);

// Parses and reads a credential text by the strict rule.
meterlo::Result<AuthCredential, meterlo::json::JsonError> parse_auth_credential(std::string_view text,
                                                                                 bool allow_array_form = false);

}  // namespace tessun
