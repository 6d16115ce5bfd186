/*
 * Answers web-view requests from the embedded, Brotli-compressed files. serve_asset
 * percent-decodes the path, looks it up with fallbacks that end at index.html, and decompresses
 * the file. For HTML it puts a fresh nonce in place of both placeholders and builds a content
 * security policy that carries that nonce and the allowed script hashes. Every HTML answer gets
 * its own nonce.
 */
#include "app/asset_protocol.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "meterlo/base64.h"

namespace meterlo::app {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX sequences decoded; a broken sequence stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%" needs two more characters: "%4" at the end, or "%zz", is copied as it is. "a%20b"
    // becomes "a b".
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

const EmbeddedFile* find(const EmbeddedAssets& assets, std::string_view path) {
  for (const auto& file : assets.files) {
    // Stored paths begin with '/', and request paths have already lost theirs, so "app.js" matches
    // "/app.js".
    if (file.path.size() == path.size() + 1 && file.path.substr(1) == path) return &file;
  }
  return nullptr;
}

meterlo::Result<std::string, std::string> decompress(const EmbeddedFile& file) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return meterlo::fail(std::string("out of memory"));
  std::size_t available_in = file.brotli.size();
  const std::uint8_t* next_in = file.brotli.data();
  std::array<std::uint8_t, 65536> chunk{};
  BrotliDecoderResult result;
  // Decodes into a 64 KiB buffer and appends each piece, looping while the decoder wants more
  // room. Input that ends too early stops the loop with a result other than success, which is
  // reported as an error.
  do {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return meterlo::fail("cannot decompress embedded file " + std::string(file.path));
  }
  return out;
}

// 16 random bytes as Base64: a CSP nonce.
// The kernel's generator, not OpenSSL's: `meterlo status` links this file
// and loads no TLS library.
std::string fresh_nonce() {
  char bytes[16];
  ssize_t got = -1;
  // Retries only when a signal interrupts the call. A short or failed read aborts on the next
  // line.
  do {
    got = ::getrandom(bytes, sizeof bytes, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof bytes)) std::abort();  // no randomness: nothing safe to serve
  return base64::encode(std::string_view(bytes, sizeof bytes), base64::kStandard);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // searched again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string policy(const EmbeddedAssets& assets, const EmbeddedFile& file, std::string_view nonce, bool script_nonce) {
  std::string csp = "default-src 'self'; img-src 'self' blob: data:; style-src 'self' 'unsafe-inline' 'nonce-";
  csp += nonce;
  csp += "'; script-src 'self'";
  for (auto hash : assets.bundle_hashes) (csp += ' ') += hash;
  for (auto hash : file.script_hashes) (csp += ' ') += hash;
  // The script nonce is added only for pages that had the script placeholder. The style nonce is
  // always present.
  if (script_nonce) (csp += " 'nonce-") += std::string(nonce) + "'";
  csp += "; connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost";
  return csp;
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  // Suffixes are matched case-sensitively, so ".HTML" falls through to application/octet-stream.
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

meterlo::Result<AssetResponse, std::string> serve_asset(const EmbeddedAssets& assets, std::string_view request_path) {
  std::string_view raw = request_path;
  // "settings/" is treated as "settings" before decoding.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "settings" the lookup tries "settings", "settings.html", "settings/index.html" and then
  // "index.html". Unknown paths therefore get the page instead of a 404.
  const EmbeddedFile* file = find(assets, path);
  if (file == nullptr) file = find(assets, path + ".html");
  if (file == nullptr) file = find(assets, path + "/index.html");
  if (file == nullptr) file = find(assets, "index.html");
  if (file == nullptr) return meterlo::fail(std::string("index.html is not among the embedded files"));

  auto body = decompress(*file);
  if (!body) return meterlo::fail(body.error());

  AssetResponse response;
  response.path = std::string(file->path);
  response.mime = std::string(mime_type_for(file->path));
  response.body = std::move(body).value();
  if (ends_with(file->path, ".html")) {
    const std::string nonce = fresh_nonce();
    // This is checked before replacement, which removes the placeholder.
    const bool script_nonce = response.body.find(kScriptNoncePlaceholder) != std::string::npos;
    replace_all(response.body, kCspNoncePlaceholder, nonce);
    replace_all(response.body, kScriptNoncePlaceholder, nonce);
    response.content_security_policy = policy(assets, *file, nonce, script_nonce);
  }
  return response;
}

}  // namespace meterlo::app
