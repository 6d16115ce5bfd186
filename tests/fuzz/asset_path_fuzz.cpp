// The embedded UI's path lookup (serve_asset) over a small made-up bundle:
// any request path gives one of the bundle's files (index.html at worst),
// and an HTML answer carries its policy with every nonce placeholder filled.
#include <brotli/encode.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/asset_protocol.h"
#include "fuzz_check.h"

namespace {

using meterlo::app::EmbeddedAssets;
using meterlo::app::EmbeddedFile;

std::vector<unsigned char> compress(std::string_view text) {
  // The buffer gets 64 spare bytes beyond the encoder's bound. size goes in as the capacity and
  // comes back as the compressed length, hence the resize.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  std::size_t size = out.size();
  FUZZ_CHECK(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                   reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

struct Bundle {
  static constexpr std::array<std::string_view, 5> kPaths = {"/index.html", "/assets/app.js", "/settings/index.html",
                                                             "/about.html", "/a b%2F.css"};
  std::array<std::vector<unsigned char>, 5> bodies;
  std::array<EmbeddedFile, 5> files;
  std::array<std::string_view, 1> bundle_hashes = {"'sha256-bundle'"};
  EmbeddedAssets assets;

  Bundle() {
    for (std::size_t i = 0; i < kPaths.size(); ++i) {
      // Each body begins with its own path and a space, which lets the test tell which file was
      // served. Each body also holds both nonce placeholders, so the test can check that they were
      // filled.
      const std::string body = std::string(kPaths[i]) + " __METERLO_CSP_NONCE__ __METERLO_SCRIPT_NONCE__";
      bodies[i] = compress(body);
      files[i] = EmbeddedFile{kPaths[i], bodies[i], {}};
    }
    assets = EmbeddedAssets{files, bundle_hashes};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and shared by every input, so compression runs only on the first call.
  static const Bundle bundle;
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto answer = meterlo::app::serve_asset(bundle.assets, path);
  FUZZ_CHECK(answer);
  bool known = false;
  // Whatever the request path, the answer must name one of the five bundled files.
  for (std::string_view file : Bundle::kPaths) known = known || answer->path == file;
  FUZZ_CHECK(known);
  FUZZ_CHECK(answer->body.starts_with(answer->path + " "));
  const bool html = answer->path.ends_with(".html");
  // A policy must come with exactly the .html answers and with no other file.
  FUZZ_CHECK(answer->content_security_policy.has_value() == html);
  if (html) FUZZ_CHECK(answer->body.find("__METERLO_") == std::string::npos);
  return 0;
}
