/*
 * Names a profile as the tooltip and notifications show it. The nickname wins, then the account's
 * e-mail, then the provider's catalog name, numbered by the profile's place among same-kind
 * profiles in settings order.
 */
#include "glance/profile_label.h"

#include <algorithm>

#include "tessun/usage.h"

namespace meterlo::glance {

std::string profile_label(const settings::Settings& settings, const settings::ProviderProfile& profile,
                          const AccountEmails& emails) {
  if (profile.nickname && !profile.nickname->empty()) return *profile.nickname;
  if (const auto email = emails.find(profile.id); email != emails.end() && !email->second.empty()) {
    return email->second;
  }
  const auto& profiles = settings.provider_profiles;
  const auto same_kind = [&](const settings::ProviderProfile& p) { return p.kind == profile.kind; };
  const int count = static_cast<int>(std::count_if(profiles.begin(), profiles.end(), same_kind));
  // With kinds A, B, A and this profile the second A, the loop stops at number 2. An id missing
  // from the settings leaves number equal to count.
  int number = 0;
  for (const auto& p : profiles) {
    if (!same_kind(p)) continue;
    ++number;
    if (p.id == profile.id) break;
  }
  return numbered_provider_name(profile.kind, number, count);
}

std::string numbered_provider_name(tessun::ProviderKind kind, int number, int count) {
  // The provider catalog the pages take their provider names from.
  std::string name(tessun::display_name(kind));
  // The last matching catalog entry replaces the display_name fallback.
  for (const auto& provider : tessun::provider_catalog()) {
    if (provider.kind == kind) name = provider.display_name;
  }
  return count < 2 ? name : name + " " + std::to_string(number);
}

}  // namespace meterlo::glance
