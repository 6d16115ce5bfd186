// The web UI files compiled into the program: Brotli-compressed contents by
// path, with the content-policy hashes worked out when the program was built.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace meterlo::app {

struct EmbeddedFile {
  std::string_view path;                          // "/index.html", "/assets/index-….js"
  std::span<const unsigned char> brotli;          // compressed contents
  std::span<const std::string_view> script_hashes;  // HTML only: its inline scripts, as "'sha256-…'"
};

struct EmbeddedAssets {
  std::span<const EmbeddedFile> files;
  // One policy source per script bundle ("'sha256-…'"), allowed on every page.
  std::span<const std::string_view> bundle_hashes;
};

// The files of the web UI this program was built with (generated at build time).
const EmbeddedAssets& embedded_ui_assets();

}  // namespace meterlo::app
