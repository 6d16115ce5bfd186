// Base addresses of every outside service the program talks to.
//
// Each address is a build setting whose default is the service's real host.
// Test builds (METERLO_TEST_BUILD) read overrides from the JSON object named
// by METERLO_ENDPOINTS_FILE ({"openai_backend": "http://127.0.0.1:PORT", ...});
// there every address the file does not name points at a closed loopback
// port, so no test can reach a real host. Release builds have no override.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace meterlo::endpoints {

enum class Endpoint {
  anthropic_signin,
  anthropic_platform,
  anthropic_api,
  openai_signin,
  openai_backend,
  google_accounts,
  google_token,
  google_api,
  google_cloudcode,
  z_ai_api,
  drive_accounts,
  drive_token,
  drive_api,
  relay,
  update_feed,
};

inline constexpr std::array<Endpoint, 15> kAllEndpoints = {
    Endpoint::anthropic_signin, Endpoint::anthropic_platform, Endpoint::anthropic_api,
    Endpoint::openai_signin,    Endpoint::openai_backend,     Endpoint::google_accounts,
    Endpoint::google_token,     Endpoint::google_api,         Endpoint::google_cloudcode,
    Endpoint::z_ai_api,         Endpoint::drive_accounts,     Endpoint::drive_token,
    Endpoint::drive_api,        Endpoint::relay,              Endpoint::update_feed,
};

// The setting's name, as used in the overrides file ("openai_backend").
std::string_view name(Endpoint endpoint);

// The base URL in force: scheme, host and optional port, without a trailing
// slash. Thread-safe; overrides are read once, on first use.
std::string base_url(Endpoint endpoint);

// base_url(endpoint) + path; `path` starts with "/".
std::string url(Endpoint endpoint, std::string_view path);

// The compiled-in default of an endpoint (the real host).
std::string_view default_base_url(Endpoint endpoint);

// True in builds with the test hooks switched on.
bool is_test_build();

// True when the host of `base_url` is "invalid" or lies under ".invalid",
// the top-level domain RFC 6761 reserves for names that never resolve: the
// placeholder a build carries for a service that has no host yet (the relay
// and the update feed, until a release build names them). Such an address
// is never looked up. Case and a final root dot do not matter.
bool is_placeholder(std::string_view base_url);

}  // namespace meterlo::endpoints
