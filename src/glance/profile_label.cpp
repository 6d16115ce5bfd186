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
  // The provider catalog the pages take their provider names from.
  std::string name(tessun::display_name(profile.kind));
  for (const auto& provider : tessun::provider_catalog()) {
    if (provider.kind == profile.kind) name = provider.display_name;
  }
  const auto& profiles = settings.provider_profiles;
  const auto same_kind = [&](const settings::ProviderProfile& p) { return p.kind == profile.kind; };
  if (std::count_if(profiles.begin(), profiles.end(), same_kind) < 2) return name;
  int number = 0;
  for (const auto& p : profiles) {
    if (!same_kind(p)) continue;
    ++number;
    if (p.id == profile.id) break;
  }
  return name + " " + std::to_string(number);
}

}  // namespace meterlo::glance
