// validate_backup: every rule in its order, as one table.
#include "backup/backup_validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "backup_test_support.h"

namespace meterlo::backup {
namespace {

using tessun::ProviderKind;
using testing::credential;

// Three profiles, with credentials for the first two; google-3 has none, which is allowed. Each
// case edits the third profile or the first credential of a fresh copy.
SettingsBackup valid_backup() {
  settings::Settings record;
  record.language = "en";
  record.provider_profiles = {{"openai-1", ProviderKind::openai, {}},
                              {"anthropic-2", ProviderKind::anthropic, {}},
                              {"google-3", ProviderKind::google, {}}};
  return SettingsBackup::create(record, {{"openai-1", credential(ProviderKind::openai, "a")},
                                         {"anthropic-2", credential(ProviderKind::anthropic, "b")}});
}

// The table fixes the order of the checks: format version, then the settings' own rules, then
// profile ids (empty before duplicate), then the credentials, where a duplicate id is found before
// the provider is compared. In each case the first failing rule is the one reported.
TEST(ValidateBackup, RulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(SettingsBackup&)> change;
    std::string error;  // empty: valid
  };
  const Case cases[] = {
      {"valid, one profile without credential", [](SettingsBackup&) {}, ""},
      {"no profiles and no credentials",
       [](SettingsBackup& b) {
         // An empty backup, with no profiles and no credentials, is still valid.
         b.settings.provider_profiles.clear();
         b.credentials.clear();
       },
       ""},
      {"format version 2", [](SettingsBackup& b) { b.format_version = 2; }, "Unsupported backup format version: 2"},
      {"format version before settings rules",
       [](SettingsBackup& b) {
         // Both the version and the opacity are wrong here; only the version is reported.
         b.format_version = 0;
         b.settings.widget_opacity = 2;
       },
       "Unsupported backup format version: 0"},
      {"settings rule", [](SettingsBackup& b) { b.settings.widget_opacity = 1.5; },
       "widget_opacity must be between 0 and 1"},
      {"empty profile id", [](SettingsBackup& b) { b.settings.provider_profiles[2].id = ""; },
       "Provider profile ID cannot be empty."},
      {"blank profile id", [](SettingsBackup& b) { b.settings.provider_profiles[2].id = "   "; },
       "Provider profile ID cannot be empty."},
      {"unicode blank profile id", [](SettingsBackup& b) { b.settings.provider_profiles[2].id = "\u3000\u00a0"; },
       "Provider profile ID cannot be empty."},
      {"duplicate profile id", [](SettingsBackup& b) { b.settings.provider_profiles[2].id = "openai-1"; },
       "Duplicate provider profile ID: openai-1"},
      {"ids compared untrimmed", [](SettingsBackup& b) { b.settings.provider_profiles[2].id = "openai-1 "; }, ""},
      {"duplicate credential before its provider check",
       [](SettingsBackup& b) {
         // The new entry is both a duplicate and of the wrong provider, and the duplicate is what
         // is reported.
         b.credentials.push_back({"openai-1", credential(ProviderKind::google, "c")});
       },
       "Duplicate credential profile ID: openai-1"},
      {"duplicate credential",
       [](SettingsBackup& b) {
         b.credentials.push_back({"openai-1", credential(ProviderKind::openai, "c")});
       },
       "Duplicate credential profile ID: openai-1"},
      {"credential without profile",
       [](SettingsBackup& b) {
         b.credentials.push_back({"gone-9", credential(ProviderKind::openai, "c")});
       },
       "Credential profile not found: gone-9"},
      {"provider mismatch", [](SettingsBackup& b) { b.credentials[0].credential.provider = ProviderKind::anthropic; },
       "Credential provider mismatch: openai-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh valid backup, so one case's edit never carries into the next.
    SettingsBackup backup = valid_backup();
    c.change(backup);
    auto result = validate_backup(backup);
    if (c.error.empty()) {
      EXPECT_TRUE(result) << result.error();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace meterlo::backup
