// GoogleDriveBackupService: the one long-lived object of the Drive backup.
// It owns the credential store of the Drive token, the OAuth client
// settings, its own HTTP client, the slot of the one sign-in that may be
// pending, and the lock under which the token is renewed.
//
// The token is read from the store on every use (nothing is cached) and
// renewed, under the lock, when it expires within 60 seconds, so concurrent
// Drive operations renew it once and the later ones see the new token.
//
// A locked keyring: the sign-in's save and the sign-out (the user's own
// actions) ask it to unlock first, which may prompt, and fail with
// auth::kKeyringLocked when the user refuses; the commands of the Drive
// operations ask once with unlock_for_change before they need the token.
// Reads (is_logged_in, access_token) never prompt but for the first read of
// a process started while the keyring was locked.
//
// Threads: every operation blocks (credential store, which may prompt to
// unlock; token requests; the wait for the browser), but for
// cancel_authentication. Call them from command tasks, never from the GTK
// thread. Errors are display texts.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/keyring_fault.h"
#include "backup/drive_backup_service_fwd.h"
#include "drive_client/drive_auth.h"
#include "drive_client/drive_credential.h"
#include "drive_client/drive_files.h"
#include "drive_client/drive_http_client.h"
#include "haspel/chunked_credential_store.h"
#include "meterlo/result.h"

namespace meterlo::backup {

// The credential store of the Drive token: product name + ".morvane.auth",
// chunks of 900 characters, 16 chunks cleaned up when the meta entry is
// missing; the token lives under the key "primary".
inline constexpr std::string_view kDriveKeyringServiceSuffix = ".morvane.auth";
inline constexpr std::uint64_t kDriveKeyringChunkSize = 900;
inline constexpr std::uint64_t kDriveKeyringStaleChunkCleanupCount = 16;
inline constexpr std::string_view kDriveCredentialKey = "primary";

// The token is renewed when it expires within this many seconds.
inline constexpr std::int64_t kDriveRenewalMarginSeconds = 60;

// complete_authentication's error when the sign-in was cancelled.
inline constexpr std::string_view kDriveAuthenticationCancelled = "Google Drive authentication was cancelled.";

class GoogleDriveBackupService {
 public:
  // On `backend`, with `config` as the OAuth client.
  GoogleDriveBackupService(std::string_view product_name, std::shared_ptr<haspel::CredentialBackend> backend,
                           drive::GoogleDriveAuthConfig config, drive::HttpClientOptions http_options = {});

  GoogleDriveBackupService(const GoogleDriveBackupService&) = delete;
  GoogleDriveBackupService& operator=(const GoogleDriveBackupService&) = delete;

  // Starts a sign-in whose loopback receiver answers the browser with
  // `message` (plain text); returns the authorization URL. Fails with
  // "Google Drive authentication is already in progress." while another
  // sign-in is pending.
  meterlo::Result<std::string, std::string> start_authentication(std::string_view message);

  // Takes the pending sign-in out of its slot (empty from then on, whatever
  // follows), waits without a time limit for the browser's redirect, checks
  // it, exchanges the code and stores the token (replacing any earlier one).
  // A sign-in cancelled before its redirect arrived fails with
  // kDriveAuthenticationCancelled and stores nothing.
  meterlo::Result<void, std::string> complete_authentication();

  // Ends the sign-in that is pending or whose redirect complete_authentication
  // waits for: its loopback receiver stops, the wait ends, and a new sign-in
  // can start. Without one it does nothing. A sign-in whose redirect has
  // already arrived goes on to its end. True when there was one to end.
  // Does not block; any thread.
  bool cancel_authentication();

  // The stored token; nullopt when none is stored.
  meterlo::Result<std::optional<drive::GoogleDriveCredential>, std::string> load_credential() const;
  meterlo::Result<void, std::string> store_credential(const drive::GoogleDriveCredential& credential) const;

  // Whether a token is stored (its expiry and validity are not looked at).
  meterlo::Result<bool, std::string> is_logged_in() const;

  // A token that stays valid for more than a minute, renewed and stored
  // first when needed. "Google Drive is not connected." when none is stored.
  // Never asks a locked keyring to unlock: callers acting for the user ask
  // first (unlock_for_change).
  meterlo::Result<std::string, std::string> access_token();

  // At the start of a Drive operation the user asked for: a locked keyring
  // is asked to unlock (may prompt). Fails with auth::kKeyringLocked when it
  // stays locked, auth::kKeyringUnreachable when it cannot be asked.
  meterlo::Result<void, std::string> unlock_for_change() const;

  // What is wrong with the keyring now, asked without unlocking it; nullopt
  // when it is open.
  std::optional<auth::KeyringFault> keyring_fault() const;

  // Deletes the stored token, then revokes its refresh token with Google; a
  // failed revocation is only a warning. A stored token that cannot be read
  // is deleted without revocation (warning). Asks a locked keyring to
  // unlock first (may prompt); refused, fails with auth::kKeyringLocked.
  meterlo::Result<void, std::string> logout();

  // Where the file requests go: this service's client and the Drive API base.
  drive::DriveApi drive_api();

  const haspel::ChunkedCredentialStore& credential_store() const { return credential_store_; }
  // Whether a sign-in is pending, started and not yet taken by
  // complete_authentication (tests and diagnostics).
  bool has_pending_authentication() const;

 private:
  using StoreError = haspel::ChunkedCredentialStoreError;
  meterlo::Result<std::optional<drive::GoogleDriveCredential>, StoreError> read_credential() const;

  // One started sign-in; shared, so that a cancel can stop the receiver
  // that complete_authentication waits on without taking it away.
  struct SignIn {
    explicit SignIn(drive::GoogleDrivePendingAuthorization a) : authorization(std::move(a)) {}
    drive::GoogleDrivePendingAuthorization authorization;
    bool cancelled = false;  // under pending_mutex_
  };

  haspel::ChunkedCredentialStore credential_store_;
  drive::GoogleDriveAuthConfig auth_config_;
  drive::DriveHttpClient http_client_;
  mutable std::mutex pending_mutex_;
  // Started, not yet completed: the slot that makes a second start fail.
  std::shared_ptr<SignIn> pending_authorization_;
  // Taken by complete_authentication, which waits for its redirect.
  std::shared_ptr<SignIn> waiting_authorization_;
  // Held across load, renewal and store of the token; also around the
  // stores of a completed sign-in and of a logout, so that a renewal
  // running at that moment cannot write its result over them.
  std::mutex token_lock_;
};

}  // namespace meterlo::backup
