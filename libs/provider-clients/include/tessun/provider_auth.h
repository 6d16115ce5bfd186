// The sign-in interface every provider implements.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "meterlo/result.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/provider_kind.h"

namespace tessun {

// What finishes a sign-in.
struct AuthorizationInput {
  enum class Kind {
    LoopbackRedirect,   // the answer comes through the loopback receiver
    AuthorizationCode,  // text pasted by the user: "code" or "code#state"
    ApiKey,             // text entered by the user
  };
  Kind kind = Kind::LoopbackRedirect;
  std::string text;

  static AuthorizationInput loopback_redirect() { return {Kind::LoopbackRedirect, {}}; }
  static AuthorizationInput authorization_code(std::string pasted) { return {Kind::AuthorizationCode, std::move(pasted)}; }
  static AuthorizationInput api_key(std::string key) { return {Kind::ApiKey, std::move(key)}; }
};

// One sign-in object per sign-in (and a fresh one per refresh). The
// operations block the calling thread (run them on a worker, never on the
// GTK thread); an object may move between threads and is used by one caller
// at a time.
class ProviderAuth {
 public:
  virtual ~ProviderAuth() = default;

  virtual ProviderKind kind() const = 0;
  // The authorization URL to open in the browser; nullopt for providers
  // that sign in without a browser.
  virtual meterlo::Result<std::optional<std::string>, ProviderAuthError> start() = 0;
  // Finishes the sign-in started by start(). Waits without a time limit for
  // a loopback redirect; dropping the object ends that wait's listener.
  virtual meterlo::Result<AuthCredential, ProviderAuthError> complete(AuthorizationInput input) = 0;
  virtual meterlo::Result<AuthCredential, ProviderAuthError> refresh(const AuthCredential& current) = 0;
};

// A new sign-in object with an empty slot for `kind`.
std::unique_ptr<ProviderAuth> provider_auth_for_kind(ProviderKind kind);

}  // namespace tessun
