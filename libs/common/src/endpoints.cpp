/*
 * Keeps one table of base URLs, indexed by the enum's value and filled once on first use. Release
 * builds fill it from the compiled-in defaults and only read it afterwards; test builds start
 * every entry at a closed loopback port, apply the overrides file, and let testing::set_base_url
 * replace entries under a mutex. base_url copies an entry out and url appends a path to it;
 * is_placeholder parses a URL's host on its own, without the table.
 */
#include "meterlo/endpoints.h"
#include "meterlo/endpoints_testing.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "meterlo/strict_json.h"
#include "meterlo_build_config.h"

namespace meterlo::endpoints {
namespace {

// The table's size comes from kAllEndpoints.size(), so each enumerator must be listed there to
// have a slot.
constexpr std::size_t index_of(Endpoint e) { return static_cast<std::size_t>(e); }

std::string strip_slash(std::string url) {
  if (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

using Table = std::array<std::string, kAllEndpoints.size()>;

#ifdef METERLO_TEST_BUILD
// An address nothing listens on: endpoints a test did not name end here.
constexpr std::string_view kClosedLoopback = "http://127.0.0.1:1";

// A bad overrides file stops the test program at once rather than letting it run against other
// addresses.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "METERLO_ENDPOINTS_FILE: %s\n", message.c_str());
  std::abort();
}

Table load_overrides() {
  Table table;
  for (Endpoint e : kAllEndpoints) table[index_of(e)] = std::string(kClosedLoopback);
  const char* path = std::getenv("METERLO_ENDPOINTS_FILE");
  // With the variable unset or empty, every endpoint stays on the closed port.
  if (path == nullptr || *path == '\0') return table;
  std::ifstream in(path, std::ios::binary);
  if (!in) die(std::string("cannot open ") + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The strict parse already refuses a name given twice.
  const auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) die("must hold one JSON object");
  const nlohmann::json& doc = *parsed;
  // Loopback only, whatever the scheme: a test must never reach a real host.
  static const std::regex kLoopback(
      R"(^https?://(localhost|127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}|\[::1\])(:[0-9]{1,5})?/?$)");
  // Every key must be one of the names, with a string value matching the loopback pattern: http or
  // https, localhost, 127.x.x.x or [::1], an optional port of up to five digits and at most one
  // final slash, so a path such as "/api" aborts.
  for (const auto& [key, value] : doc.items()) {
    bool known = false;
    for (Endpoint e : kAllEndpoints) {
      if (name(e) != key) continue;
      known = true;
      if (!value.is_string()) die("value of " + key + " must be a string");
      const std::string url = value.get<std::string>();
      if (!std::regex_match(url, kLoopback)) die(key + " must be a loopback base URL: " + url);
      table[index_of(e)] = strip_slash(url);
    }
    if (!known) die("unknown endpoint name " + key);
  }
  return table;
}
#endif

Table initial_table() {
#ifdef METERLO_TEST_BUILD
  return load_overrides();
#else
  Table t;
  for (Endpoint e : kAllEndpoints) t[index_of(e)] = strip_slash(std::string(default_base_url(e)));
  return t;
#endif
}

#ifdef METERLO_TEST_BUILD
// Tests may repoint endpoints while running, so reads copy under a lock.
std::mutex& table_mutex() {
  static std::mutex m;
  return m;
}
Table& mutable_table() {
  // A function-local static is built once; base_url and set_base_url reach it only under
  // table_mutex.
  static Table t = initial_table();
  return t;
}
#else
const Table& fixed_table() {
  static const Table t = initial_table();
  return t;
}
#endif

}  // namespace

std::string_view name(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::anthropic_signin: return "anthropic_signin";
    case Endpoint::anthropic_platform: return "anthropic_platform";
    case Endpoint::anthropic_api: return "anthropic_api";
    case Endpoint::openai_signin: return "openai_signin";
    case Endpoint::openai_backend: return "openai_backend";
    case Endpoint::google_accounts: return "google_accounts";
    case Endpoint::google_token: return "google_token";
    case Endpoint::google_api: return "google_api";
    case Endpoint::google_cloudcode: return "google_cloudcode";
    case Endpoint::z_ai_api: return "z_ai_api";
    case Endpoint::drive_accounts: return "drive_accounts";
    case Endpoint::drive_token: return "drive_token";
    case Endpoint::drive_api: return "drive_api";
    case Endpoint::relay: return "relay";
    case Endpoint::update_feed: return "update_feed";
  }
  // Reached only for a value outside the enumerators, e.g. one cast from an integer.
  std::abort();
}

std::string_view default_base_url(Endpoint endpoint) {
  switch (endpoint) {
    case Endpoint::anthropic_signin: return METERLO_ENDPOINT_DEFAULT_anthropic_signin;
    case Endpoint::anthropic_platform: return METERLO_ENDPOINT_DEFAULT_anthropic_platform;
    case Endpoint::anthropic_api: return METERLO_ENDPOINT_DEFAULT_anthropic_api;
    case Endpoint::openai_signin: return METERLO_ENDPOINT_DEFAULT_openai_signin;
    case Endpoint::openai_backend: return METERLO_ENDPOINT_DEFAULT_openai_backend;
    case Endpoint::google_accounts: return METERLO_ENDPOINT_DEFAULT_google_accounts;
    case Endpoint::google_token: return METERLO_ENDPOINT_DEFAULT_google_token;
    case Endpoint::google_api: return METERLO_ENDPOINT_DEFAULT_google_api;
    case Endpoint::google_cloudcode: return METERLO_ENDPOINT_DEFAULT_google_cloudcode;
    case Endpoint::z_ai_api: return METERLO_ENDPOINT_DEFAULT_z_ai_api;
    case Endpoint::drive_accounts: return METERLO_ENDPOINT_DEFAULT_drive_accounts;
    case Endpoint::drive_token: return METERLO_ENDPOINT_DEFAULT_drive_token;
    case Endpoint::drive_api: return METERLO_ENDPOINT_DEFAULT_drive_api;
    case Endpoint::relay: return METERLO_ENDPOINT_DEFAULT_relay;
    case Endpoint::update_feed: return METERLO_ENDPOINT_DEFAULT_update_feed;
  }
  std::abort();
}

bool is_test_build() {
#ifdef METERLO_TEST_BUILD
  return true;
#else
  return false;
#endif
}

std::string base_url(Endpoint endpoint) {
#ifdef METERLO_TEST_BUILD
  // Copies the string while the lock is held, so a concurrent set_base_url cannot change it
  // mid-read.
  std::lock_guard<std::mutex> guard(table_mutex());
  return mutable_table()[index_of(endpoint)];
#else
  return fixed_table()[index_of(endpoint)];
#endif
}

#ifdef METERLO_TEST_BUILD
void testing::set_base_url(Endpoint endpoint, std::string base_url) {
  std::lock_guard<std::mutex> guard(table_mutex());
  // Trims a slash as the file overrides do, but checks for no loopback address.
  mutable_table()[index_of(endpoint)] = strip_slash(std::move(base_url));
}
#endif

bool is_placeholder(std::string_view base_url) {
  const auto scheme_end = base_url.find("://");
  // Text without "://" is read as if it started at the host.
  std::string_view rest = scheme_end == std::string_view::npos ? base_url : base_url.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // Returns false for an empty host and for a bracketed IPv6 literal.
  if (authority.empty() || authority.front() == '[') return false;  // an IPv6 literal
  // Cuts the port at the first ":".
  std::string host(authority.substr(0, authority.find(':')));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!host.empty() && host.back() == '.') host.pop_back();
  constexpr std::string_view kReserved = "invalid";
  if (host == kReserved) return true;
  // Needs a dot before "invalid": "relay.invalid" and "RELAY.INVALID." (lowered, dot dropped)
  // count, "notinvalid" does not.
  return host.size() > kReserved.size() && host.ends_with(kReserved) && host[host.size() - kReserved.size() - 1] == '.';
}

std::string url(Endpoint endpoint, std::string_view path) {
  // The path is appended as given, with no check that it starts with "/".
  std::string out = base_url(endpoint);
  out.append(path);
  return out;
}

}  // namespace meterlo::endpoints
