/*
 * Maps keyring faults to their fixed sentences and back. It asks the store's lock state either
 * without unlocking (keyring_fault) or with an unlock request (unlock_for_change). A failure to
 * ask counts as unreachable.
 */
#include "auth/keyring_fault.h"

#include "logger_setup/log.h"

namespace meterlo::auth {

std::string_view keyring_fault_text(KeyringFault fault) {
  switch (fault) {
    case KeyringFault::locked:
      return kKeyringLocked;
    case KeyringFault::unreachable:
      return kKeyringUnreachable;
  }
  // Reached only for a value outside the two named faults, which also gets the unreachable
  // sentence.
  return kKeyringUnreachable;
}

std::string keyring_fault_or(std::string_view error, std::string_view sentence) {
  // Only an exact match counts; an error that merely contains a sentence is answered with
  // `sentence`.
  if (error == kKeyringLocked || error == kKeyringUnreachable) return std::string(error);
  return std::string(sentence);
}

std::optional<KeyringFault> keyring_fault(const haspel::ChunkedCredentialStore& store) {
  auto state = store.lock_state();
  // A failed query means unreachable and a locked answer means locked; any other state answers
  // nullopt.
  if (!state) return KeyringFault::unreachable;
  if (*state == haspel::LockState::locked) return KeyringFault::locked;
  return std::nullopt;
}

meterlo::Result<void, std::string> unlock_for_change(const haspel::ChunkedCredentialStore& store) {
  auto state = store.unlock_if_locked();
  // The store's error is only logged; the caller gets the fixed sentence.
  if (!state) {
    METERLO_LOG_WARN("unlock_for_change", "The keyring could not be asked to unlock(error: {})",
                     state.error().to_string());
    return meterlo::fail(std::string(kKeyringUnreachable));
  }
  // Still locked after the request, for example when the user refused the prompt.
  if (*state == haspel::LockState::locked) {
    METERLO_LOG_INFO("unlock_for_change", "The keyring stays locked");
    return meterlo::fail(std::string(kKeyringLocked));
  }
  return {};
}

}  // namespace meterlo::auth
