// Token transport, authorization URL and the credential of a token answer.
#include <map>
#include <utility>

#include "meterlo/endpoints.h"
#include "tessun/anthropic/api.h"

namespace tessun::anthropic {
namespace {

using meterlo::endpoints::Endpoint;

// ASCII-only case-insensitive equality: lengths must match, then each byte is compared after
// folding A-Z to a-z, so "content-type" equals "Content-Type" while non-ASCII bytes compare
// exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Value of one hex digit in either case, or -1, which form_decode reads as "not an escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding; a malformed escape is kept as
// it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // In form encoding "+" stands for a space; a literal plus arrives as "%2B".
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // High digit first: "%2F" gives 2*16+15 = 47, a "/"; skipping two more characters lets the
      // loop's ++i land just past the escape.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Name-ordered fields of a form body; a later duplicate replaces an earlier one.
std::map<std::string, std::string> decode_form_fields(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view pair = body.substr(0, amp);
    // With no "&" left the rest is emptied, so the last pair ends the loop.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    // "a=1&&b=2" or a trailing "&" yields empty pairs, which add nothing.
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    // A pair without "=" is a name with an empty value: "flag" gives {"flag", ""}.
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    // Later wins: "a=1&a=2" leaves a = "2".
    fields.insert_or_assign(std::move(name), std::move(value));
  }
  return fields;
}

}  // namespace

std::string anthropic_authorization_endpoint() {
  return meterlo::endpoints::url(Endpoint::anthropic_signin, "/cai/oauth/authorize");
}
std::string anthropic_token_endpoint() {
  return meterlo::endpoints::url(Endpoint::anthropic_platform, "/v1/oauth/token");
}
std::string anthropic_redirect_uri() {
  return meterlo::endpoints::url(Endpoint::anthropic_platform, "/oauth/code/callback");
}

// Built once on first call and handed out by reference, so every caller sees the same list.
const std::vector<std::string>& anthropic_scopes() {
  static const std::vector<std::string> scopes = {"user:profile", "user:inference", "user:sessions:claude_code",
                                                  "user:mcp_servers", "user:file_upload"};
  return scopes;
}

std::string anthropic_authorize_url(const OAuthClient& client, std::string_view challenge, std::string_view state) {
  AuthorizationRequest request = authorization_request(client, state, challenge, anthropic_scopes());
  // Makes the redirect page show the code for pasting.
  push_extra_param(request, "code", "true");
  return authorization_url(request);
}

// Re-sends a prepared form-encoded token request as JSON with the same method, URL and other
// headers; the map's order makes the members name-ordered, so
// "grant_type=authorization_code&code=x" goes out as
// {"code":"x","grant_type":"authorization_code"}.
meterlo::Result<HttpResponse, HttpError> send_json_token_request(const HttpRequest& prepared) {
  // No body means no fields, and "{}" is sent.
  const auto fields = decode_form_fields(prepared.body().value_or(std::string()));
  HttpRequest request = http_request(shared_http_client(), prepared.method(), prepared.url());
  for (const auto& [name, value] : prepared.headers()) {
    // The body changes form, and only one User-Agent may go out.
    if (iequals(name, "Content-Type") || iequals(name, "User-Agent")) continue;
    set_header(request, name, value);
  }
  set_header(request, "User-Agent", std::string(kAnthropicUserAgent));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  for (const auto& [name, value] : fields) body[name] = value;
  json_body(request, body);
  return request.send();
}

meterlo::Result<AuthCredential, ProviderAuthError> anthropic_credential_from_token(const OAuthTokenResponse& answer,
                                                                                   const AuthCredential* previous) {
  auto credential =
      credential_from_token_response(ProviderKind::anthropic, answer, previous, kMissingRefreshTokenMessage);
  if (!credential) return credential;
  // A refresh keeps the account id it already had and skips the profile request.
  if (previous != nullptr && previous->account_id) {
    credential->account_id = previous->account_id;
  } else if (auto profile = fetch_anthropic_profile(*credential)) {
    // The profile also fills the shared plan-label cache, under the organization uuid that becomes
    // the account id, so a usage fetch right after need not ask for the profile again.
    shared_plan_labels().keep(profile->organization.uuid, profile->organization);
    credential->account_id = std::move(profile->organization.uuid);
  }
  // A failed profile request only costs the account id: the sign-in itself worked.
  return credential;
}

}  // namespace tessun::anthropic
