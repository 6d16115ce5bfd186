// Loopback receiver of OAuth redirects: listens on a loopback address until
// the browser comes back to the callback path, answers it with a short page
// and hands over that request's query parameters. It knows nothing of OAuth;
// checking state and code is the caller's job.
//
// Including this header gives the whole kestrow API.
#pragma once

#include <memory>
#include <string>

#include "kestrow/query_map.h"
#include "kestrow/redirect_receiver_config.h"
#include "kestrow/redirect_receiver_error.h"
#include "kestrow/redirect_url.h"
#include "kestrow/socket_address.h"
#include "meterlo/result.h"

namespace kestrow {

namespace detail {
class ReceiverSession;
}

// A running receiver, as start_callback_server returns it. Move-only.
//
// Its listener thread ("kestrow") serves requests one at a time: an
// unparsable target gets 400 "Bad request", any other path 404 "Not found"
// and the receiver keeps waiting; the first request to the callback path
// (any method) gets 200 with the configured body, the listening socket is
// closed and the request's query is delivered to wait(). A request on a
// connection accepted before that, and served after it, gets 503.
//
// Dropping the receiver stops its server and frees the port; a result that
// arrives later is discarded. When a request ended the receiver, dropping it
// first waits until that request's page is written, so a program may end
// right after its sign-in without cutting the page short, however slow the
// machine: as long as the browser keeps reading (a minute at most). A browser
// that stops taking the page loses it, 10 s at most after it last took some,
// and that ends the wait. Starting another receiver on the same fixed port
// in this process stops this one too (wait() then gives ServerStopped).
class RedirectReceiver {
 public:
  RedirectReceiver(RedirectReceiver&& other) noexcept;
  RedirectReceiver& operator=(RedirectReceiver&& other) noexcept;
  RedirectReceiver(const RedirectReceiver&) = delete;
  RedirectReceiver& operator=(const RedirectReceiver&) = delete;
  ~RedirectReceiver();

  // The URL for the authorization request's redirect_uri, with the port the
  // listener actually got. Empty on a moved-from receiver.
  const std::string& redirect_url() const { return redirect_url_; }

  // Blocks the calling thread, without a time-out, until the listener
  // delivers the query map of the matching request or an error
  // (ServerStopped when the server was stopped first). ReceiverClosed when
  // the listener went away without a result, on a second call, and on a
  // moved-from receiver. Any thread may call it; call it once.
  meterlo::Result<QueryMap, RedirectReceiverError> wait();

  // Ends the receiver as dropping it would (the port is freed, wait() gives
  // ServerStopped), but leaves the object to its owner: another thread may
  // be blocked in wait() on it. Does nothing once a result has arrived, nor
  // on a moved-from receiver. Any thread.
  void stop() const;

 private:
  friend meterlo::Result<RedirectReceiver, RedirectReceiverError> start_callback_server(
      const RedirectReceiverConfig& config);

  RedirectReceiver(std::string redirect_url, std::shared_ptr<detail::ReceiverSession> session);

  std::string redirect_url_;
  std::shared_ptr<detail::ReceiverSession> session_;
};

// Validates `config`, binds the listener (synchronously: the port is taken
// when this returns), works out the redirect URL and starts the listener
// thread. Errors: those of validate_callback_config, Bind (the address is
// taken or cannot be bound; nothing is left bound), LocalAddress, ThreadStart.
// A receiver of this process that still holds the same fixed (non-zero) port
// is stopped first. Any thread may call it.
meterlo::Result<RedirectReceiver, RedirectReceiverError> start_callback_server(const RedirectReceiverConfig& config);

}  // namespace kestrow
