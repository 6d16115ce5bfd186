// The checks an imported backup document passes before anything is
// restored from it.
#pragma once

#include <string>

#include "backup/settings_backup.h"
#include "meterlo/result.h"

namespace meterlo::backup {

// In order, stopping at the first failure: the format version, the settings
// rules of the settings store, non-blank and unique profile ids, then for
// each credential a unique id that names a profile of the same provider.
// A profile without a credential is fine. Pure; any thread.
meterlo::Result<void, std::string> validate_backup(const SettingsBackup& backup);

}  // namespace meterlo::backup
