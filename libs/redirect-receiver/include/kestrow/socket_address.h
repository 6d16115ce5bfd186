// The address a callback listener is bound to.
#pragma once

#include <cstdint>
#include <string>

namespace kestrow {

// An IP literal and a TCP port. Port 0 lets the operating system choose a
// free port when the listener is bound.
struct SocketAddress {
  std::string ip;  // "127.0.0.1", "::1"
  std::uint16_t port = 0;

  // IP, colon and port, an IPv6 literal in square brackets:
  // "127.0.0.1:1455", "[::1]:0". The IP is printed as given.
  std::string to_string() const;

  // True for an IPv4 address in 127.0.0.0/8 and for exactly the IPv6
  // address ::1 (an IPv4-mapped form such as ::ffff:127.0.0.1 is not).
  // Text that is not an IP literal ("localhost") is not loopback.
  bool is_loopback() const;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

}  // namespace kestrow
