// Why a redirect receiver could not be set up or did not deliver a result.
#pragma once

#include <string>

#include "kestrow/socket_address.h"

namespace kestrow {

// One failure of the redirect receiver. The display text is fixed per kind
// (plus the address, path or host it concerns); the text of the underlying
// cause, when there is one, is kept apart in source().
class RedirectReceiverError {
 public:
  enum class Kind {
    NonLoopbackAddress,   // the bind address is not a loopback IP
    InvalidCallbackPath,  // the callback path is empty, relative, or has '?' / '#'
    InvalidRedirectHost,  // the redirect host cannot be put into a URL
    Bind,                 // the listener could not be bound
    LocalAddress,         // the bound listener's address could not be read
    StartServer,          // the HTTP server failed on the bound listener
    ThreadStart,          // the listener thread could not be started
    ServerStopped,        // the server stopped before a matching request came
    ReceiverClosed,       // the listener side went away without a result
  };

  static RedirectReceiverError non_loopback_address(SocketAddress address);
  static RedirectReceiverError invalid_callback_path(std::string path);
  static RedirectReceiverError invalid_redirect_host(std::string host);
  static RedirectReceiverError bind(SocketAddress address, std::string source);
  static RedirectReceiverError local_address(std::string source);
  static RedirectReceiverError start_server(std::string source);
  static RedirectReceiverError thread_start(std::string source);
  static RedirectReceiverError server_stopped();
  static RedirectReceiverError receiver_closed();

  Kind kind() const { return kind_; }

  // The display text, e.g. "callback address is unavailable: 127.0.0.1:1455".
  std::string to_string() const;

  // Text of the underlying cause (an errno message and the like); empty when
  // there is none. Not part of to_string().
  const std::string& source() const { return source_; }

  // The bind address of NonLoopbackAddress and Bind; empty otherwise.
  const SocketAddress& address() const { return address_; }
  // The path of InvalidCallbackPath; empty otherwise.
  const std::string& path() const;
  // The host of InvalidRedirectHost, unchanged; empty otherwise.
  const std::string& host() const;

  friend bool operator==(const RedirectReceiverError&, const RedirectReceiverError&) = default;

 private:
  explicit RedirectReceiverError(Kind kind) : kind_(kind) {}

  Kind kind_;
  SocketAddress address_;
  std::string subject_;  // the path or the host the error is about
  std::string source_;
};

}  // namespace kestrow
