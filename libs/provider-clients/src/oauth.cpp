/*
 * Runs the OAuth authorization-code flow with PKCE for browser sign-in, plus the refresh-token
 * flow, and turns token answers into AuthCredentials. BrowserAuth::start puts one pending attempt
 * (state, PKCE verifier, client, optional loopback receiver) in a mutex-guarded slot and returns
 * the URL to open; complete takes that attempt out, waits for the callback code, exchanges it and
 * builds a credential. refresh needs no prior start. Token requests go through a TokenTransport,
 * so the sending step can be replaced.
 */
#include "tessun/oauth.h"

#include <cstdlib>
#include <vector>

#include "tessun/time_util.h"

namespace tessun {

ProviderAuthError configuration_error(const UrlParseError& error) {
  return ProviderAuthError::invalid_configuration(error.message);
}

ProviderAuthError callback_error(const kestrow::RedirectReceiverError& error) {
  return ProviderAuthError::callback(error.to_string());
}

ProviderAuthError map_token_error(const TokenFailure& failure) {
  // ServerError and Other both become oauth errors with the status; Transport becomes a request
  // error, which carries no status.
  switch (failure.kind) {
    case TokenFailure::Kind::ServerError:
      return ProviderAuthError::oauth(failure.text, failure.status);
    case TokenFailure::Kind::Transport: return ProviderAuthError::request(failure.text);
    case TokenFailure::Kind::Parse:
      return ProviderAuthError::invalid_response(failure.text, failure.status);
    case TokenFailure::Kind::Other:
      return ProviderAuthError::oauth(failure.text, failure.status);
  }
  // Reached only for a kind value outside the enumerators; the process aborts.
  std::abort();
}

TokenTransport default_token_transport() {
  // The default transport sends the prepared request unchanged; a different one can be handed to
  // the BrowserAuth constructor.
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
  // client_secret is sent only when configured. redirect_uri goes with the same client whose
  // redirect URL went into the authorization request, so the two match.
  if (client.client_secret) fields.emplace_back("client_secret", *client.client_secret);
  if (client.redirect_url) fields.emplace_back("redirect_uri", *client.redirect_url);
  // Extra fields are appended after the standard ones; a duplicate name is not removed.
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
  // A refresh sends no redirect_uri and no extra fields.
  if (client.client_secret) fields.emplace_back("client_secret", *client.client_secret);
  HttpRequest request = http_request(shared_http_client(), "POST", client.token_url);
  set_header(request, "Accept", "application/json");
  set_header(request, "Content-Type", "application/x-www-form-urlencoded");
  form_body(request, fields);
  return request;
}

meterlo::Result<OAuthTokenResponse, TokenFailure> run_token_request(const HttpRequest& prepared,
                                                                     const TokenTransport& transport) {
  auto answer = transport(prepared);
  // Only the transport message is kept; any stage or status is dropped.
  if (!answer) return meterlo::fail(TokenFailure{TokenFailure::Kind::Transport, answer.error().message});
  return read_token_answer(*answer);
}

meterlo::Result<std::string, ProviderAuthError> check_callback_query(const kestrow::QueryMap& query,
                                                                     std::string_view expected_state,
                                                                     ProviderKind provider) {
  // The checks run in a fixed order: a provider error wins even over a bad state, and a missing
  // state fails the same way as a wrong one.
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
  // The expiry is absolute milliseconds from now; a missing expires_in counts as 3600 seconds, one
  // hour.
  credential.expires = unix_millis_after(Duration::from_seconds(answer.expires_in.value_or(3600)));
  return credential;
}

BrowserAuth::BrowserAuth(BrowserSignInSettings settings, TokenTransport transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {}

AuthorizationInput::Kind BrowserAuth::accepted_input() const {
  // With a loopback receiver configured, only LoopbackRedirect input is accepted; without one,
  // only an authorization code.
  return settings_.loopback ? AuthorizationInput::Kind::LoopbackRedirect : AuthorizationInput::Kind::AuthorizationCode;
}

meterlo::Result<std::optional<std::string>, ProviderAuthError> BrowserAuth::start() {
  std::lock_guard<std::mutex> guard(slot_mutex_);
  // The slot holds one attempt, so a second start before complete fails; the lock is held while
  // the callback server starts.
  if (slot_) return meterlo::fail(ProviderAuthError::already_in_progress(settings_.kind));

  std::optional<kestrow::RedirectReceiver> receiver;
  std::optional<std::string> redirect_url = settings_.redirect_url;
  if (settings_.loopback) {
    auto started = kestrow::start_callback_server(*settings_.loopback);
    if (!started) return meterlo::fail(callback_error(started.error()));
    // The receiver's URL, with its chosen port, replaces any configured redirect URL.
    redirect_url = started->redirect_url();
    receiver.emplace(std::move(started).value());
  }
  auto client = new_oauth_client(settings_.client_id, settings_.client_secret, settings_.authorization_url,
                                 settings_.token_url, redirect_url);
  // Nothing reaches the slot on any failure above, so start can simply be called again.
  if (!client) return meterlo::fail(configuration_error(client.error()));

  PkceChallenge pkce = new_pkce_challenge();
  std::string state = random_base64url(settings_.state_bytes);
  AuthorizationRequest request = authorization_request(*client, state, pkce.challenge, settings_.scopes);
  for (const auto& [name, value] : settings_.extra_authorization_params) push_extra_param(request, name, value);
  std::string url = authorization_url(request);

  // The verifier stays only in the slot; just its challenge went into the URL.
  slot_.emplace(PendingAuthorization{std::move(state), std::move(pkce.verifier), std::move(client).value(),
                                     std::move(receiver)});
  return std::optional<std::string>(std::move(url));
}

meterlo::Result<BrowserAuth::ObtainedCode, ProviderAuthError> BrowserAuth::obtain_code(AuthorizationInput&,
                                                                                       PendingAuthorization& pending) {
  // This version gets a code only from a loopback receiver; without one it reports not_started.
  if (!pending.callback) return meterlo::fail(ProviderAuthError::not_started(settings_.kind));
  // Blocks until the browser reaches the callback or the receiver fails; no lock is held
  // meanwhile.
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
  // Checked before the slot is taken, so a wrong input kind leaves the pending attempt for another
  // try.
  if (input.kind != accepted_input()) {
    return meterlo::fail(ProviderAuthError::invalid_input(settings_.wrong_input_message));
  }
  std::optional<PendingAuthorization> pending;
  {
    std::lock_guard<std::mutex> guard(slot_mutex_);
    // The swap empties the slot under the lock, so each attempt completes at most once; after any
    // later failure a new start is needed.
    pending.swap(slot_);
  }
  if (!pending) return meterlo::fail(ProviderAuthError::not_started(settings_.kind));

  auto obtained = obtain_code(input, *pending);
  if (!obtained) return meterlo::fail(std::move(obtained).error());
  // Settings extras come first, then any the obtained code brought.
  FormFields extra = settings_.extra_token_params;
  extra.insert(extra.end(), obtained->extra_token_fields.begin(), obtained->extra_token_fields.end());
  const HttpRequest prepared = code_exchange_request(pending->oauth_client, obtained->code, pending->pkce_verifier, extra);
  auto answer = run_token_request(prepared, transport_);
  if (!answer) return meterlo::fail(map_token_error(answer.error()));
  // With no previous credential, a missing refresh token fails whenever a missing-refresh message
  // is configured.
  return build_credential(*answer, nullptr);
}

meterlo::Result<AuthCredential, ProviderAuthError> BrowserAuth::refresh(const AuthCredential& current) {
  // Checked before any client is built or request sent.
  if (current.refresh.empty()) return meterlo::fail(ProviderAuthError::invalid_input(settings_.refresh_required_message));
  auto client = new_oauth_client(settings_.client_id, settings_.client_secret, settings_.authorization_url,
                                 settings_.token_url, std::nullopt);
  if (!client) return meterlo::fail(configuration_error(client.error()));
  auto answer = run_token_request(refresh_exchange_request(*client, current.refresh), transport_);
  if (!answer) return meterlo::fail(map_token_error(answer.error()));
  // Passing current lets a token answer without a refresh token keep the old one.
  return build_credential(*answer, &current);
}

}  // namespace tessun
