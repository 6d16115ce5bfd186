// How the tooltip and the notifications name a profile: as a person would,
// never by its raw id ("z_ai-1797427017475").
//
// Pure functions; any thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "settings/settings.h"

namespace meterlo::glance {

// Profile id → the e-mail of the profile's account, for the providers whose
// sign-in gives one; it comes with the profile's usage answers.
using AccountEmails = std::map<std::string, std::string, std::less<>>;

// The profile's nickname; else its account's e-mail; else the provider's
// name ("Z.ai", as the pages write it), with the profile's number among that
// provider's profiles (in the settings' order) when there are several
// ("Z.ai 2").
std::string profile_label(const settings::Settings& settings, const settings::ProviderProfile& profile,
                          const AccountEmails& emails);

// The provider's name as the pages write it ("Z.ai"), followed by `number`
// when `count`, the provider's profiles, is more than one ("Z.ai 2"): the
// name of a profile without a nickname or an e-mail.
std::string numbered_provider_name(tessun::ProviderKind kind, int number, int count);

}  // namespace meterlo::glance
