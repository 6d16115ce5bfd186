// Which addresses the updater fetches from. The signature does not bind the
// version, so an attacker on the path could offer an old signed build under
// a higher number: release builds therefore take the feed and the download
// only over HTTPS. Test builds take only loopback addresses, so no test can
// reach a real host.
#pragma once

#include <string>
#include <string_view>

#include "meterlo/result.h"

namespace meterlo::update {

enum class UrlPolicy {
  https_only,     // release builds
  loopback_only,  // test builds (http or https on 127.0.0.0/8, localhost, [::1])
};

// The policy of this build.
UrlPolicy build_url_policy();

// Success when `url` may be fetched; else why not (the address is not quoted).
meterlo::Result<void, std::string> check_url(std::string_view url, UrlPolicy policy);

}  // namespace meterlo::update
