// RedirectReceiver::wait() with a bound, for tests: a redirect that never
// comes fails the test instead of hanging it. Past the bound the receiver
// is sent an error redirect of its own, which ends the wait.
#pragma once

#include <httplib.h>

#include <string>

#include "background_call.h"
#include "kestrow/redirect_receiver.h"

namespace meterlo::testing {

inline meterlo::Result<kestrow::QueryMap, kestrow::RedirectReceiverError> bounded_wait(
    kestrow::RedirectReceiver& receiver) {
  BackgroundCall call([&receiver] { return receiver.wait(); },
                      [&receiver] {
                        const std::string& url = receiver.redirect_url();
                        if (url.empty()) return;  // a moved-from receiver never blocks
                        const auto path = url.find('/', url.find("//") + 2);
                        httplib::Client browser(url.substr(0, path));
                        browser.set_connection_timeout(5);
                        browser.set_read_timeout(5);
                        (void)browser.Get(url.substr(path) + "?error=test_ended");
                      });
  return call.get();
}

}  // namespace meterlo::testing
