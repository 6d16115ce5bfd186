// Z.ai sign-in: an API key typed by the user, checked against the quota
// endpoint. No browser, no refresh.
#pragma once

#include <optional>
#include <string>

#include "meterlo/result.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/provider_auth.h"

namespace tessun::z_ai {

struct ZAiApiKey {
  std::string key;                    // trimmed of Unicode white space
  std::optional<std::string> key_id;  // text before the first '.', when not empty
};

// Trims `text` and splits off its key id. An empty key is InvalidInput.
meterlo::Result<ZAiApiKey, ProviderAuthError> parse_z_ai_api_key(std::string text);

// Holds no state: every call stands alone, so complete() needs no start().
class ZAiAuth final : public ProviderAuth {
 public:
  ZAiAuth() = default;

  ProviderKind kind() const override { return ProviderKind::z_ai; }
  // Always nullopt: there is no browser sign-in.
  meterlo::Result<std::optional<std::string>, ProviderAuthError> start() override;
  // Takes only an ApiKey input; sends one quota request to check the key.
  meterlo::Result<AuthCredential, ProviderAuthError> complete(AuthorizationInput input) override;
  // Always Unsupported: an API key has nothing to refresh.
  meterlo::Result<AuthCredential, ProviderAuthError> refresh(const AuthCredential& current) override;
};

}  // namespace tessun::z_ai
