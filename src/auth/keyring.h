// Each provider profile's credential in the credential store: one compact
// JSON credential under the key "auth-" + profile id.
//
// The functions block on the store (a Secret Service round trip): never call
// them on the GTK thread. No lock; two calls for one profile may interleave,
// and a load that runs during a save of the same profile may find nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "auth/provider_profile_id.h"
#include "haspel/chunked_credential_store.h"
#include "meterlo/result.h"
#include "tessun/auth_credential.h"
#include "tessun/provider_kind.h"

namespace meterlo::auth::keyring {

// "auth-" + the id exactly as given (no trimming, no case change).
std::string credential_key(std::string_view profile_id);

// The profile's credential, nullopt when none is stored, or an error text.
// `kind` is the profile's kind from the settings: it stands in for a missing
// "provider" and must match a stored one. `from` storage reads past what the
// store's back end keeps in memory. Never changes the store; logs a Debug
// line per call and a Warn line when nothing is stored.
meterlo::Result<std::optional<tessun::AuthCredential>, std::string> load(
    const haspel::ChunkedCredentialStore& store, tessun::ProviderKind kind, const ProviderProfileId& profile_id,
    haspel::ReadFrom from = haspel::ReadFrom::back_end);

// Replaces the profile's credential with `credential` (compact JSON, fixed
// key order). The error is the store's error text. Logs nothing.
meterlo::Result<void, std::string> save(const haspel::ChunkedCredentialStore& store,
                                        const ProviderProfileId& profile_id, const tessun::AuthCredential& credential);

// Deletes the profile's credential; a profile without one succeeds. The
// error is the store's error text. Logs nothing.
meterlo::Result<void, std::string> remove(const haspel::ChunkedCredentialStore& store,
                                          const ProviderProfileId& profile_id);

// Reads stored credential text by the loading rules (object only, a missing
// "provider" taken from `kind`, provider compared with `kind`). Error texts
// name the JSON error's kind and position, never stored content. Exposed for
// the tests and for readers of credential text from other sources.
meterlo::Result<tessun::AuthCredential, std::string> read_stored_credential(const nlohmann::json& value,
                                                                            tessun::ProviderKind kind);

}  // namespace meterlo::auth::keyring
