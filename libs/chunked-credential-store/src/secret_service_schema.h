// The Secret Service schema of our credentials, shared with the tests that
// inspect the keyring directly.
#pragma once

#include <libsecret/secret.h>

namespace haspel {

inline constexpr const char* kCredentialSchemaName = "com.meterlo.so.Credential";
inline constexpr const char* kTargetAttribute = "target";    // the credential's target name
inline constexpr const char* kUserAttribute = "user";        // the entry name
inline constexpr const char* kServiceAttribute = "service";  // the store's service

const SecretSchema* credential_schema();

}  // namespace haspel
