/*
 * Checks two things about SocketAddress: how to_string prints an address, with IPv6 in brackets,
 * and which address texts is_loopback accepts.
 */
#include "kestrow/socket_address.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(SocketAddress, PrintsIpColonPortWithIpv6InBrackets) {
  const struct {
    SocketAddress address;
    const char* text;
  } cases[] = {
      {{"127.0.0.1", 1455}, "127.0.0.1:1455"},
      {{"::1", 0}, "[::1]:0"},
      {{"0.0.0.0", 0}, "0.0.0.0:0"},
      {{"fe80::1", 65535}, "[fe80::1]:65535"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.address.to_string(), c.text);
  }
}

// Only the 127/8 block and any spelling of ::1 count as loopback. The IPv4-mapped form, names,
// bracketed text and text with stray spaces do not.
TEST(SocketAddress, LoopbackIsAll127SlashEightAndExactlyColonColonOne) {
  const struct {
    const char* ip;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.2", true},
      {"127.255.255.255", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"0.0.0.0", false},
      {"128.0.0.1", false},
      {"192.168.1.10", false},
      {"::", false},
      {"::ffff:127.0.0.1", false},  // IPv4-mapped
      {"::2", false},
      {"localhost", false},
      {"", false},
      {"127.0.0.1 ", false},
      {"[::1]", false},
  };
  for (const auto& c : cases) {
    // The port plays no part in the result, so 80 is used for every case.
    EXPECT_EQ((SocketAddress{c.ip, 80}.is_loopback()), c.loopback) << "ip: '" << c.ip << "'";
  }
}

}  // namespace
}  // namespace kestrow
