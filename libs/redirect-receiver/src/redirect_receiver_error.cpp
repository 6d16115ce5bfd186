/*
 * Builds RedirectReceiverError values through one named factory per kind. Each factory fills only
 * the fields its kind uses: address_ for non-loopback and bind errors, subject_ for a bad path or
 * host, source_ for system error text. to_string maps each kind to a fixed message, adding the
 * address or subject where the kind has one. path() and host() expose subject_ only when the kind
 * matches.
 */
#include "kestrow/redirect_receiver_error.h"

#include <utility>

namespace kestrow {

namespace {
// The fallback that path() and host() return for another kind. It has static lifetime, so the
// returned reference stays valid after the call.
const std::string kNone;
}

RedirectReceiverError RedirectReceiverError::non_loopback_address(SocketAddress address) {
  RedirectReceiverError e(Kind::NonLoopbackAddress);
  e.address_ = std::move(address);
  return e;
}

// Path and host share subject_; the kind tells the two accessors which one it holds.
RedirectReceiverError RedirectReceiverError::invalid_callback_path(std::string path) {
  RedirectReceiverError e(Kind::InvalidCallbackPath);
  e.subject_ = std::move(path);
  return e;
}

RedirectReceiverError RedirectReceiverError::invalid_redirect_host(std::string host) {
  RedirectReceiverError e(Kind::InvalidRedirectHost);
  e.subject_ = std::move(host);
  return e;
}

// Carries both the address that failed and the system error text, as CallbackServer::bind_listener
// passes it from errno.
RedirectReceiverError RedirectReceiverError::bind(SocketAddress address, std::string source) {
  RedirectReceiverError e(Kind::Bind);
  e.address_ = std::move(address);
  e.source_ = std::move(source);
  return e;
}

RedirectReceiverError RedirectReceiverError::local_address(std::string source) {
  RedirectReceiverError e(Kind::LocalAddress);
  e.source_ = std::move(source);
  return e;
}

RedirectReceiverError RedirectReceiverError::start_server(std::string source) {
  RedirectReceiverError e(Kind::StartServer);
  e.source_ = std::move(source);
  return e;
}

RedirectReceiverError RedirectReceiverError::thread_start(std::string source) {
  RedirectReceiverError e(Kind::ThreadStart);
  e.source_ = std::move(source);
  return e;
}

// Has no payload; RedirectReceiver's stop(), its destructor and a newer receiver on the same fixed
// port all end a session with it.
RedirectReceiverError RedirectReceiverError::server_stopped() {
  return RedirectReceiverError(Kind::ServerStopped);
}

RedirectReceiverError RedirectReceiverError::receiver_closed() {
  return RedirectReceiverError(Kind::ReceiverClosed);
}

// For example, an error from invalid_redirect_host("x y") gives an empty path() and "x y" from
// host().
const std::string& RedirectReceiverError::path() const {
  return kind_ == Kind::InvalidCallbackPath ? subject_ : kNone;
}

const std::string& RedirectReceiverError::host() const {
  return kind_ == Kind::InvalidRedirectHost ? subject_ : kNone;
}

// Address kinds print the address through SocketAddress::to_string. The path and host kinds append
// subject_ as given.
std::string RedirectReceiverError::to_string() const {
  switch (kind_) {
    case Kind::NonLoopbackAddress:
      return "bind address must use a loopback IP: " + address_.to_string();
    case Kind::InvalidCallbackPath:
      return "callback path must start with '/' and must not contain '?' or '#': " + subject_;
    case Kind::InvalidRedirectHost:
      return "redirect host is invalid: " + subject_;
    case Kind::Bind:
      return "callback address is unavailable: " + address_.to_string();
    case Kind::LocalAddress:
      return "callback server address is unavailable";
    case Kind::StartServer:
      return "callback HTTP server could not start";
    case Kind::ThreadStart:
      return "callback receiver thread could not start";
    case Kind::ServerStopped:
      return "callback server stopped before a matching request was received";
    case Kind::ReceiverClosed:
      return "callback server stopped before its result was delivered";
  }
  return {};  // not reached: every kind is handled above
}

}  // namespace kestrow
