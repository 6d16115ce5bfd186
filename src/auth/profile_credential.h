// ProfileCredential: one profile's credential as this process holds it
// beside the keyring, and every read and change of the profile's stored
// credential. ProviderAuthService owns one per profile in use and calls it
// only under that profile's lock; the type itself takes no lock.
//
// What it holds:
// - the generation: how many changes the user made to the profile's stored
//   credential in this process (sign-ins, sign-outs, a restore's saves and
//   deletes, the removal of the profile). A refresh notes it at its start
//   and keeps or stores nothing once it has moved on: its result belongs
//   to the account it started from.
// - a refreshed credential kept unsaved: the keyring refused its save
//   (locked after the provider took the old refresh token), so it serves
//   the profile from memory until the keyring takes it.
// - what the keyring held when last read, as a fingerprint (SHA-256 of its
//   stored form): with a credential kept, the one it replaces, so that a
//   different credential stored meanwhile (by another program) is told
//   from the keyring's old one or a part-save of the kept one.
// The kept credential is wiped (explicit_bzero) when it goes; nothing else
// of the old credential is kept. The keyring's own texts stay in the
// store's back end (haspel::cached_backend), which reads each once.
//
// How the states move is in docs/design-notes.md ("A profile's credential
// state").
//
// Threads: calls block on the keyring (never on the GTK thread); the owner
// serialises them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "auth/keyring_fault.h"
#include "auth/provider_profile_id.h"
#include "haspel/chunked_credential_store.h"
#include "meterlo/result.h"
#include "tessun/auth_credential.h"
#include "tessun/provider_kind.h"

namespace meterlo::auth {

// Recognises a credential again without keeping its tokens.
using CredentialFingerprint = std::array<unsigned char, 32>;
CredentialFingerprint fingerprint_of(const tessun::AuthCredential& credential);

// Overwrites the credential's tokens before their memory goes.
void wipe(tessun::AuthCredential& credential);

class ProfileCredential {
 public:
  using Stored = meterlo::Result<std::optional<tessun::AuthCredential>, std::string>;

  ProfileCredential(haspel::ChunkedCredentialStore keyring, ProviderProfileId profile_id);
  ~ProfileCredential();
  ProfileCredential(const ProfileCredential&) = delete;
  ProfileCredential& operator=(const ProfileCredential&) = delete;

  std::uint64_t generation() const { return generation_; }
  bool keeps_unsaved() const { return kept_.has_value(); }

  // The profile's credential for a caller that uses it: the kept one while
  // the keyring is locked or gone (asked first, so a locked keyring costs
  // one look and no other call), stored once the keyring takes it unless
  // another program stored a different one meanwhile (which is answered
  // instead); without one, the keyring's as the store's back end has it.
  // nullopt when none is stored.
  Stored load(tessun::ProviderKind kind);

  // The keyring's credential itself, past what the store's back end keeps
  // in memory.
  Stored load_stored(tessun::ProviderKind kind);

  // A refresh's first look: the credential it must start from. Nothing
  // kept, the keyring's credential itself (load_stored). With a credential
  // kept, that one holds the refresh token the provider takes now: the
  // keyring's sentence (kKeyringLocked, kKeyringUnreachable) while the
  // keyring cannot take it, since a refresh's result could not be stored
  // either; once it opens, the kept credential is stored first and
  // answered, unless another program stored a different one meanwhile
  // (answered instead), as load() does.
  Stored load_for_refresh(tessun::ProviderKind kind);

  // The user's changes: replace (a sign-in, a restore's save) and erase (a
  // sign-out, a restore's delete, the profile's removal). Done, the
  // generation moves on and a kept credential goes. A failure the keyring
  // caused (it locked since the action asked it to unlock, or went) answers
  // the keyring's sentence (kKeyringLocked, kKeyringUnreachable), any other
  // the store's error; nothing else changes then.
  meterlo::Result<void, std::string> replace(const tessun::AuthCredential& credential);
  meterlo::Result<void, std::string> erase();

  // The end of a refresh that started at `generation` from `from`, which
  // the keyring held then: `refreshed` is stored while the keyring still
  // holds `from`, and kept unsaved when the keyring refuses it (locked, or
  // gone). Answers the profile's credential: `refreshed`, or what the
  // keyring holds when the refresh has been overtaken (by the user's change
  // since `generation`, which keeps and stores nothing, or by another
  // credential stored meanwhile).
  Stored store_refreshed(std::uint64_t generation, const tessun::AuthCredential& from,
                         const tessun::AuthCredential& refreshed);

 private:
  // Whatever the keyring's fault (locked, unreachable) made of a failed
  // change of the user's: its sentence, or `error` as it is.
  std::string user_change_error(std::string error) const;
  bool keyring_at_fault() const;
  // With a credential kept and the keyring looked at: stores the kept one
  // (and answers it) unless the keyring holds another credential than the
  // one it replaces (answered instead, and the kept one goes). A failure
  // the keyring's fault caused sets `fault` and leaves the credential kept.
  Stored settle_kept(tessun::ProviderKind kind, std::optional<KeyringFault>& fault);
  void keep(const tessun::AuthCredential& from, const tessun::AuthCredential& refreshed);
  void drop_kept();
  void changed_by_user();

  haspel::ChunkedCredentialStore keyring_;
  ProviderProfileId profile_id_;
  std::uint64_t generation_ = 0;
  std::optional<tessun::AuthCredential> kept_;
  // What the keyring held when last read here (nullopt: nothing stored);
  // with a credential kept, the one it replaces.
  std::optional<CredentialFingerprint> keyring_had_;
};

}  // namespace meterlo::auth
