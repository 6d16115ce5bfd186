// The provider icons of the pages, drawn at build time (tools/
// provider_icons.cpp) at the size the floating widget decodes them:
// premultiplied ARGB32 words, row after row.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace meterlo::shell {

struct ProviderIconPixels {
  std::string_view provider;  // the provider's JSON name ("z_ai")
  int width = 0;
  int height = 0;
  const std::uint32_t* pixels = nullptr;
};

// Those the build found, each provider at most once.
std::span<const ProviderIconPixels> provider_icon_pixels();

}  // namespace meterlo::shell
