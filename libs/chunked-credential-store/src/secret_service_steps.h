// Test builds only: the moments of a Secret Service write or delete where a
// test may step in, after the back end has looked at the keyring and before
// it changes anything (to lock the keyring at that very moment, say).
#pragma once

#include <functional>

namespace haspel::testing {

enum class SecretServiceStep {
  before_store,   // the default collection found, the item not created yet
  before_delete,  // the target's items found, none deleted yet
};

// Installs `hook` (empty: none), called on the thread of the write or delete
// at each step. Not for concurrent back-end calls of other tests.
void set_secret_service_step_hook(std::function<void(SecretServiceStep)> hook);

}  // namespace haspel::testing
