// The provider of a profile.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessun {

enum class ProviderKind : std::uint8_t { openai = 0, anthropic = 1, google = 2, z_ai = 3 };

inline constexpr std::array<ProviderKind, 4> kAllProviderKinds = {
    ProviderKind::openai, ProviderKind::anthropic, ProviderKind::google, ProviderKind::z_ai};

// "openai", "anthropic", "google", "z_ai".
std::string_view json_name(ProviderKind kind);
// "OpenAI", "Anthropic", "Google", "Z.ai".
std::string_view display_name(ProviderKind kind);
// The kind whose JSON name is exactly `name`.
std::optional<ProviderKind> provider_kind_from_json_name(std::string_view name);

}  // namespace tessun
