#include "tessun/oauth.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <vector>

#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"
#include "tessun/time_util.h"

namespace tessun {
namespace {

using meterlo::json::Node;

std::optional<std::string> check_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::string("out of memory");
  const std::string text(url);
  const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
  if (code != CURLUE_OK) return std::string(curl_url_strerror(code));
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::string("no scheme");
  const std::string s(scheme);
  curl_free(scheme);
  if (s != "http" && s != "https") return "unsupported scheme " + s;
  return std::nullopt;
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    // Without a working random source no sign-in can be safe.
    std::abort();
  }
  return bytes;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool visible_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F;
  });
}

OAuthTokenResponse read_token_response(const Node& root) {
  OAuthTokenResponse r;
  if (!root.expect_object()) return r;
  r.access_token = root.required("access_token").as_string();
  r.token_type = root.required("token_type").as_string();
  r.expires_in = root.member("expires_in").as_optional_u64();
  r.refresh_token = root.member("refresh_token").as_optional_string();
  r.scope = root.member("scope").as_optional_string();
  r.id_token = root.member("id_token").as_optional_string();
  return r;
}

std::string read_error_code(const Node& root) {
  if (!root.expect_object()) return {};
  std::string code = root.required("error").as_string();
  (void)root.member("error_description").as_optional_string();
  (void)root.member("error_uri").as_optional_string();
  return code;
}

}  // namespace

meterlo::Result<OAuthClient, UrlParseError> new_oauth_client(std::string client_id,
                                                              std::optional<std::string> client_secret,
                                                              std::string authorization_url, std::string token_url,
                                                              std::optional<std::string> redirect_url) {
  for (const std::string* url : {&authorization_url, &token_url}) {
    if (auto problem = check_url(*url)) return meterlo::fail(UrlParseError{*problem});
  }
  if (redirect_url) {
    if (auto problem = check_url(*redirect_url)) return meterlo::fail(UrlParseError{*problem});
  }
  return OAuthClient{std::move(client_id), std::move(client_secret), std::move(authorization_url),
                     std::move(token_url), std::move(redirect_url)};
}

ProviderAuthError configuration_error(const UrlParseError& error) {
  return ProviderAuthError::invalid_configuration(error.message);
}

ProviderAuthError callback_error(const kestrow::RedirectReceiverError& error) {
  return ProviderAuthError::callback(error.to_string());
}

std::string base64url_no_pad(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string random_base64url(std::size_t count) { return base64url_no_pad(random_bytes(count)); }

std::string pkce_s256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url_no_pad(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

PkceChallenge new_pkce_challenge() {
  PkceChallenge pkce;
  pkce.verifier = random_base64url(32);
  pkce.challenge = pkce_s256(pkce.verifier);
  return pkce;
}

std::string new_csrf_state() { return random_base64url(16); }

AuthorizationRequest authorization_request(const OAuthClient& client, std::string_view state,
                                           std::string_view challenge, const std::vector<std::string>& scopes) {
  AuthorizationRequest request;
  request.endpoint = client.authorization_url;
  request.params = {
      {"response_type", "code"},
      {"client_id", client.client_id},
      {"state", std::string(state)},
      {"code_challenge", std::string(challenge)},
      {"code_challenge_method", "S256"},
  };
  if (client.redirect_url) request.params.emplace_back("redirect_uri", *client.redirect_url);
  if (!scopes.empty()) {
    std::string joined;
    for (const std::string& scope : scopes) {
      if (!joined.empty()) joined += ' ';
      joined += scope;
    }
    request.params.emplace_back("scope", std::move(joined));
  }
  return request;
}

void push_extra_param(AuthorizationRequest& request, std::string name, std::string value) {
  request.params.emplace_back(std::move(name), std::move(value));
}

std::string authorization_url(const AuthorizationRequest& request) {
  std::string url = request.endpoint;
  // Drop a fragment; parameters go before it.
  std::string fragment;
  if (const auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  const auto question = url.find('?');
  char separator = question == std::string::npos ? '?' : (question + 1 == url.size() || url.back() == '&' ? '\0' : '&');
  for (const auto& [name, value] : request.params) {
    if (separator != '\0') url += separator;
    url += form_urlencode(name);
    url += '=';
    url += form_urlencode(value);
    separator = '&';
  }
  return url + fragment;
}

ProviderAuthError map_token_error(const TokenFailure& failure) {
  switch (failure.kind) {
    case TokenFailure::Kind::ServerError: return ProviderAuthError::oauth(failure.text);
    case TokenFailure::Kind::Transport: return ProviderAuthError::request(failure.text);
    case TokenFailure::Kind::Parse: return ProviderAuthError::invalid_response(failure.text);
    case TokenFailure::Kind::Other: return ProviderAuthError::oauth(failure.text);
  }
  std::abort();
}

TokenTransport default_token_transport() {
  return [](const HttpRequest& prepared) { return prepared.send(); };
}

HttpRequest code_exchange_request(const OAuthClient& client, std::string_view code, std::string_view verifier,
                                  const FormFields& extra_fields) {
  FormFields fields = {
      {"grant_type", "authorization_code"},
      {"code", std::string(code)},
      {"code_verifier", std::string(verifier)},
      {"client_id", client.client_id},
  };
  if (client.client_secret) fields.emplace_back("client_secret", *client.client_secret);
  if (client.redirect_url) fields.emplace_back("redirect_uri", *client.redirect_url);
  fields.insert(fields.end(), extra_fields.begin(), extra_fields.end());
  HttpRequest request = http_request(shared_http_client(), "POST", client.token_url);
  set_header(request, "Accept", "application/json");
  set_header(request, "Content-Type", "application/x-www-form-urlencoded");
  form_body(request, fields);
  return request;
}

HttpRequest refresh_exchange_request(const OAuthClient& client, std::string_view refresh_token) {
  FormFields fields = {
      {"grant_type", "refresh_token"},
      {"refresh_token", std::string(refresh_token)},
      {"client_id", client.client_id},
  };
  if (client.client_secret) fields.emplace_back("client_secret", *client.client_secret);
  HttpRequest request = http_request(shared_http_client(), "POST", client.token_url);
  set_header(request, "Accept", "application/json");
  set_header(request, "Content-Type", "application/x-www-form-urlencoded");
  form_body(request, fields);
  return request;
}

meterlo::Result<OAuthTokenResponse, TokenFailure> read_token_answer(const HttpResponse& answer) {
  const std::string body = meterlo::to_valid_utf8(answer.body);
  if (answer.status != 200) {
    if (body.empty()) return meterlo::fail(TokenFailure{TokenFailure::Kind::Other, "server returned empty error response"});
    auto code = meterlo::json::read_strict<std::string>(body, read_error_code);
    if (!code) return meterlo::fail(TokenFailure{TokenFailure::Kind::Parse, code.error().to_string()});
    return meterlo::fail(TokenFailure{TokenFailure::Kind::ServerError, std::move(code).value()});
  }
  if (auto content_type = answer.header("Content-Type")) {
    const std::string lowered = lower_ascii(*content_type);
    if (!visible_ascii(*content_type) || lowered.rfind("application/json", 0) != 0) {
      return meterlo::fail(TokenFailure{TokenFailure::Kind::Other, "unexpected response Content-Type: \"" + *content_type +
                                                                       "\", should be `application/json`"});
    }
  }
  if (body.empty()) return meterlo::fail(TokenFailure{TokenFailure::Kind::Other, "server returned empty response body"});
  auto parsed = meterlo::json::read_strict<OAuthTokenResponse>(body, read_token_response);
  if (!parsed) return meterlo::fail(TokenFailure{TokenFailure::Kind::Parse, parsed.error().to_string()});
  return std::move(parsed).value();
}

meterlo::Result<OAuthTokenResponse, TokenFailure> run_token_request(const HttpRequest& prepared,
                                                                     const TokenTransport& transport) {
  auto answer = transport(prepared);
  if (!answer) return meterlo::fail(TokenFailure{TokenFailure::Kind::Transport, answer.error().message});
  return read_token_answer(*answer);
}

meterlo::Result<std::string, ProviderAuthError> check_callback_query(const kestrow::QueryMap& query,
                                                                     std::string_view expected_state,
                                                                     ProviderKind provider) {
  if (auto error = query.find("error"); error != query.end()) {
    return meterlo::fail(ProviderAuthError::callback(error->second));
  }
  const auto state = query.find("state");
  if (state == query.end() || state->second != expected_state) {
    return meterlo::fail(ProviderAuthError::state_mismatch(provider));
  }
  const auto code = query.find("code");
  if (code == query.end()) return meterlo::fail(ProviderAuthError::callback("authorization code is missing"));
  return code->second;
}

meterlo::Result<AuthCredential, ProviderAuthError> credential_from_token_response(
    ProviderKind provider, const OAuthTokenResponse& answer, const AuthCredential* previous,
    std::optional<std::string_view> missing_refresh_message) {
  AuthCredential credential;
  credential.provider = provider;
  credential.type = AuthCredentialType::oauth;
  // An empty refresh token in an answer is no token: keep the one we have.
  if (answer.refresh_token && !answer.refresh_token->empty()) {
    credential.refresh = *answer.refresh_token;
  } else if (previous != nullptr && !previous->refresh.empty()) {
    credential.refresh = previous->refresh;
  } else if (missing_refresh_message) {
    return meterlo::fail(ProviderAuthError::invalid_input(*missing_refresh_message));
  }
  credential.access = answer.access_token;
  credential.expires = unix_millis_after(Duration::from_seconds(answer.expires_in.value_or(3600)));
  return credential;
}

BrowserAuth::BrowserAuth(BrowserSignInSettings settings, TokenTransport transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

AuthorizationInput::Kind BrowserAuth::accepted_input() const {
  return settings_.loopback ? AuthorizationInput::Kind::LoopbackRedirect : AuthorizationInput::Kind::AuthorizationCode;
}

meterlo::Result<std::optional<std::string>, ProviderAuthError> BrowserAuth::start() {
  std::lock_guard<std::mutex> guard(slot_mutex_);
  if (slot_) return meterlo::fail(ProviderAuthError::already_in_progress(settings_.kind));

  std::optional<kestrow::RedirectReceiver> receiver;
  std::optional<std::string> redirect_url = settings_.redirect_url;
  if (settings_.loopback) {
    auto started = kestrow::start_callback_server(*settings_.loopback);
    if (!started) return meterlo::fail(callback_error(started.error()));
    redirect_url = started->redirect_url();
    receiver.emplace(std::move(started).value());
  }
  auto client = new_oauth_client(settings_.client_id, settings_.client_secret, settings_.authorization_url,
                                 settings_.token_url, redirect_url);
  if (!client) return meterlo::fail(configuration_error(client.error()));

  PkceChallenge pkce = new_pkce_challenge();
  std::string state = random_base64url(settings_.state_bytes);
  AuthorizationRequest request = authorization_request(*client, state, pkce.challenge, settings_.scopes);
  for (const auto& [name, value] : settings_.extra_authorization_params) push_extra_param(request, name, value);
  std::string url = authorization_url(request);

  slot_.emplace(PendingAuthorization{std::move(state), std::move(pkce.verifier), std::move(client).value(),
                                     std::move(receiver)});
  return std::optional<std::string>(std::move(url));
}

meterlo::Result<BrowserAuth::ObtainedCode, ProviderAuthError> BrowserAuth::obtain_code(AuthorizationInput&,
                                                                                       PendingAuthorization& pending) {
  if (!pending.callback) return meterlo::fail(ProviderAuthError::not_started(settings_.kind));
  auto query = pending.callback->wait();
  if (!query) return meterlo::fail(callback_error(query.error()));
  auto code = check_callback_query(*query, pending.csrf_state, settings_.kind);
  if (!code) return meterlo::fail(std::move(code).error());
  return ObtainedCode{std::move(code).value(), {}};
}

meterlo::Result<AuthCredential, ProviderAuthError> BrowserAuth::build_credential(const OAuthTokenResponse& answer,
                                                                                 const AuthCredential* previous) {
  return credential_from_token_response(settings_.kind, answer, previous, settings_.missing_refresh_message);
}

meterlo::Result<AuthCredential, ProviderAuthError> BrowserAuth::complete(AuthorizationInput input) {
  if (input.kind != accepted_input()) {
    return meterlo::fail(ProviderAuthError::invalid_input(settings_.wrong_input_message));
  }
  std::optional<PendingAuthorization> pending;
  {
    std::lock_guard<std::mutex> guard(slot_mutex_);
    pending.swap(slot_);
  }
  if (!pending) return meterlo::fail(ProviderAuthError::not_started(settings_.kind));

  auto obtained = obtain_code(input, *pending);
  if (!obtained) return meterlo::fail(std::move(obtained).error());
  FormFields extra = settings_.extra_token_params;
  extra.insert(extra.end(), obtained->extra_token_fields.begin(), obtained->extra_token_fields.end());
  const HttpRequest prepared = code_exchange_request(pending->oauth_client, obtained->code, pending->pkce_verifier, extra);
  auto answer = run_token_request(prepared, transport_);
  if (!answer) return meterlo::fail(map_token_error(answer.error()));
  return build_credential(*answer, nullptr);
}

meterlo::Result<AuthCredential, ProviderAuthError> BrowserAuth::refresh(const AuthCredential& current) {
  if (current.refresh.empty()) return meterlo::fail(ProviderAuthError::invalid_input(settings_.refresh_required_message));
  auto client = new_oauth_client(settings_.client_id, settings_.client_secret, settings_.authorization_url,
                                 settings_.token_url, std::nullopt);
  if (!client) return meterlo::fail(configuration_error(client.error()));
  auto answer = run_token_request(refresh_exchange_request(*client, current.refresh), transport_);
  if (!answer) return meterlo::fail(map_token_error(answer.error()));
  return build_credential(*answer, &current);
}

}  // namespace tessun
