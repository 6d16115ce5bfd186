#include "auth/profile_credential.h"

#include <openssl/sha.h>
#include <string.h>

#include <utility>

#include "auth/keyring.h"
#include "auth/keyring_fault.h"
#include "logger_setup/log.h"

namespace meterlo::auth {
namespace {

void wipe_text(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
}

}  // namespace

CredentialFingerprint fingerprint_of(const tessun::AuthCredential& credential) {
  std::string text = tessun::serialize_auth_credential(credential);
  CredentialFingerprint digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  wipe_text(text);
  return digest;
}

void wipe(tessun::AuthCredential& credential) {
  wipe_text(credential.access);
  wipe_text(credential.refresh);
  if (credential.account_id) wipe_text(*credential.account_id);
}

ProfileCredential::ProfileCredential(haspel::ChunkedCredentialStore keyring, ProviderProfileId profile_id)
    : keyring_(std::move(keyring)), profile_id_(std::move(profile_id)) {}

ProfileCredential::~ProfileCredential() {
  drop_kept();
}

bool ProfileCredential::keyring_at_fault() const {
  return auth::keyring_fault(keyring_).has_value();
}

ProfileCredential::Stored ProfileCredential::load_stored(tessun::ProviderKind kind) {
  Stored stored = keyring::load(keyring_, kind, profile_id_, haspel::ReadFrom::storage);
  if (stored && !kept_) {
    keyring_had_ = stored->has_value() ? std::optional<CredentialFingerprint>(fingerprint_of(**stored)) : std::nullopt;
  }
  return stored;
}

ProfileCredential::Stored ProfileCredential::load(tessun::ProviderKind kind) {
  if (!kept_) return keyring::load(keyring_, kind, profile_id_);

  // A locked keyring could take nothing: one look at it, no read and no
  // save (each of which would fail) until it opens.
  const Stored ours = std::optional<tessun::AuthCredential>(*kept_);
  if (keyring_at_fault()) return ours;
  std::optional<KeyringFault> fault;
  Stored settled = settle_kept(kind, fault);
  if (fault) return ours;
  return settled;
}

ProfileCredential::Stored ProfileCredential::load_for_refresh(tessun::ProviderKind kind) {
  if (!kept_) return load_stored(kind);
  // The kept credential holds the refresh token the provider takes now; the
  // keyring's older one is spent. Until it is stored, whatever a refresh
  // gives could not be kept either.
  std::optional<KeyringFault> fault = auth::keyring_fault(keyring_);
  if (fault) return meterlo::fail(std::string(keyring_fault_text(*fault)));
  Stored settled = settle_kept(kind, fault);
  if (fault) return meterlo::fail(std::string(keyring_fault_text(*fault)));
  return settled;
}

ProfileCredential::Stored ProfileCredential::settle_kept(tessun::ProviderKind kind,
                                                         std::optional<KeyringFault>& fault) {
  const Stored ours = std::optional<tessun::AuthCredential>(*kept_);
  Stored stored = load_stored(kind);
  if (!stored) {
    fault = auth::keyring_fault(keyring_);  // locked again since the look
    if (fault) return stored;
  }
  if (stored && stored->has_value() && **stored != *kept_ &&
      (!keyring_had_ || fingerprint_of(**stored) != *keyring_had_)) {
    // Another program signed in or refreshed meanwhile: the keyring is the truth.
    METERLO_LOG_INFO("ProviderAuthService::refresh_auth",
                     "Stored auth is newer than the one kept while the keyring was locked; using it"
                     "(providerProfileId: {})",
                     profile_id_);
    drop_kept();
    keyring_had_ = fingerprint_of(**stored);
    return stored;
  }
  // The keyring holds the credential the kept one replaces (a save the lock
  // refused left it as it was), nothing, or nothing readable: the kept
  // credential goes in.
  auto saved = keyring::save(keyring_, profile_id_, *kept_);
  if (!saved) {
    fault = auth::keyring_fault(keyring_);
    return meterlo::fail(std::move(saved).error());
  }
  METERLO_LOG_INFO("ProviderAuthService::refresh_auth",
                   "Stored the refreshed auth kept while the keyring was locked(providerProfileId: {})", profile_id_);
  keyring_had_ = fingerprint_of(*kept_);
  drop_kept();
  return ours;
}

meterlo::Result<void, std::string> ProfileCredential::replace(const tessun::AuthCredential& credential) {
  auto saved = keyring::save(keyring_, profile_id_, credential);
  if (!saved) return meterlo::fail(user_change_error(std::move(saved).error()));
  changed_by_user();
  keyring_had_ = fingerprint_of(credential);
  return {};
}

meterlo::Result<void, std::string> ProfileCredential::erase() {
  auto removed = keyring::remove(keyring_, profile_id_);
  if (!removed) return meterlo::fail(user_change_error(std::move(removed).error()));
  changed_by_user();
  keyring_had_.reset();
  return {};
}

ProfileCredential::Stored ProfileCredential::store_refreshed(std::uint64_t generation,
                                                             const tessun::AuthCredential& from,
                                                             const tessun::AuthCredential& refreshed) {
  if (generation != generation_) {
    // Signed in, out or restored since the refresh started: its credential
    // is the previous account's, and goes.
    METERLO_LOG_INFO("ProviderAuthService::refresh_auth",
                     "Auth was changed during refresh; dropping the refreshed auth(providerProfileId: {})",
                     profile_id_);
    return load(from.provider);
  }
  // The provider has taken the old refresh token by now, so a keyring that
  // locked since the refresh looked must not cost the sign-in: the new
  // credential serves from memory and is stored once the keyring opens.
  auto keep_for_locked_keyring = [&](const std::string& error) {
    if (!keyring_at_fault()) return false;
    METERLO_LOG_WARN("ProviderAuthService::refresh_auth",
                     "Keyring locked while storing the refreshed auth; keeping it until the keyring opens"
                     "(providerProfileId: {}, error: {})",
                     profile_id_, error);
    keep(from, refreshed);
    return true;
  };
  Stored current = load_stored(from.provider);
  if (!current) {
    if (keep_for_locked_keyring(current.error())) return std::optional<tessun::AuthCredential>(refreshed);
    return current;
  }
  if (!current->has_value() || **current != from) {
    if (current->has_value()) {
      METERLO_LOG_INFO("ProviderAuthService::refresh_auth",
                       "Stored auth is newer than the refreshed one; using it(providerProfileId: {})", profile_id_);
    } else {
      METERLO_LOG_INFO("ProviderAuthService::refresh_auth", "Auth was removed during refresh(providerProfileId: {})",
                       profile_id_);
    }
    return current;
  }
  auto saved = keyring::save(keyring_, profile_id_, refreshed);
  if (!saved) {
    if (!keep_for_locked_keyring(saved.error())) return meterlo::fail(std::move(saved).error());
  } else {
    keyring_had_ = fingerprint_of(refreshed);
  }
  return std::optional<tessun::AuthCredential>(refreshed);
}

std::string ProfileCredential::user_change_error(std::string error) const {
  const auto fault = auth::keyring_fault(keyring_);
  if (!fault) return error;
  METERLO_LOG_WARN("ProviderAuthService", "The keyring kept a change from happening(providerProfileId: {}, error: {})",
                   profile_id_, error);
  return std::string(keyring_fault_text(*fault));
}

void ProfileCredential::keep(const tessun::AuthCredential& from, const tessun::AuthCredential& refreshed) {
  drop_kept();
  kept_ = refreshed;
  keyring_had_ = fingerprint_of(from);
}

void ProfileCredential::drop_kept() {
  if (!kept_) return;
  wipe(*kept_);
  kept_.reset();
}

void ProfileCredential::changed_by_user() {
  ++generation_;
  drop_kept();
}

}  // namespace meterlo::auth
