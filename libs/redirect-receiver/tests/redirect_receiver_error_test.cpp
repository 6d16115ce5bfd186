/*
 * Tests RedirectReceiverError in three ways. Each factory must give its kind and display text. The
 * underlying system message must be kept apart from that text. The address, path or host an error
 * was built from must be readable again through its accessor.
 */
#include "kestrow/redirect_receiver_error.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Kind = RedirectReceiverError::Kind;

// Kinds that carry an address put it in the text, with IPv6 in brackets. Kinds built from a system
// message show only a fixed sentence. The two stop kinds differ by whether a matching request or
// the delivery of the result was missing.
TEST(RedirectReceiverError, EveryKindHasItsDisplayText) {
  const struct {
    RedirectReceiverError error;
    Kind kind;
    const char* text;
  } cases[] = {
      {RedirectReceiverError::non_loopback_address({"0.0.0.0", 0}), Kind::NonLoopbackAddress,
       "bind address must use a loopback IP: 0.0.0.0:0"},
      {RedirectReceiverError::invalid_callback_path("cb"), Kind::InvalidCallbackPath,
       "callback path must start with '/' and must not contain '?' or '#': cb"},
      {RedirectReceiverError::invalid_redirect_host("a b"), Kind::InvalidRedirectHost, "redirect host is invalid: a b"},
      {RedirectReceiverError::bind({"::1", 1455}, "Address already in use"), Kind::Bind,
       "callback address is unavailable: [::1]:1455"},
      {RedirectReceiverError::local_address("Bad file descriptor"), Kind::LocalAddress,
       "callback server address is unavailable"},
      {RedirectReceiverError::start_server("accept failed"), Kind::StartServer, "callback HTTP server could not start"},
      {RedirectReceiverError::thread_start("Resource temporarily unavailable"), Kind::ThreadStart,
       "callback receiver thread could not start"},
      {RedirectReceiverError::server_stopped(), Kind::ServerStopped,
       "callback server stopped before a matching request was received"},
      {RedirectReceiverError::receiver_closed(), Kind::ReceiverClosed,
       "callback server stopped before its result was delivered"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

// source() holds the system message while to_string() leaves it out. Kinds made without a message
// give an empty source.
TEST(RedirectReceiverError, SourceIsKeptOutOfTheText) {
  const auto bind = RedirectReceiverError::bind({"127.0.0.1", 1455}, "Address already in use");
  EXPECT_EQ(bind.source(), "Address already in use");
  EXPECT_EQ(bind.to_string().find("Address already in use"), std::string::npos);
  EXPECT_EQ(bind.address(), (SocketAddress{"127.0.0.1", 1455}));

  EXPECT_EQ(RedirectReceiverError::server_stopped().source(), "");
  EXPECT_EQ(RedirectReceiverError::invalid_redirect_host("h").source(), "");
}

// Only the field a kind is about is set, and the host is kept verbatim, spaces and case included.
// The other accessors give empty strings.
TEST(RedirectReceiverError, CarriesWhatItIsAbout) {
  const auto path = RedirectReceiverError::invalid_callback_path("/cb?x");
  EXPECT_EQ(path.path(), "/cb?x");
  EXPECT_EQ(path.host(), "");

  const auto host = RedirectReceiverError::invalid_redirect_host(" Odd Host ");
  EXPECT_EQ(host.host(), " Odd Host ");
  EXPECT_EQ(host.path(), "");

  EXPECT_EQ(RedirectReceiverError::non_loopback_address({"10.0.0.1", 8}).address(), (SocketAddress{"10.0.0.1", 8}));
}

}  // namespace
}  // namespace kestrow
