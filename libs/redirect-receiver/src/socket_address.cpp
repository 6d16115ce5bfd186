#include "kestrow/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace kestrow {

std::string SocketAddress::to_string() const {
  const std::string port_text = std::to_string(port);
  if (ip.find(':') != std::string::npos) return "[" + ip + "]:" + port_text;
  return ip + ":" + port_text;
}

bool SocketAddress::is_loopback() const {
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) {
    // s_addr is in network order: its first byte is the first octet.
    unsigned char first = 0;
    std::memcpy(&first, &v4.s_addr, 1);
    return first == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, ip.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

}  // namespace kestrow
