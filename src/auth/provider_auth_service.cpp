#include "auth/provider_auth_service.h"

#include <cstdlib>
#include <functional>
#include <utility>

#include "auth/keyring.h"
#include "haspel/cached_credential_backend.h"
#include "logger_setup/log.h"
#include "meterlo/utf8.h"
#include "tessun/errors.h"
#include "tessun/time_util.h"

namespace meterlo::auth {
namespace {

haspel::ChunkedCredentialStore make_keyring(std::shared_ptr<haspel::CredentialBackend> backend,
                                            std::string_view product_name) {
  auto store = haspel::ChunkedCredentialStore::create(std::move(backend),
                                                      std::string(product_name) + std::string(kKeyringServiceSuffix),
                                                      kKeyringChunkSize, kKeyringStaleChunkCleanupCount);
  // Only zero sizes are refused, and ours are fixed and not zero.
  if (!store) std::abort();
  return std::move(store).value();
}

// A keyring read's outcome as a refresh's or a load's: its failure never passes by itself.
meterlo::Result<std::optional<tessun::AuthCredential>, CredentialError> from_keyring(ProfileCredential::Stored stored) {
  if (!stored) return meterlo::fail(CredentialError{std::move(stored).error()});
  return std::move(stored).value();
}

}  // namespace

std::size_t ProviderAuthService::PendingKeyHash::operator()(const PendingKey& key) const {
  const std::size_t id = std::hash<std::string>()(key.profile_id);
  return id ^ (static_cast<std::size_t>(key.kind) + 0x9e3779b97f4a7c15ULL + (id << 6) + (id >> 2));
}

// Each credential is read from the Secret Service once and then kept: every
// secret libsecret fetches leaves its D-Bus reply behind, and usage polls
// read the profile's credential each time.
ProviderAuthService::ProviderAuthService(std::string_view product_name)
    : ProviderAuthService(product_name, haspel::cached_backend(haspel::secret_service_backend())) {}

ProviderAuthService::ProviderAuthService(std::string_view product_name,
                                         std::shared_ptr<haspel::CredentialBackend> backend,
                                         ProviderAuthFactory factory)
    : keyring_(make_keyring(std::move(backend), product_name)), factory_(std::move(factory)) {}

std::unique_ptr<tessun::ProviderAuth> ProviderAuthService::make_provider_auth(tessun::ProviderKind kind) const {
  return factory_ ? factory_(kind) : tessun::provider_auth_for_kind(kind);
}

meterlo::Result<std::string, std::string> ProviderAuthService::start_auth(const ProviderProfileId& profile_id,
                                                                          tessun::ProviderKind kind) {
  // Held across the provider's start, so concurrent starts of one pair
  // cannot both bind a listener.
  std::lock_guard<std::mutex> guard(pending_mutex_);
  PendingKey key{profile_id, kind};
  if (pending_sign_ins_.find(key) != pending_sign_ins_.end()) {
    return meterlo::fail(tessun::ProviderAuthError::already_in_progress(kind).to_string());
  }
  std::unique_ptr<tessun::ProviderAuth> auth = make_provider_auth(kind);
  auto started = auth->start();
  if (!started) return meterlo::fail(started.error().to_log_string());
  if (!started->has_value()) {
    return meterlo::fail(
        tessun::ProviderAuthError::invalid_input("provider authentication does not use a browser").to_string());
  }
  std::string url = std::move(**started);
  pending_sign_ins_.emplace(std::move(key), std::move(auth));
  return url;
}

meterlo::Result<tessun::AuthCredential, std::string> ProviderAuthService::complete_auth(
    const ProviderProfileId& profile_id, tessun::ProviderKind kind, tessun::AuthorizationInput input) {
  if (meterlo::trim_unicode_whitespace(profile_id).empty()) {
    return meterlo::fail(std::string("provider_profile_id cannot be empty"));
  }
  std::unique_ptr<tessun::ProviderAuth> auth;
  if (input.kind == tessun::AuthorizationInput::Kind::ApiKey) {
    auth = make_provider_auth(kind);
  } else {
    std::lock_guard<std::mutex> guard(pending_mutex_);
    auto it = pending_sign_ins_.find(PendingKey{profile_id, kind});
    if (it == pending_sign_ins_.end()) {
      return meterlo::fail(tessun::ProviderAuthError::not_started(kind).to_string());
    }
    auth = std::move(it->second);
    pending_sign_ins_.erase(it);
  }
  // No lock from here on: a loopback completion waits for the browser.
  auto credential = auth->complete(std::move(input));
  auth.reset();
  if (!credential) return meterlo::fail(credential.error().to_log_string());
  if (auto opened = unlock_for_change(); !opened) return meterlo::fail(std::move(opened).error());
  {
    ProfileLock profile = lock_profile(profile_id);
    auto saved = profile->replace(*credential);
    if (!saved) return meterlo::fail(std::move(saved).error());
  }
  return std::move(credential).value();
}

meterlo::Result<void, std::string> ProviderAuthService::remove_auth(const ProviderProfileId& profile_id) {
  if (auto opened = unlock_for_change(); !opened) return meterlo::fail(std::move(opened).error());
  return delete_auth(profile_id);
}

meterlo::Result<void, std::string> ProviderAuthService::delete_auth(const ProviderProfileId& profile_id) {
  return lock_profile(profile_id)->erase();
}

meterlo::Result<std::optional<tessun::AuthCredential>, std::string> ProviderAuthService::load_auth(
    const ProviderProfileId& profile_id, tessun::ProviderKind kind) {
  return lock_profile(profile_id)->load(kind);
}

meterlo::Result<void, std::string> ProviderAuthService::save_auth(const ProviderProfileId& profile_id,
                                                                  const tessun::AuthCredential& credential) {
  return lock_profile(profile_id)->replace(credential);
}

std::optional<KeyringFault> ProviderAuthService::keyring_fault() const {
  return auth::keyring_fault(keyring_);
}

meterlo::Result<bool, std::string> ProviderAuthService::unlock_keyring() {
  auto opened = keyring_.unlock();
  if (!opened) return meterlo::fail(opened.error().to_string());
  return *opened;
}

meterlo::Result<void, std::string> ProviderAuthService::unlock_for_change() {
  return auth::unlock_for_change(keyring_);
}

std::shared_ptr<ProviderAuthService::Profile> ProviderAuthService::profile_of(const ProviderProfileId& profile_id) {
  std::lock_guard<std::mutex> guard(profiles_mutex_);
  // Profiles nobody holds and that keep nothing go, so the map stays as
  // small as the profiles in use. Nobody else holding one, its lock is
  // free; taking it makes its state safe to look at.
  std::erase_if(profiles_, [](auto& entry) {
    if (entry.second.use_count() != 1) return false;
    std::unique_lock<std::mutex> held(entry.second->mutex, std::try_to_lock);
    return held.owns_lock() && !entry.second->credential.keeps_unsaved();
  });
  auto [it, inserted] = profiles_.try_emplace(profile_id);
  if (inserted) it->second = std::make_shared<Profile>(keyring_, profile_id);
  return it->second;
}

meterlo::Result<std::optional<tessun::AuthCredential>, CredentialError> ProviderAuthService::get_valid_auth(
    const ProviderProfileId& profile_id, tessun::ProviderKind kind) {
  auto loaded = load_auth(profile_id, kind);
  if (!loaded) return meterlo::fail(CredentialError{std::move(loaded).error()});
  if (!loaded->has_value()) return std::optional<tessun::AuthCredential>();
  const tessun::AuthCredential& credential = **loaded;
  if (!tessun::expires_within(credential, tessun::Duration::from_seconds(kRefreshMarginSeconds))) {
    return std::move(loaded).value();
  }
  auto refreshed = refresh_auth(profile_id, credential);
  // A refresh needs the keyring (it reads the stored credential first and
  // stores the new one), so while the keyring is locked none is made; the
  // access token still works until it expires, and the next call tries the
  // refresh again.
  if (!refreshed && !tessun::expires_within(credential, tessun::Duration::from_seconds(kStillValidSeconds)) &&
      keyring_fault()) {
    METERLO_LOG_INFO("ProviderAuthService::get_valid_auth",
                     "Keyring unavailable for the refresh; using the access token until it expires"
                     "(providerProfileId: {})",
                     profile_id);
    return std::move(loaded).value();
  }
  return refreshed;
}

meterlo::Result<std::optional<tessun::AuthCredential>, CredentialError> ProviderAuthService::refresh_auth(
    const ProviderProfileId& profile_id, const tessun::AuthCredential& credential) {
  for (;;) {
    std::shared_ptr<RunningRefresh> running;
    bool leads = false;
    {
      std::lock_guard<std::mutex> guard(refreshes_mutex_);
      auto [it, inserted] = refreshes_.try_emplace(profile_id);
      if (inserted) it->second = std::make_shared<RunningRefresh>(credential);
      running = it->second;
      leads = inserted;
    }

    if (leads) {
      auto outcome = refresh_stored(profile_id, credential);
      {
        // Out of the map before the waiters wake: a later caller then finds
        // the stored result and does not wait.
        std::lock_guard<std::mutex> guard(refreshes_mutex_);
        refreshes_.erase(profile_id);
      }
      {
        std::lock_guard<std::mutex> guard(running->mutex);
        running->outcome = outcome;
      }
      running->finished.notify_all();
      return outcome;
    }

    std::unique_lock<std::mutex> lock(running->mutex);
    running->finished.wait(lock, [&] { return running->outcome.has_value(); });
    if (running->presented == credential) return *running->outcome;
    // That refresh started from another credential (ours came after it, or
    // before it was stored): look at the store again.
  }
}

meterlo::Result<std::optional<tessun::AuthCredential>, CredentialError> ProviderAuthService::refresh_stored(
    const ProviderProfileId& profile_id, const tessun::AuthCredential& credential) {
  using Stored = ProfileCredential::Stored;
  // Held to the end, so the generation noted here is still the profile's
  // own when the refresh ends.
  const std::shared_ptr<Profile> profile = profile_of(profile_id);
  auto stored_now = [&]() -> Stored { return ProfileLock(profile)->load_stored(credential.provider); };
  // The keyring's credential when it is no longer the one being refreshed:
  // it is newer (refreshed or signed in here or by another process) or gone.
  auto changed = [&](const Stored& stored) { return stored && (!stored->has_value() || **stored != credential); };
  auto take_stored = [&](Stored stored) {
    if (stored->has_value()) {
      METERLO_LOG_INFO("ProviderAuthService::refresh_auth",
                       "Stored auth is newer than the refreshed one; using it(providerProfileId: {})", profile_id);
    } else {
      METERLO_LOG_INFO("ProviderAuthService::refresh_auth", "Auth was removed during refresh(providerProfileId: {})",
                       profile_id);
    }
    return from_keyring(std::move(stored));
  };

  // Whatever this refresh would give could not be stored while the keyring
  // cannot be read, and the provider may already have spent the old refresh
  // token by then: no refresh without the keyring. A credential kept from
  // an earlier refresh is the first look (stored first, once the keyring
  // takes it): the keyring's own is spent.
  std::uint64_t generation = 0;
  Stored before = [&] {
    ProfileLock locked(profile);
    generation = locked->generation();
    return locked->load_for_refresh(credential.provider);
  }();
  if (!before) return from_keyring(std::move(before));
  if (changed(before)) return take_stored(std::move(before));

  std::unique_ptr<tessun::ProviderAuth> auth = make_provider_auth(credential.provider);
  auto refreshed = auth->refresh(credential);
  if (!refreshed) {
    const tessun::ProviderAuthError& error = refreshed.error();
    if (error.kind() == tessun::ProviderAuthError::Kind::OAuth && error.message() == kRefusedRefreshToken) {
      // Spent: another process may have refreshed it since we looked.
      Stored after = stored_now();
      if (changed(after)) return take_stored(std::move(after));
    }
    return meterlo::fail(CredentialError{error.to_log_string(), error.passing(), error.status()});
  }

  // Stored only over the credential it came from, in turn with sign-ins and
  // sign-outs: one of them meanwhile wins.
  Stored stored = ProfileLock(profile)->store_refreshed(generation, credential, *refreshed);
  wipe(*refreshed);
  return from_keyring(std::move(stored));
}

std::string ProviderAuthService::get_account_id(const ProviderProfileId& profile_id, tessun::ProviderKind kind) {
  auto credential = get_valid_auth(profile_id, kind);
  if (!credential) {
    METERLO_LOG_WARN("ProviderAuthService::get_account_id",
                     "Provider account ID lookup failed(providerKind: {}, providerProfileId: {}, error: {})",
                     tessun::json_name(kind), profile_id, credential.error().text);
    return {};
  }
  if (!credential->has_value() || !(*credential)->account_id) return {};
  return *(*credential)->account_id;
}

bool ProviderAuthService::has_pending_sign_in(const ProviderProfileId& profile_id, tessun::ProviderKind kind) const {
  std::lock_guard<std::mutex> guard(pending_mutex_);
  return pending_sign_ins_.find(PendingKey{profile_id, kind}) != pending_sign_ins_.end();
}

}  // namespace meterlo::auth
