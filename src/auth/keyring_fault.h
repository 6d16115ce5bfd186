// When the keyring itself stands between the program and a credential:
// locked (the user, a screen locker or the desktop locked it) or not
// reachable at all. Either way the credential may well be stored, so the
// page must not take the failure for "signed out"; commands answer these
// fixed sentences, which the page recognises.
//
// Threads: the functions block on the Secret Service (unlock_for_change may
// wait for the user at the keyring's prompt); never call them on the GTK
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "haspel/chunked_credential_store.h"
#include "meterlo/result.h"

namespace meterlo::auth {

enum class KeyringFault { locked, unreachable };

inline constexpr std::string_view kKeyringLocked = "The keyring is locked.";
inline constexpr std::string_view kKeyringUnreachable = "The keyring cannot be reached.";

std::string_view keyring_fault_text(KeyringFault fault);

// The answer of a command whose action failed with `error`: the keyring's
// sentence when the keyring kept the action from happening (`error` is one
// of the two sentences), else the command's own `sentence`.
std::string keyring_fault_or(std::string_view error, std::string_view sentence);

// What is wrong with the store's keyring now, asked without unlocking it:
// nullopt when it is open.
std::optional<KeyringFault> keyring_fault(const haspel::ChunkedCredentialStore& store);

// Before the changes (and reads) of one action the user asked for: a
// locked keyring is asked to unlock, which may show its prompt and wait
// for the user; an open one is not asked. Fails with the fault's sentence
// when the keyring stays locked (the user refused) or cannot be asked, so
// the action can end before it changes anything, with no second prompt.
meterlo::Result<void, std::string> unlock_for_change(const haspel::ChunkedCredentialStore& store);

}  // namespace meterlo::auth
