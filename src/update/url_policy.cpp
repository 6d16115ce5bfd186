/*
 * Decides whether the updater may fetch an address. check_url reads the scheme, cuts the authority
 * at the first "/", "?" or "#", refuses user names, takes out the host and then applies the policy
 * that build_url_policy picks for this build. Release builds take any https host. Test builds take
 * http or https only on a loopback host, as judged by is_loopback_host on the lowercased host.
 */
#include "update/url_policy.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "meterlo/endpoints.h"

namespace meterlo::update {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// "localhost", an IPv4 address in 127.0.0.0/8 or the IPv6 loopback address.
// inet_pton takes only four decimal parts of 0-255 without leading zeros,
// which libcurl reads as the same address; "127.0.0.999" or "127.0.0.08"
// are host names to libcurl, which would hand them to the resolver.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  // Text longer than the longest IPv6 address plus its two brackets cannot be a loopback address,
  // so it is refused before copying.
  if (host.size() > INET6_ADDRSTRLEN + 2) return false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr address{};
    return ::inet_pton(AF_INET6, inner.c_str(), &address) == 1 && IN6_IS_ADDR_LOOPBACK(&address);
  }
  const std::string text(host);
  in_addr address{};
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

UrlPolicy build_url_policy() {
  return endpoints::is_test_build() ? UrlPolicy::loopback_only : UrlPolicy::https_only;
}

meterlo::Result<void, std::string> check_url(std::string_view url, UrlPolicy policy) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return meterlo::fail(std::string("not an absolute address"));
  const std::string scheme = lower(url.substr(0, scheme_end));
  std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // With any "@" refused, the host is always the text before the port.
  if (authority.find('@') != std::string_view::npos) return meterlo::fail(std::string("user names are not allowed"));
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    // A bracketed host keeps its brackets up to "]": "[::1]:8080" gives "[::1]"; without "]" the
    // whole authority stays.
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    // "example.org:443" gives "example.org".
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return meterlo::fail(std::string("no host"));
  if (policy == UrlPolicy::https_only) {
    if (scheme != "https") return meterlo::fail(std::string("only https addresses are allowed"));
    // Under https_only the host is not looked at further.
    return {};
  }
  if (scheme != "https" && scheme != "http")
    return meterlo::fail(std::string("only http and https addresses are allowed"));
  if (!is_loopback_host(lower(host)))
    return meterlo::fail(std::string("test builds fetch only from loopback addresses"));
  return {};
}

}  // namespace meterlo::update
