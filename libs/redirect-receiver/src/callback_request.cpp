/*
 * Parses the request targets that reach the callback listener with libcurl's URL API, and decodes
 * form-encoded queries into a QueryMap. parse_request_target puts a fixed scheme and host in front
 * of the raw target so that curl parses it as a full URL, then reads back the path and the query.
 * parse_form_query splits the query into pairs and runs each name and value through
 * percent_decode, then UTF-8 repair. The deleters bind curl's handle and strings to unique_ptr, so
 * every early return frees them.
 */
#include "callback_request.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "meterlo/utf8.h"

namespace kestrow::detail {

namespace {

// Runs curl_url_cleanup on the handle whenever parse_request_target returns, on success or at any
// of its nullopt exits.
struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// Strings from curl_url_get must be released with curl_free, which CurlText does.
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// The part, or nullopt when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  // An error code or a null result both give nullopt; a URL without '?' gives nullopt for
  // CURLUPART_QUERY.
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // Wrapped before the copy, so the curl string is freed even if building the std::string throws.
  CurlText text(raw);
  return std::string(text.get());
}

// Returns -1 for a non-hex character, which makes percent_decode keep the '%' literally.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_form_component(std::string_view text) {
  // '+' turns into a blank before decoding, so an escaped plus survives: "a+%2B" gives "a +".
  std::string plus_as_blank(text);
  for (char& c : plus_as_blank) {
    if (c == '+') c = ' ';
  }
  return meterlo::to_valid_utf8(percent_decode(plus_as_blank));
}

}  // namespace

std::optional<RequestTarget> parse_request_target(std::string_view target) {
  // The parser takes C strings: a NUL would cut the target short unseen.
  if (target.find('\0') != std::string_view::npos) return std::nullopt;
  UrlHandle url(curl_url());
  if (!url) return std::nullopt;
  const std::string text = "http://localhost" + std::string(target);
  // No CURLU_PATH_AS_IS: the parser removes dot segments from the path.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto path = url_part(url.get(), CURLUPART_PATH);
  if (!path) return std::nullopt;
  // A target without '?' and one ending in a bare '?' both give an empty query.
  return RequestTarget{std::move(*path), url_part(url.get(), CURLUPART_QUERY).value_or("")};
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the '%': in "x%4" the '%' is copied as is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example, "%2F" gives 2*16+15 = 47, which is '/'.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

QueryMap parse_form_query(std::string_view query) {
  QueryMap map;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // In "a=1&&b" the pieces are "a=1", "" and "b"; the empty piece is skipped by the next check.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first '=' splits, so "a=b=c" maps "a" to "b=c".
    const std::size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    map.insert_or_assign(decode_form_component(name), decode_form_component(value));
  }
  return map;
}

}  // namespace kestrow::detail
