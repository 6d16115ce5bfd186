#include "update/url_policy.h"

#include <algorithm>
#include <cctype>

#include "meterlo/endpoints.h"

namespace meterlo::update {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.a.b.c, each part 1-3 digits.
  int parts = 0;
  std::size_t at = 0;
  while (at <= host.size()) {
    const auto dot = host.find('.', at);
    const std::string_view part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (parts == 0 && part != "127") return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4;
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
  if (authority.find('@') != std::string_view::npos) return meterlo::fail(std::string("user names are not allowed"));
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty()) return meterlo::fail(std::string("no host"));
  if (policy == UrlPolicy::https_only) {
    if (scheme != "https") return meterlo::fail(std::string("only https addresses are allowed"));
    return {};
  }
  if (scheme != "https" && scheme != "http")
    return meterlo::fail(std::string("only http and https addresses are allowed"));
  if (!is_loopback_host(lower(host)))
    return meterlo::fail(std::string("test builds fetch only from loopback addresses"));
  return {};
}

}  // namespace meterlo::update
