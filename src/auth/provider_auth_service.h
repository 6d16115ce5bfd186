// ProviderAuthService: the one long-lived object of the accounts code. It
// owns the credential store of the provider credentials and the browser
// sign-ins that were started and not yet completed, and hands out
// credentials that stay valid for at least another minute.
//
// Threads: every operation blocks (credential store, provider requests, and
// for a loopback sign-in the wait for the browser). Call them from command
// tasks or workers, never from the GTK thread. Any number of threads may use
// one service at once. Errors are texts for the log: a provider's failure
// names its cause (tessun::ProviderAuthError::to_log_string, libcurl's text
// of a failed request), so the commands give the page sentences of their
// own, or the keyring's (keyring_fault_or).
//
// Refreshes: providers rotate the refresh token with every refresh and may
// refuse a spent one (or revoke the whole sign-in on reuse), so a profile's
// credential is refreshed by one caller at a time; callers that need the
// same refresh meanwhile wait for it and share its outcome. Profiles never
// wait for each other.
//
// The keyring is the truth: credentials are kept in memory once read, but
// another program (a script's meterlo-invoke) may refresh or remove them. A
// refresh therefore reads the stored credential from the keyring itself
// first, and again when the provider refuses the refresh token, and takes a
// newer one it finds there. Its result is stored only while the stored
// credential is still the one it refreshed.
//
// Locks, and the order they may be taken in:
// - The profile lock (lock_profile): every read and change of one
//   profile's stored credential in this process holds it (loads, sign-in
//   saves, sign-outs, a refresh's looks at the keyring and its
//   check-and-store, the backup's saves and deletes), so a read never meets
//   a save half done and a refresh that ends after a sign-out or a new
//   sign-in stores nothing. It guards the profile's ProfileCredential (the
//   generation of the user's changes, a credential kept for a locked
//   keyring). It is never held across a provider request or a wait for the
//   browser. Other programs on the same keyring are not under it; the
//   refresh's checks cover them.
// - The refresh de-duplication (refreshes_): one running refresh per
//   profile; callers needing the same refresh wait for its outcome. The
//   leader takes the profile lock (inside the refresh), so whoever holds a
//   profile lock must never start or wait for a refresh: take a profile lock
//   only with no other lock of this service held, and let it go before
//   calling refresh_auth. refreshes_mutex_, profiles_mutex_ and a
//   RunningRefresh's mutex guard their maps and outcome only and are taken
//   last (nothing is taken while holding them, but for a profile's own lock
//   tried without waiting).
// - pending_mutex_ guards the started sign-ins alone and is never held
//   while the profile lock is taken.
//
// A refresh that started before a sign-in, a sign-out, a restore or the
// profile's removal keeps and stores nothing: the profile's generation,
// noted at the refresh's start, has moved on by its end.
//
// A keyring that locks between a refresh's look at it and its save: the
// provider has taken the old refresh token by then, so the refreshed
// credential is kept in memory and serves the profile; the first read
// after the keyring opens stores it, unless another program stored a
// different credential meanwhile (a new sign-in or refresh, which wins).
// A sign-out, a sign-in or a restore of the profile drops it.
//
// Keyring prompts: reads and writes never bring up the keyring's unlock
// prompt but for the first read of a process started while it was locked
// (see haspel::secret_service_backend). The user's own actions ask it to
// unlock once, at their start (a sign-in's save, a sign-out, a backup's
// export or restore: unlock_for_change), and so does unlock_keyring; an
// action the user refuses there changes nothing and fails with
// kKeyringLocked, and so does one whose change meets the keyring locked
// after that (it locked again meanwhile).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "auth/keyring_fault.h"
#include "auth/profile_credential.h"
#include "auth/provider_profile_id.h"
#include "haspel/chunked_credential_store.h"
#include "meterlo/result.h"
#include "tessun/auth_credential.h"
#include "tessun/provider_auth.h"
#include "tessun/provider_kind.h"

namespace meterlo::auth {

// Service-name suffix, chunk size and clean-up count of the provider
// credential store.
inline constexpr std::string_view kKeyringServiceSuffix = ".auth";
inline constexpr std::uint64_t kKeyringChunkSize = 900;
inline constexpr std::uint64_t kKeyringStaleChunkCleanupCount = 64;

// A refresh is due when the credential expires within this many seconds.
inline constexpr std::uint64_t kRefreshMarginSeconds = 60;
// While the keyring keeps a refresh from happening, an access token is used
// as long as it stays valid for this many more seconds (time for the
// request it goes out with).
inline constexpr std::uint64_t kStillValidSeconds = 5;

// The OAuth error code of a refresh token the provider no longer takes.
inline constexpr std::string_view kRefusedRefreshToken = "invalid_grant";

// Why a profile's usable credential could not be had: the text for the log
// (a provider's failure names its cause), and whether the cause will likely
// pass by itself: the token endpoint could not be reached, timed out, or
// answered 408, 429 or 5xx (tessun::ProviderAuthError::passing). A usage
// poll then keeps what it showed, as after such a failure of its own
// request. The keyring's faults are told apart by keyring_fault().
struct CredentialError {
  std::string text;
  bool passing = false;
  // The token endpoint's HTTP status when its answer failed the refresh; 0 otherwise.
  std::uint16_t status = 0;
};

class ProviderAuthService {
 public:
  // Makes the sign-in object of a kind; tests swap in fakes.
  using ProviderAuthFactory = std::function<std::unique_ptr<tessun::ProviderAuth>(tessun::ProviderKind)>;

  // Credentials in the Secret Service under product_name + ".auth", each
  // read from it once and then kept in memory (written through on every
  // save, dropped on every delete; see haspel/cached_credential_backend.h).
  // Touches nothing until the first operation; cannot fail.
  explicit ProviderAuthService(std::string_view product_name);
  // Same on another credential back end, and optionally other sign-in
  // objects (default: tessun::provider_auth_for_kind).
  ProviderAuthService(std::string_view product_name, std::shared_ptr<haspel::CredentialBackend> backend,
                      ProviderAuthFactory factory = {});

  ProviderAuthService(const ProviderAuthService&) = delete;
  ProviderAuthService& operator=(const ProviderAuthService&) = delete;

  // Starts a browser sign-in of the profile and keeps it pending until
  // complete_auth for the same profile and kind. Returns the authorization
  // URL. Fails when a sign-in of the pair is already pending, when the
  // provider's start fails, and for kinds that sign in without a browser
  // (Z.ai). Concurrent starts wait for each other.
  meterlo::Result<std::string, std::string> start_auth(const ProviderProfileId& profile_id, tessun::ProviderKind kind);

  // Finishes a sign-in and stores the new credential, which it returns. An
  // ApiKey input needs no start; the others take the pending sign-in out
  // (gone whatever the outcome) and, for a loopback redirect, wait for the
  // browser without a time limit and without holding any lock. A locked
  // keyring is asked to unlock before the save (may prompt); refused, or
  // locked again before the save, the sign-in fails with kKeyringLocked and
  // stores nothing.
  meterlo::Result<tessun::AuthCredential, std::string> complete_auth(const ProviderProfileId& profile_id,
                                                                     tessun::ProviderKind kind,
                                                                     tessun::AuthorizationInput input);

  // The profile's stored credential, refreshed and stored first when it
  // expires within 60 seconds (through refresh_auth, so concurrent callers
  // share one refresh); nullopt when none is stored. While the keyring is
  // locked nothing can be refreshed: a credential that has not expired yet
  // is used as it is until it does.
  meterlo::Result<std::optional<tessun::AuthCredential>, CredentialError> get_valid_auth(
      const ProviderProfileId& profile_id, tessun::ProviderKind kind);

  // Refreshes `credential` through a fresh sign-in object of its provider
  // and stores the result, which it returns. A failed refresh stores nothing.
  // While a refresh of the same credential for this profile runs, waits for
  // it and returns its outcome. When the keyring no longer holds
  // `credential` (a refresh or sign-in finished since the caller loaded it,
  // here or in another process), returns the stored one instead of
  // presenting a spent refresh token, before the refresh or after the
  // provider refused it (`invalid_grant`); nullopt when the profile has been
  // signed out. A keyring that cannot be read (locked) fails the refresh
  // before the provider is asked, as its result could not be kept; so does
  // one that cannot take the credential kept from an earlier refresh
  // (kKeyringLocked, kKeyringUnreachable), which is stored first once it
  // can and is what the refresh then starts from. A
  // refresh overtaken by a sign-in, sign-out, restore or removal of the
  // profile keeps and stores nothing and answers what the profile now has.
  meterlo::Result<std::optional<tessun::AuthCredential>, CredentialError> refresh_auth(
      const ProviderProfileId& profile_id, const tessun::AuthCredential& credential);

  // Signs the profile out: deletes its stored credential (one without a
  // credential succeeds). A refresh of the profile still on its way stores
  // nothing afterwards. Pending browser sign-ins are left alone. Asks a
  // locked keyring to unlock first (may prompt); refused, fails with
  // kKeyringLocked and deletes nothing. Done once the credential is gone
  // from the keyring (its meta entry deleted); one that locks before that
  // fails with kKeyringLocked, and the credential stays the profile's,
  // whole. Chunk entries that a lock keeps after that are named by nothing
  // and go with the profile's next save or sign-out.
  meterlo::Result<void, std::string> remove_auth(const ProviderProfileId& profile_id);

  // The profile's stored credential as it is (no refresh), nullopt when none
  // is stored. For the backup, which copies credentials as they are.
  meterlo::Result<std::optional<tessun::AuthCredential>, std::string> load_auth(const ProviderProfileId& profile_id,
                                                                                tessun::ProviderKind kind);

  // Replace and delete the profile's stored credential, as a backup's
  // restore does. They never ask the keyring to unlock: the restore asks
  // once for all its changes (unlock_for_change), and they fail with
  // kKeyringLocked on a keyring that is locked.
  meterlo::Result<void, std::string> save_auth(const ProviderProfileId& profile_id,
                                               const tessun::AuthCredential& credential);
  meterlo::Result<void, std::string> delete_auth(const ProviderProfileId& profile_id);

  // What is wrong with the keyring now (locked, or not reachable), asked
  // without unlocking it; nullopt when it is open. For telling a failure
  // that the keyring caused from the others.
  std::optional<KeyringFault> keyring_fault() const;

  // Asks the keyring to unlock, which may show its unlock prompt and wait
  // for the user: true when it is open afterwards, false when it stays
  // locked. Only on the user's request.
  meterlo::Result<bool, std::string> unlock_keyring();

  // At the start of an action the user asked for (a backup's export or
  // restore; sign-ins and sign-outs do it themselves): a locked keyring is
  // asked to unlock (may prompt). Fails with kKeyringLocked when it stays
  // locked and kKeyringUnreachable when it cannot be asked; the action then
  // ends before it reads or changes anything.
  meterlo::Result<void, std::string> unlock_for_change();

  // The profile's account id, empty when there is none or the credential
  // cannot be had (that failure is logged at Warn). May refresh and store
  // the credential. Never fails.
  std::string get_account_id(const ProviderProfileId& profile_id, tessun::ProviderKind kind);

  // Whether a sign-in of the pair is pending (tests and diagnostics).
  bool has_pending_sign_in(const ProviderProfileId& profile_id, tessun::ProviderKind kind) const;

 private:
  struct PendingKey {
    ProviderProfileId profile_id;
    tessun::ProviderKind kind;
    bool operator==(const PendingKey&) const = default;
  };
  struct PendingKeyHash {
    std::size_t operator()(const PendingKey& key) const;
  };
  using PendingSignIns = std::unordered_map<PendingKey, std::unique_ptr<tessun::ProviderAuth>, PendingKeyHash>;

  // A refresh in progress for one profile, shared by the callers that wait
  // for it.
  struct RunningRefresh {
    explicit RunningRefresh(tessun::AuthCredential credential) : presented(std::move(credential)) {}
    const tessun::AuthCredential presented;  // what the refresh started from
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<meterlo::Result<std::optional<tessun::AuthCredential>, CredentialError>> outcome;  // under `mutex`
  };

  std::unique_ptr<tessun::ProviderAuth> make_provider_auth(tessun::ProviderKind kind) const;
  // The refresh itself, run by the one caller that leads it.
  meterlo::Result<std::optional<tessun::AuthCredential>, CredentialError> refresh_stored(
      const ProviderProfileId& profile_id, const tessun::AuthCredential& credential);

  // A profile in use: its lock and its credential state. Shared, not owned
  // by the map, so it lives as long as someone holds or waits for it, or a
  // refresh of the profile runs (whose generation it keeps); the map lets
  // it go once nobody does and nothing is kept in it.
  struct Profile {
    Profile(haspel::ChunkedCredentialStore keyring, ProviderProfileId profile_id)
        : credential(std::move(keyring), std::move(profile_id)) {}
    std::mutex mutex;
    ProfileCredential credential;  // under `mutex`
  };
  // The profile's lock, held while the ProfileLock lives.
  class ProfileLock {
   public:
    explicit ProfileLock(std::shared_ptr<Profile> profile) : profile_(std::move(profile)), held_(profile_->mutex) {}
    ProfileCredential* operator->() { return &profile_->credential; }

   private:
    std::shared_ptr<Profile> profile_;
    std::unique_lock<std::mutex> held_;  // released before `profile_` goes
  };
  std::shared_ptr<Profile> profile_of(const ProviderProfileId& profile_id);
  [[nodiscard]] ProfileLock lock_profile(const ProviderProfileId& profile_id) {
    return ProfileLock(profile_of(profile_id));
  }

  haspel::ChunkedCredentialStore keyring_;
  ProviderAuthFactory factory_;
  // Held across a provider's start (which may bind a loopback listener),
  // never across a completion's wait.
  mutable std::mutex pending_mutex_;
  PendingSignIns pending_sign_ins_;
  // Guards the map only; never held across a refresh or a wait.
  std::mutex refreshes_mutex_;
  std::unordered_map<ProviderProfileId, std::shared_ptr<RunningRefresh>> refreshes_;
  // Guards the map only (see profile_of).
  std::mutex profiles_mutex_;
  std::unordered_map<ProviderProfileId, std::shared_ptr<Profile>> profiles_;
};

}  // namespace meterlo::auth
