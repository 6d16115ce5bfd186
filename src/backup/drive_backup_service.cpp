/*
 * Connects Google Drive backups to a user account: an OAuth sign-in through a loopback redirect,
 * the credential kept as JSON in a chunked keyring store, access tokens renewed near expiry, and
 * logout with revocation. start_authentication parks a sign-in in the pending slot;
 * complete_authentication moves it to the waiting slot and blocks until the redirect arrives,
 * while cancel_authentication may run from another thread. pending_mutex_ guards those two slots
 * and the cancelled flag, and token_lock_ serializes the read, renewal and write of the stored
 * credential.
 */
#include "backup/drive_backup_service.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "logger_setup/log.h"
#include "meterlo/endpoints.h"

namespace meterlo::backup {
namespace {

using drive::GoogleDriveCredential;

haspel::ChunkedCredentialStore make_store(std::shared_ptr<haspel::CredentialBackend> backend,
                                          std::string_view product_name) {
  // The keyring service name is the product name followed by the Drive suffix.
  auto store = haspel::ChunkedCredentialStore::create(
      std::move(backend), std::string(product_name) + std::string(kDriveKeyringServiceSuffix), kDriveKeyringChunkSize,
      kDriveKeyringStaleChunkCleanupCount);
  // Only zero sizes are refused, and ours are fixed and not zero.
  if (!store) std::abort();
  return std::move(store).value();
}

drive::DriveOAuthEndpoints oauth_endpoints() {
  using endpoints::Endpoint;
  // Authorization, token and revocation URLs in that order; logout reads the last as
  // revocation_url.
  return {endpoints::url(Endpoint::drive_accounts, "/o/oauth2/v2/auth"),
          endpoints::url(Endpoint::drive_token, "/token"), endpoints::url(Endpoint::drive_token, "/revoke")};
}

// A stored value that is there but damaged: logout deletes it anyway.
bool is_damaged_entry(const haspel::ChunkedCredentialStoreError& error) {
  using Kind = haspel::ChunkedCredentialStoreError::Kind;
  switch (error.kind()) {
    case Kind::DataDeserialize:
    case Kind::InvalidBase64:
      return true;
    // A failed chunk read counts as damage only when its cause is not_found; other read failures
    // stop the logout.
    case Kind::ChunkRead:
      return error.cause() && error.cause()->not_found();
    default:
      return false;
  }
}

}  // namespace

std::shared_ptr<GoogleDriveBackupService> make_google_drive_backup_service(std::string_view product_name) {
  // The client id and secret are built in; a configuration that cannot be created ends the
  // process.
  auto config = drive::GoogleDriveAuthConfig::create(drive::build_client_id(), drive::build_client_secret());
  if (!config) {
    std::fprintf(stderr, "Google Drive OAuth configuration is valid: %s\n", config.error().debug_string().c_str());
    std::abort();
  }
  return std::make_shared<GoogleDriveBackupService>(product_name, haspel::secret_service_backend(),
                                                    std::move(config).value());
}

GoogleDriveBackupService::GoogleDriveBackupService(std::string_view product_name,
                                                   std::shared_ptr<haspel::CredentialBackend> backend,
                                                   drive::GoogleDriveAuthConfig config,
                                                   drive::HttpClientOptions http_options)
    : credential_store_(make_store(std::move(backend), product_name)),
      auth_config_(std::move(config)),
      http_client_(http_options) {}

meterlo::Result<std::string, std::string> GoogleDriveBackupService::start_authentication(std::string_view message) {
  // Held from the busy check until the new sign-in is in the slot, so two
  // starts at once give one sign-in and one refusal.
  std::lock_guard<std::mutex> guard(pending_mutex_);
  // Only the pending slot is checked, so a sign-in already waiting in complete_authentication does
  // not block a new start.
  if (pending_authorization_) return meterlo::fail(std::string("Google Drive authentication is already in progress."));
  const drive::GoogleDriveCallbackSettings settings{"127.0.0.1", "/callback", std::string(message)};
  auto started = drive::start_authorization(auth_config_, oauth_endpoints(), settings);
  if (!started) return meterlo::fail(started.error().to_string());
  // Shared so that completion and cancellation can each hold the same sign-in.
  pending_authorization_ = std::make_shared<SignIn>(std::move(started->pending));
  return std::move(started->authorization_url);
}

meterlo::Result<void, std::string> GoogleDriveBackupService::complete_authentication() {
  std::shared_ptr<SignIn> sign_in;
  {
    // Out of the slot and into the waiting place in one step, so a cancel
    // finds it in one or the other.
    std::lock_guard<std::mutex> guard(pending_mutex_);
    sign_in = std::exchange(pending_authorization_, nullptr);
    waiting_authorization_ = sign_in;
  }
  // Without a prior start the slot is empty, and the waiting place has just been set to null as
  // well.
  if (!sign_in) return meterlo::fail(std::string("Google Drive authentication has not been started."));
  drive::GoogleDrivePendingAuthorization& pending = sign_in->authorization;

  // Blocks this thread until the browser redirect arrives or cancel_authentication stops the
  // receiver.
  auto query = pending.callback.wait();
  bool cancelled = false;
  {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    // Cleared only if it is still this sign-in; the cancelled flag is read under the same lock
    // that cancel_authentication sets it under.
    if (waiting_authorization_ == sign_in) waiting_authorization_.reset();
    cancelled = sign_in->cancelled;
  }
  // A redirect that came in before the cancel stopped the receiver has told
  // the browser the sign-in worked: it goes on.
  if (!query && cancelled) return meterlo::fail(std::string(kDriveAuthenticationCancelled));
  if (!query) return meterlo::fail(drive::GoogleDriveError::callback(std::move(query).error()).to_string());
  // The state in the query must match this sign-in's csrf_state before the code is used.
  auto code = drive::check_redirect_query(*query, pending.csrf_state);
  if (!code) return meterlo::fail(code.error().to_string());

  auto oauth = drive::build_oauth_client(auth_config_, oauth_endpoints(), pending.redirect_url);
  if (!oauth) return meterlo::fail(oauth.error().to_string());
  // The code is exchanged together with the PKCE verifier made at start.
  auto answer = drive::exchange_code(http_client_, *oauth, *code, pending.pkce_verifier);
  if (!answer) return meterlo::fail(drive::GoogleDriveError::authorization(std::move(answer).error()).to_string());
  auto credential = drive::credential_from_token_response(*answer, nullptr);
  if (!credential) return meterlo::fail(credential.error().to_string());

  // The user's own sign-in: a locked keyring may prompt here; refused, the
  // token is not kept.
  if (auto opened = unlock_for_change(); !opened) return meterlo::fail(std::move(opened).error());
  // Held while writing, so the write does not interleave with a renewal or a logout.
  std::lock_guard<std::mutex> token_guard(token_lock_);
  return store_credential(*credential);
}

meterlo::Result<std::optional<GoogleDriveCredential>, haspel::ChunkedCredentialStoreError>
GoogleDriveBackupService::read_credential() const {
  auto value = credential_store_.get_json(std::string(kDriveCredentialKey));
  if (!value) return meterlo::fail(std::move(value).error());
  // Nothing stored is an empty result, not an error.
  if (!value->has_value()) return std::optional<GoogleDriveCredential>();
  auto credential = drive::read_credential(**value);
  // The reader's text names the kind and position, never a token.
  if (!credential) return meterlo::fail(StoreError::data_deserialize(credential.error().to_string()));
  return std::optional<GoogleDriveCredential>(std::move(credential).value());
}

meterlo::Result<std::optional<GoogleDriveCredential>, std::string> GoogleDriveBackupService::load_credential() const {
  auto credential = read_credential();
  if (!credential) return meterlo::fail(credential.error().to_string());
  return std::move(credential).value();
}

meterlo::Result<void, std::string> GoogleDriveBackupService::store_credential(
    const GoogleDriveCredential& credential) const {
  auto stored =
      credential_store_.set_json_text(std::string(kDriveCredentialKey), drive::serialize_credential(credential));
  if (!stored) return meterlo::fail(stored.error().to_string());
  return {};
}

meterlo::Result<bool, std::string> GoogleDriveBackupService::is_logged_in() const {
  auto credential = load_credential();
  if (!credential) return meterlo::fail(std::move(credential).error());
  return credential->has_value();
}

meterlo::Result<std::string, std::string> GoogleDriveBackupService::access_token() {
  // Held across load, renewal and store, so two callers never both refresh: the second finds the
  // renewed credential.
  std::lock_guard<std::mutex> guard(token_lock_);
  auto loaded = load_credential();
  if (!loaded) return meterlo::fail(std::move(loaded).error());
  if (!loaded->has_value()) return meterlo::fail(std::string("Google Drive is not connected."));
  const GoogleDriveCredential& current = **loaded;
  // A token not expiring within the renewal margin is returned without any network call.
  if (!current.expires_within(kDriveRenewalMarginSeconds)) return current.access_token;

  auto oauth = drive::build_oauth_client(auth_config_, oauth_endpoints(), std::nullopt);
  if (!oauth) return meterlo::fail(oauth.error().to_string());
  auto answer = drive::refresh_access_token(http_client_, *oauth, current.refresh_token);
  if (!answer) return meterlo::fail(drive::GoogleDriveError::authorization(std::move(answer).error()).to_string());
  // Built with the current credential at hand, unlike the first sign-in, which passes none.
  auto renewed = drive::credential_from_token_response(*answer, &current);
  if (!renewed) return meterlo::fail(renewed.error().to_string());
  auto stored = store_credential(*renewed);
  // If the renewed credential cannot be stored, its access token is not returned.
  if (!stored) return meterlo::fail(std::move(stored).error());
  return std::move(renewed->access_token);
}

meterlo::Result<void, std::string> GoogleDriveBackupService::logout() {
  // The user's own request: a locked keyring may prompt here.
  if (auto opened = unlock_for_change(); !opened) return meterlo::fail(std::move(opened).error());
  std::optional<GoogleDriveCredential> revocable;
  {
    std::lock_guard<std::mutex> guard(token_lock_);
    // Read under the token lock so a renewal cannot write between this read and the removal.
    auto loaded = read_credential();
    if (loaded) {
      // With nothing stored this is an empty optional: the entry is still removed and nothing is
      // revoked.
      revocable = std::move(loaded).value();
    } else if (is_damaged_entry(loaded.error())) {
      // Nothing to revoke can be read out of it, but it must not keep the
      // user signed in.
      METERLO_LOG_WARN("GoogleDriveBackupService::logout",
                       "Google Drive stored token is unreadable; deleting it without revocation(error: {})",
                       loaded.error().to_string());
    } else {
      return meterlo::fail(loaded.error().to_string());
    }
    // The entry is removed before revocation, so the stored sign-in is gone even if the revoke
    // call later fails.
    auto removed = credential_store_.remove(std::string(kDriveCredentialKey));
    if (!removed) return meterlo::fail(removed.error().to_string());
  }
  // Revocation happens after the token lock is released, so the network call does not hold up
  // access_token.
  if (revocable) {
    auto revoked = drive::revoke_token(http_client_, oauth_endpoints().revocation_url, revocable->refresh_token);
    // A failed revocation is only logged; logout still succeeds.
    if (!revoked) {
      METERLO_LOG_WARN("GoogleDriveBackupService::logout", "Google Drive token revocation failed(error: {})",
                       revoked.error().to_string());
    }
  }
  return {};
}

meterlo::Result<void, std::string> GoogleDriveBackupService::unlock_for_change() const {
  return auth::unlock_for_change(credential_store_);
}

std::optional<auth::KeyringFault> GoogleDriveBackupService::keyring_fault() const {
  return auth::keyring_fault(credential_store_);
}

drive::DriveApi GoogleDriveBackupService::drive_api() {
  return drive::DriveApi{http_client_, endpoints::base_url(endpoints::Endpoint::drive_api)};
}

bool GoogleDriveBackupService::cancel_authentication() {
  std::shared_ptr<SignIn> pending;
  std::shared_ptr<SignIn> waiting;
  {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    // A pending sign-in is taken out of its slot and released when this function returns.
    pending = std::exchange(pending_authorization_, nullptr);
    waiting = waiting_authorization_;
    // Set under the lock, so complete_authentication sees it in the same step that clears its
    // waiting place.
    if (waiting) waiting->cancelled = true;
  }
  // The waiting sign-in stays its completer's; a pending one ends with the
  // last reference, here.
  if (waiting) waiting->authorization.callback.stop();
  return pending || waiting;
}

bool GoogleDriveBackupService::has_pending_authentication() const {
  std::lock_guard<std::mutex> guard(pending_mutex_);
  return pending_authorization_ != nullptr;
}

}  // namespace meterlo::backup
