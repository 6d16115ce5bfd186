// What one redirect receiver is to do, and the check of that before binding.
#pragma once

#include <string>
#include <string_view>

#include "kestrow/redirect_receiver_error.h"
#include "kestrow/socket_address.h"
#include "meterlo/result.h"

namespace kestrow {

struct RedirectReceiverConfig {
  // The defaults below, with the given redirect host (put into the redirect
  // URL, e.g. "localhost" or "127.0.0.1") and callback path (e.g. "/callback").
  RedirectReceiverConfig(std::string redirect_host, std::string callback_path);

  // The same config answering the callback with `html` as
  // "text/html; charset=utf-8".
  RedirectReceiverConfig with_html_response(std::string html) const;

  std::string redirect_host;
  std::string callback_path;
  // Body and Content-Type of the answer to the matching request. The content
  // type must be a valid header value.
  std::string response_body = "Request received. You can close this window.";
  std::string content_type = "text/plain; charset=utf-8";
  // Where to listen; must be a loopback IP. Port 0: the system picks one.
  SocketAddress bind_address{"127.0.0.1", 0};
};

// The page the browser sign-ins show once the redirect has arrived (one line).
extern const std::string_view kAuthorizationCompletePage;

// Checks `config` before anything is bound: the bind IP must be loopback
// (NonLoopbackAddress), the callback path non-empty, starting with '/' and
// free of '?' and '#' (InvalidCallbackPath), and the redirect host must make
// a redirect URL (InvalidRedirectHost).
meterlo::Result<void, RedirectReceiverError> validate_callback_config(const RedirectReceiverConfig& config);

}  // namespace kestrow
