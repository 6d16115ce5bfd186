// The redirect URL that an authorization request carries as redirect_uri.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kestrow/redirect_receiver_error.h"
#include "meterlo/result.h"

namespace kestrow {

// "http://" + host + ":" + port + path, normalised the way a URL parser
// serialises it: host names lower-cased, IPv4 literals in dotted form, IPv6
// literals bracketed ("::1" and "[::1]" both give "[::1]"), port 80 left
// out, path characters that need it percent-encoded and dot segments removed.
// Examples: ("127.0.0.1", 5555, "/callback") -> "http://127.0.0.1:5555/callback";
// ("localhost", 80, "/cb") -> "http://localhost/cb".
// A host that cannot be a URL host (empty, forbidden characters, a malformed
// IP literal, non-ASCII) -> InvalidRedirectHost carrying the host unchanged.
meterlo::Result<std::string, RedirectReceiverError> build_redirect_url(std::string_view redirect_host,
                                                                       std::uint16_t port,
                                                                       std::string_view callback_path);

}  // namespace kestrow
