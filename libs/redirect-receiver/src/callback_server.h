// The small HTTP server under a redirect receiver: a loopback listener bound
// up front, served later on the caller's thread, closed from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kestrow/redirect_receiver_error.h"
#include "kestrow/socket_address.h"
#include "meterlo/result.h"

namespace kestrow::detail {

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type;
  // This answer ends the receiver: once its connection is done (the answer
  // written, or the write failed), the server's connection-ended callback
  // runs.
  bool last = false;
};

class CallbackServer {
 public:
  // Computes the answer to one request from its target exactly as received
  // (path and query). Called on the server's worker threads, one request at
  // a time, in arrival order, whatever the method.
  using RequestHandler = std::function<Answer(std::string_view target)>;
  // Runs on the worker thread once the connection that carried the answer
  // marked `last` is closed: the answer is written, or the write failed (the
  // peer closed, or stopped taking it: 10 s at most after it last did).
  using LastAnswerSent = std::function<void()>;

  CallbackServer(RequestHandler handler, LastAnswerSent last_answer_sent);
  ~CallbackServer();
  CallbackServer(const CallbackServer&) = delete;
  CallbackServer& operator=(const CallbackServer&) = delete;

  // Binds and starts listening on `address` (SO_REUSEADDR only, never
  // SO_REUSEPORT: no other socket may share the port). Call once.
  meterlo::Result<void, RedirectReceiverError> bind(const SocketAddress& address);

  // The port the bound listener actually has.
  meterlo::Result<std::uint16_t, RedirectReceiverError> local_port() const;

  // Serves until close_listener() is called (true) or the listener fails
  // (false). Blocks; call once, after a successful bind(). It returns once
  // the worker threads are done with their connections.
  bool serve();

  // Stops accepting connections and frees the port at once; serve() then
  // returns. Idempotent; any thread, including a request handler.
  void close_listener();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrow::detail
