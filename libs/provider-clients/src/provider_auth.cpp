/*
 * Creates the provider-specific sign-in handler for a provider kind, as a new object the caller
 * owns. A value outside the four listed enumerators gives nullptr.
 */
#include "tessun/provider_auth.h"

#include "tessun/anthropic/auth.h"
#include "tessun/google/auth.h"
#include "tessun/openai/auth.h"
#include "tessun/z_ai/auth.h"

namespace tessun {

std::unique_ptr<ProviderAuth> provider_auth_for_kind(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::openai: return std::make_unique<openai::OpenAiAuth>();
    case ProviderKind::anthropic: return std::make_unique<anthropic::AnthropicAuth>();
    case ProviderKind::google: return std::make_unique<google::GoogleAuth>();
    case ProviderKind::z_ai: return std::make_unique<z_ai::ZAiAuth>();
  }
  return nullptr;
}

}  // namespace tessun
