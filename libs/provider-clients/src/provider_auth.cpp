#include "tessun/provider_auth.h"

namespace tessun {
namespace {

// Stands in for a provider whose sign-in is not written yet: every
// operation says so instead of pretending to work.
class UnavailableAuth final : public ProviderAuth {
 public:
  explicit UnavailableAuth(ProviderKind kind) : kind_(kind) {}
  ProviderKind kind() const override { return kind_; }
  meterlo::Result<std::optional<std::string>, ProviderAuthError> start() override {
    return meterlo::fail(ProviderAuthError::unsupported(kind_, "start authorization"));
  }
  meterlo::Result<AuthCredential, ProviderAuthError> complete(AuthorizationInput) override {
    return meterlo::fail(ProviderAuthError::unsupported(kind_, "complete authorization"));
  }
  meterlo::Result<AuthCredential, ProviderAuthError> refresh(const AuthCredential&) override {
    return meterlo::fail(ProviderAuthError::unsupported(kind_, "refresh credential"));
  }

 private:
  ProviderKind kind_;
};

}  // namespace

std::unique_ptr<ProviderAuth> provider_auth_for_kind(ProviderKind kind) {
  return std::make_unique<UnavailableAuth>(kind);
}

}  // namespace tessun
