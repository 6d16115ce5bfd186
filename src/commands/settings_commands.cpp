#include "commands/settings_commands.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "logger_setup/log.h"
#include "settings/paths.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "tessun/usage.h"

namespace meterlo::commands {
namespace {

using settings::Settings;

CommandResult load_settings(CommandContext& context, const Args&) {
  auto read = settings::read_settings(context.shell);
  if (!read) return meterlo::fail(read.error());
  return settings::serialize(*read);
}

// The keys of the members a save changes: a sequence of key texts.
meterlo::Result<settings::SettingsFields, std::string> read_fields(const Json& value) {
  if (!value.is_array()) return meterlo::fail("invalid type: " + describe_value(value) + ", expected a sequence");
  std::vector<std::string> keys;
  for (const Json& key : value) {
    if (!key.is_string()) return meterlo::fail("invalid type: " + describe_value(key) + ", expected a string");
    keys.push_back(key.get<std::string>());
  }
  return settings::SettingsFields::from_keys(keys);
}

// With `fields`, only those members of `settings` are saved over the stored
// record (a window's change must not undo what another window saved after
// this window last heard of the settings); without it the whole record. A
// profile added while no profile is pinned is pinned to the widget.
CommandResult save_settings(CommandContext& context, const Args& args) {
  auto record = args.custom<Settings>("settings", [](const Json& value) { return Settings::from_value(value); });
  if (!record) return meterlo::fail(record.error());
  auto fields = args.optional_custom<settings::SettingsFields>("fields", read_fields);
  if (!fields) return meterlo::fail(fields.error());
  // The profiles before the save: a profile the save removes takes its
  // usage history with it.
  std::optional<Settings> before;
  if (context.state.history) {
    if (auto read = settings::read_settings(context.shell)) before = std::move(read).value();
  }
  constexpr auto kAdded = settings::AddedProfiles::pin_first_when_none_pinned;
  auto saved = *fields ? settings::persist_settings_fields(context.shell, *record, **fields, kAdded)
                       : settings::persist_settings(context.shell, std::move(record).value(), kAdded);
  if (!saved) return meterlo::fail(saved.error());
  if (before) {
    if (const auto after = settings::read_settings(context.shell)) {
      for (const auto& profile : before->provider_profiles) {
        const bool kept = std::any_of(after->provider_profiles.begin(), after->provider_profiles.end(),
                                      [&](const settings::ProviderProfile& p) { return p.id == profile.id; });
        if (!kept) context.state.history->remove_profile(profile.id);
      }
    }
  }
  return null_answer();
}

CommandResult emit_settings_changed(CommandContext& context, const Args&) {
  auto read = settings::read_settings(context.shell);
  if (!read) return meterlo::fail(read.error());
  auto emitted = context.shell.emit("settings-changed", settings::serialize(*read));
  if (!emitted) return meterlo::fail(emitted.error());
  return null_answer();
}

CommandResult get_default_settings(CommandContext&, const Args&) { return settings::serialize(Settings::defaults()); }

CommandResult create_provider_profile(CommandContext&, const Args& args) {
  auto kind = args.custom<tessun::ProviderKind>("providerKind", [](const Json& value) {
    return settings::parse_provider_kind_arg(value);
  });
  if (!kind) return meterlo::fail(kind.error());
  return settings::serialize(settings::new_provider_profile(*kind));
}

}  // namespace

void register_settings_commands(Dispatcher& d) {
  d.add("load_settings", RunMode::task, load_settings);
  d.add("save_settings", RunMode::ordered, save_settings);
  d.add("emit_settings_changed", RunMode::ordered, emit_settings_changed);
  d.add("get_default_settings", RunMode::sync, get_default_settings);
  d.add("create_provider_profile", RunMode::sync, create_provider_profile);
}

}  // namespace meterlo::commands
