// The only code that reads and writes "settings.json": legacy keys moved
// into place, the widget's monitor and the refresh intervals kept
// consistent with the monitors and profiles, validation before every
// write, atomic replacement, and "settings-changed" after every save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_services.h"
#include "meterlo/result.h"
#include "settings/settings.h"
#include "tessun/provider_kind.h"

namespace meterlo::settings {

// Reads the settings (defaults when there is no file; any other failure to
// look at the file is an error), normalises them and writes them back when
// that changed anything. Any thread but the GTK one.
meterlo::Result<Settings, std::string> read_settings(app::ShellServices& shell);

// How a save treats the profiles it adds (ids the stored record lacks).
enum class AddedProfiles : std::uint8_t {
  as_given,
  // The first one is pinned to the widget when the saved record pins no
  // profile, so that the widget, shown by default, shows usage rather than
  // an empty box. Every such add pins, also after the user unpinned all.
  // The user's saves ask for it; a restored backup keeps its pins as they are.
  pin_first_when_none_pinned,
};

// Normalises, validates and writes `settings`, then emits
// "settings-changed" with the saved record. Any thread but the GTK one.
meterlo::Result<void, std::string> persist_settings(app::ShellServices& shell, Settings settings,
                                                    AddedProfiles added = AddedProfiles::as_given);

// The same for a save that changes only `fields`: the saved record is the
// stored one (as read_settings gives it) with those members taken from
// `changes`, read and written under one lock, so a save of other members
// that ran meanwhile is kept. Normalised and validated as a whole; with a
// file whose text is no settings record, `changes` is saved whole; a file
// that cannot be looked at or read fails the save and is left as it is.
// Emits the saved record. Any thread but the GTK one.
meterlo::Result<void, std::string> persist_settings_fields(app::ShellServices& shell, const Settings& changes,
                                                           const SettingsFields& fields,
                                                           AddedProfiles added = AddedProfiles::as_given);

// The rule of AddedProfiles::pin_first_when_none_pinned: when no pinned id
// of `after` names a profile of `after`, appends the first profile of
// `after` (in the user's order) whose id `before` does not hold to its
// pinned ids. Whether it pinned one.
bool pin_first_added_profile(const Settings& before, Settings& after);

// Whether widget_monitor_id changed. A shell that does not know the
// desktop's monitors (a tool without a monitor list) changes nothing.
meterlo::Result<bool, std::string> normalize_widget_monitor_id(app::ShellServices& shell, Settings& settings);
meterlo::Result<std::vector<std::string>, std::string> available_monitor_ids(app::ShellServices& shell);
std::string monitor_id(const std::optional<std::string>& name, std::int32_t x, std::int32_t y, std::uint32_t width,
                       std::uint32_t height, double scale_factor);
std::string monitor_id(const app::ShellMonitor& monitor);
// Whether provider_refresh_intervals changed.
bool normalize_refresh_intervals(Settings& settings);
meterlo::Result<void, std::string> validate_settings(const Settings& settings);
std::uint64_t default_refresh_interval(tessun::ProviderKind kind);

ProviderProfile new_provider_profile(tessun::ProviderKind kind);
meterlo::Result<tessun::ProviderKind, std::string> provider_kind_of(const Settings& settings, std::string_view profile_id);

// The kind of a profile as "settings.json" stores it, for commands that need
// nothing else from the settings: reads the file only (no monitor query, no
// normalising, no write-back). Errors: those of read_settings for an
// unreadable or broken file, and "Provider profile not found" (also when
// there is no file). Any thread; takes no lock.
meterlo::Result<tessun::ProviderKind, std::string> read_provider_kind(std::string_view profile_id);

// A profile's kind and refresh interval in seconds (the stored one, else
// its kind's default; 0: never refreshed by itself), read as
// read_provider_kind reads the kind.
struct StoredProviderEntry {
  tessun::ProviderKind kind = tessun::ProviderKind::openai;
  std::uint64_t refresh_interval = 0;
};
meterlo::Result<StoredProviderEntry, std::string> read_provider_entry(std::string_view profile_id);

}  // namespace meterlo::settings
