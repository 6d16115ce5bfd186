// Serving the embedded web UI to a web view: the path lookup with its
// fallbacks to the one page, Brotli decoding, a fresh nonce and the content
// security policy for every HTML answer, the MIME type. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/embedded_assets.h"
#include "meterlo/result.h"

namespace meterlo::app {

// The placeholder in "index.html" that each answer replaces with its nonce.
inline constexpr std::string_view kCspNoncePlaceholder = "__METERLO_CSP_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__METERLO_SCRIPT_NONCE__";

struct AssetResponse {
  std::string path;  // the file that answered, "/index.html"
  std::string mime;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML only
};

// `request_path`: the path of the requested address, still percent-encoded,
// without query or fragment.
meterlo::Result<AssetResponse, std::string> serve_asset(const EmbeddedAssets& assets, std::string_view request_path);

std::string_view mime_type_for(std::string_view path);

}  // namespace meterlo::app
