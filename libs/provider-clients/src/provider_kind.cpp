/*
 * Converts provider kinds to their JSON and display names, and back. Both name functions abort on
 * a value outside the enumerators. The reverse lookup scans kAllProviderKinds for an exact,
 * case-sensitive match and returns none otherwise.
 */
#include "tessun/provider_kind.h"

#include <cstdlib>

namespace tessun {

std::string_view json_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::openai: return "openai";
    case ProviderKind::anthropic: return "anthropic";
    case ProviderKind::google: return "google";
    case ProviderKind::z_ai: return "z_ai";
  }
  std::abort();
}

std::string_view display_name(ProviderKind kind) {
  switch (kind) {
    case ProviderKind::openai: return "OpenAI";
    case ProviderKind::anthropic: return "Anthropic";
    case ProviderKind::google: return "Google";
    case ProviderKind::z_ai: return "Z.ai";
  }
  std::abort();
}

std::optional<ProviderKind> provider_kind_from_json_name(std::string_view name) {
  for (ProviderKind kind : kAllProviderKinds) {
    if (json_name(kind) == name) return kind;
  }
  return std::nullopt;
}

}  // namespace tessun
