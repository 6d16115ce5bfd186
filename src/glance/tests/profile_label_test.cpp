#include "glance/profile_label.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace meterlo::glance {
namespace {

using settings::ProviderProfile;
using tessun::ProviderKind;

TEST(ProfileLabelTest, AProfileIsNamedAsAPersonWouldNameIt) {
  settings::Settings s;
  s.provider_profiles = {
      ProviderProfile{"z_ai-1797427017475", ProviderKind::z_ai, std::nullopt},
      ProviderProfile{"openai-1", ProviderKind::openai, "Work"},
      ProviderProfile{"openai-2", ProviderKind::openai, std::nullopt},
      ProviderProfile{"google-1", ProviderKind::google, std::nullopt},
      ProviderProfile{"google-2", ProviderKind::google, std::string()},
      ProviderProfile{"anthropic-1", ProviderKind::anthropic, std::nullopt},
  };
  const AccountEmails emails = {{"google-1", "ada@example.com"}, {"openai-1", "work@example.com"}};
  struct Case {
    const char* id;
    const char* label;
  };
  const Case cases[] = {
      {"openai-1", "Work"},                 // the nickname, before the e-mail
      {"google-1", "ada@example.com"},      // the account's e-mail
      {"z_ai-1797427017475", "Z.ai"},       // the provider's only profile
      {"anthropic-1", "Anthropic"},
      {"openai-2", "OpenAI 2"},             // the second of the provider's profiles, the nicknamed one counted
      {"google-2", "Google 2"},             // an empty nickname is none
  };
  for (const auto& c : cases) {
    const auto profile = std::find_if(s.provider_profiles.begin(), s.provider_profiles.end(),
                                      [&](const ProviderProfile& p) { return p.id == c.id; });
    ASSERT_NE(profile, s.provider_profiles.end());
    EXPECT_EQ(profile_label(s, *profile, emails), c.label) << c.id;
  }
  // The first of several has its number too; without its e-mail it is named by the provider.
  EXPECT_EQ(profile_label(s, s.provider_profiles[3], {}), "Google 1");
}

}  // namespace
}  // namespace meterlo::glance
