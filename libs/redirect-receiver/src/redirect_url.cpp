#include "kestrow/redirect_url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <optional>
#include <string>

#include "callback_request.h"

namespace kestrow {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string hex_byte(unsigned char byte) {
  char text[4];
  std::snprintf(text, sizeof text, "%%%02X", static_cast<unsigned>(byte));
  return text;
}

// IPv6 text as URLs write it: lower-case hex pieces, the first longest run
// of two or more zero pieces written as "::", never a dotted IPv4 tail.
std::string serialize_ipv6(const in6_addr& address) {
  unsigned pieces[8];
  for (int i = 0; i < 8; ++i) {
    pieces[i] = (static_cast<unsigned>(address.s6_addr[2 * i]) << 8) | address.s6_addr[2 * i + 1];
  }
  int compress = -1;
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      compress = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == compress) {
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    char piece[8];
    std::snprintf(piece, sizeof piece, "%x", pieces[i]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<std::string> ipv6_host(std::string_view literal) {
  in6_addr address{};
  if (inet_pton(AF_INET6, std::string(literal).c_str(), &address) != 1) return std::nullopt;
  return "[" + serialize_ipv6(address) + "]";
}

// A host whose last label is a number must be an IPv4 address ("127.1",
// "0x7f.0.0.1" and "1.2.3.999" are read as IPv4; the last is refused).
bool ends_in_number(std::string_view domain) {
  if (domain.size() > 1 && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && is_digit(c);
  if (digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    bool hex = true;
    for (char c : last.substr(2)) hex = hex && is_hex_digit(c);
    return hex;
  }
  return false;
}

std::optional<std::string> ipv4_host(std::string domain) {
  if (domain.size() > 1 && domain.back() == '.') domain.pop_back();
  in_addr address{};
  // inet_aton takes the same forms a URL host may use: 1 to 4 parts, each
  // decimal, octal (leading 0) or hex (0x).
  if (inet_aton(domain.c_str(), &address) == 0) return std::nullopt;
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

// The host as a URL serialises it, or nullopt when it cannot be a URL host.
std::optional<std::string> normalize_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    return ipv6_host(host.substr(1, host.size() - 2));
  }
  // A bare IPv6 literal is bracketed; anything else with a colon is refused.
  if (host.find(':') != std::string_view::npos) return ipv6_host(host);

  std::string domain = detail::percent_decode(host);
  if (domain.empty()) return std::nullopt;
  for (char& c : domain) {
    const auto byte = static_cast<unsigned char>(c);
    // Internationalised names would need IDNA processing; a loopback
    // redirect host has no use for them, so they are refused.
    if (byte >= 0x7F || byte <= 0x20) return std::nullopt;
    if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return std::nullopt;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ends_in_number(domain)) return ipv4_host(std::move(domain));
  return domain;
}

// The path percent-encoded where a URL path must be, with a leading '/'.
std::string encode_path(std::string_view path) {
  std::string out;
  if (path.empty() || path.front() != '/') out.push_back('/');
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || std::string_view("\"#<>?`{}").find(c) != std::string_view::npos) {
      out += hex_byte(byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

meterlo::Result<std::string, RedirectReceiverError> build_redirect_url(std::string_view redirect_host,
                                                                       std::uint16_t port,
                                                                       std::string_view callback_path) {
  const std::optional<std::string> host = normalize_host(redirect_host);
  if (!host) {
    return meterlo::fail(RedirectReceiverError::invalid_redirect_host(std::string(redirect_host)));
  }
  std::string url = "http://" + *host;
  if (port != 80) url += ":" + std::to_string(port);  // 80 is http's default port
  // The same parser that reads request targets removes dot segments here,
  // so the URL's path is the one a request to it will show.
  std::string path = encode_path(callback_path);
  if (auto parsed = detail::parse_request_target(path)) path = std::move(parsed->path);
  return url + path;
}

}  // namespace kestrow
