/*
 * Routes usage and organization lookups to the per-provider clients, passing the caller's
 * credential through unchanged. Usage picks a client by provider kind, while organizations are
 * always fetched through the Anthropic client, whatever credential is given.
 */
#include "tessun/facade.h"

#include "tessun/anthropic/api.h"
#include "tessun/google/quota.h"
#include "tessun/openai/usage.h"
#include "tessun/z_ai/api.h"

namespace tessun {

meterlo::Result<UsageData, ProviderApiError> fetch_usage(ProviderKind kind, const AuthCredential& credential) {
  switch (kind) {
    case ProviderKind::openai: return openai::fetch_openai_usage(credential);
    case ProviderKind::anthropic: return anthropic::fetch_anthropic_usage(credential);
    case ProviderKind::google: return google::fetch_google_usage(credential);
    case ProviderKind::z_ai: return z_ai::fetch_z_ai_usage(credential);
  }
  // Reached only for a kind value outside the four handled enumerators, such as one cast from an
  // out-of-range integer; it becomes a missing-data error instead of falling off the function.
  return meterlo::fail(ProviderApiError::missing_data("usage", "unknown provider kind"));
}

meterlo::Result<std::vector<Organization>, ProviderApiError> fetch_organizations(const AuthCredential& credential) {
  return anthropic::fetch_anthropic_organizations(credential);
}

}  // namespace tessun
