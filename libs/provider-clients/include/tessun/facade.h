// Provider-independent entry points: one call per operation, dispatched on
// the profile's kind.
#pragma once

#include <vector>

#include "meterlo/result.h"
#include "tessun/auth_credential.h"
#include "tessun/errors.h"
#include "tessun/provider_kind.h"
#include "tessun/usage.h"

namespace tessun {

// The usage of a profile of `kind` (the kind from the settings, not the
// credential's own field). Blocks the calling thread.
meterlo::Result<UsageData, ProviderApiError> fetch_usage(ProviderKind kind, const AuthCredential& credential);

// The organizations of an Anthropic account.
meterlo::Result<std::vector<Organization>, ProviderApiError> fetch_organizations(const AuthCredential& credential);

}  // namespace tessun
