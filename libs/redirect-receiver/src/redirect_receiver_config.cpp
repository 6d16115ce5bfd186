/*
 * Supplies the default completion page and the constructor and checks for the receiver config.
 * with_html_response returns a changed copy and leaves the original as it was.
 * validate_callback_config checks three things in order and reports the first failure: the bind
 * address must be loopback, the callback path must be well formed, and the host and path must form
 * a URL.
 */
#include "kestrow/redirect_receiver_config.h"

#include <utility>

#include "kestrow/redirect_url.h"

namespace kestrow {

const std::string_view kAuthorizationCompletePage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<title>Authorization complete</title></head><body><main>"
    "<h1>Authorization received</h1><p>You can close this window.</p>"
    "</main></body></html>";

RedirectReceiverConfig::RedirectReceiverConfig(std::string redirect_host_in, std::string callback_path_in)
    : redirect_host(std::move(redirect_host_in)), callback_path(std::move(callback_path_in)) {}

RedirectReceiverConfig RedirectReceiverConfig::with_html_response(std::string html) const {
  RedirectReceiverConfig copy = *this;
  copy.response_body = std::move(html);
  copy.content_type = "text/html; charset=utf-8";
  return copy;
}

meterlo::Result<void, RedirectReceiverError> validate_callback_config(const RedirectReceiverConfig& config) {
  if (!config.bind_address.is_loopback()) {
    return meterlo::fail(RedirectReceiverError::non_loopback_address(config.bind_address));
  }
  const std::string& path = config.callback_path;
  // For example, "cb", "" and "/cb?x=1" are all refused.
  if (path.empty() || path.front() != '/' || path.find_first_of("?#") != std::string::npos) {
    return meterlo::fail(RedirectReceiverError::invalid_callback_path(path));
  }
  // The URL is built only to surface its error. start_callback_server builds the real one from the
  // bound port, which differs when the configured port is 0.
  auto url = build_redirect_url(config.redirect_host, config.bind_address.port, path);
  if (!url) return meterlo::fail(std::move(url).error());
  return {};
}

}  // namespace kestrow
