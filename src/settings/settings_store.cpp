#include "settings/settings_store.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"
#include "meterlo/write_atomic.h"
#include "settings/paths.h"

namespace meterlo::settings {
namespace {

// Settings I/O is serialised: a read's write-back must not undo a
// concurrent save, nor a save of some members one that ran between its
// read and its write.
std::mutex& io_mutex() {
  static std::mutex m;
  return m;
}

// The same between processes on one data folder (meterlo-invoke beside the
// running program): an advisory lock on the folder itself, so that no lock
// file appears in it. Without the folder there is no file to protect yet;
// a folder that cannot be opened leaves only the process's own lock.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // which releases the lock
  }

 private:
  int fd_;
};

// Both locks, the process's first; held across a save's event too, so
// that the events follow the order of the writes.
class SettingsLock {
 public:
  explicit SettingsLock(const std::filesystem::path& folder) : guard_(io_mutex()), folder_(folder) {}

 private:
  std::lock_guard<std::mutex> guard_;
  FolderLock folder_;
};

// Creates the data folder, so that a first save can take the folder lock.
meterlo::Result<void, std::string> ensure_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return meterlo::fail(ec.message() + " (" + folder.string() + ")");
  return {};
}

constexpr std::array<std::string_view, 8> kPositions = {"top-left",    "top-center",   "top-right",
                                                        "left-center", "right-center", "bottom-left",
                                                        "bottom-center", "bottom-right"};

bool is_blank(std::string_view text) { return meterlo::trim_unicode_whitespace(text).empty(); }

meterlo::Result<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return meterlo::fail(std::string(std::strerror(errno)) + " (" + path.string() + ")");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return meterlo::fail("read failed (" + path.string() + ")");
  return text;
}

// Moves the legacy "widgetProviderId" into "widgetProviderIds"; returns the
// legacy monitor number when there is a usable one.
std::optional<std::uint64_t> move_legacy_keys(meterlo::json::Value& document) {
  if (!document.is_object()) return std::nullopt;
  auto ids = document.find("widgetProviderIds");
  if (ids == document.end() || !ids->is_array()) {
    auto legacy = document.find("widgetProviderId");
    meterlo::json::Value list = meterlo::json::Value::array();
    if (legacy != document.end() && legacy->is_string()) list.push_back(*legacy);
    document["widgetProviderIds"] = std::move(list);
  }
  auto number = document.find("widgetMonitorNumber");
  if (number != document.end() && number->is_number_unsigned()) return number->get<std::uint64_t>();
  return std::nullopt;
}

}  // namespace

std::string monitor_id(const std::optional<std::string>& name, std::int32_t x, std::int32_t y, std::uint32_t width,
                       std::uint32_t height, double scale_factor) {
  if (name && !is_blank(*name)) return "name:" + *name;
  char scale[64];
  std::snprintf(scale, sizeof scale, "%.3f", scale_factor);
  return "geometry:" + std::to_string(x) + ":" + std::to_string(y) + ":" + std::to_string(width) + ":" +
         std::to_string(height) + ":" + scale;
}

std::string monitor_id(const app::ShellMonitor& m) { return monitor_id(m.name, m.x, m.y, m.width, m.height, m.scale_factor); }

meterlo::Result<std::vector<std::string>, std::string> available_monitor_ids(app::ShellServices& shell) {
  auto monitors = shell.monitors();
  if (!monitors) return meterlo::fail(monitors.error());
  std::vector<std::string> ids;
  for (const auto& m : *monitors) ids.push_back(monitor_id(m));
  return ids;
}

meterlo::Result<bool, std::string> normalize_widget_monitor_id(app::ShellServices& shell, Settings& settings) {
  // A stand-in screen says nothing about where the user's widget sits.
  if (!shell.knows_monitors()) return false;
  const std::optional<std::string> before = settings.widget_monitor_id;
  auto ids = available_monitor_ids(shell);
  if (!ids) return meterlo::fail(ids.error());
  if (ids->empty()) {
    settings.widget_monitor_id.reset();
    return before.has_value();
  }
  auto primary = shell.primary_monitor();
  if (!primary) return meterlo::fail(primary.error());
  const std::string fallback = primary->has_value() ? monitor_id(**primary) : ids->front();
  const bool listed = settings.widget_monitor_id &&
                      std::find(ids->begin(), ids->end(), *settings.widget_monitor_id) != ids->end();
  if (!listed) settings.widget_monitor_id = fallback;
  // In the taskbar the widget always sits on the primary monitor.
  if (settings.widget_display_mode == WidgetDisplayMode::taskbar && settings.widget_monitor_id != fallback) {
    settings.widget_monitor_id = fallback;
  }
  return settings.widget_monitor_id != before;
}

std::uint64_t default_refresh_interval(tessun::ProviderKind kind) {
  switch (kind) {
    case tessun::ProviderKind::openai: return 30;
    case tessun::ProviderKind::anthropic: return 300;
    case tessun::ProviderKind::google: return 60;
    case tessun::ProviderKind::z_ai: return 300;
  }
  return 300;
}

bool normalize_refresh_intervals(Settings& settings) {
  bool changed = false;
  std::set<std::string_view> ids;
  for (const auto& profile : settings.provider_profiles) ids.insert(profile.id);
  for (auto it = settings.provider_refresh_intervals.begin(); it != settings.provider_refresh_intervals.end();) {
    if (ids.count(it->first) == 0) {
      it = settings.provider_refresh_intervals.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  for (const auto& profile : settings.provider_profiles) {
    // The first profile of an id decides its kind's default.
    if (settings.provider_refresh_intervals.emplace(profile.id, default_refresh_interval(profile.kind)).second) {
      changed = true;
    }
  }
  return changed;
}

// Thresholds ascending without twins, which is how they are stored.
bool sort_notification_thresholds(Settings& settings) {
  auto& thresholds = settings.usage_notification_thresholds;
  const auto before = thresholds;
  std::sort(thresholds.begin(), thresholds.end());
  thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
  return thresholds != before;
}

bool valid_notification_thresholds(const std::vector<std::uint64_t>& thresholds) {
  if (thresholds.empty() || thresholds.size() > 2) return false;
  return std::all_of(thresholds.begin(), thresholds.end(), [](std::uint64_t t) { return t >= 1 && t <= 100; });
}

// A file edited by hand may hold thresholds a save would refuse; it reads
// as the defaults, so that saving any other field still works.
bool normalize_notification_thresholds(Settings& settings) {
  bool changed = sort_notification_thresholds(settings);
  if (!valid_notification_thresholds(settings.usage_notification_thresholds)) {
    settings.usage_notification_thresholds = Settings{}.usage_notification_thresholds;
    changed = true;
  }
  return changed;
}

meterlo::Result<void, std::string> validate_settings(const Settings& s) {
  for (const auto& [id, seconds] : s.provider_refresh_intervals) {
    if (seconds > 3600) return meterlo::fail("provider_refresh_intervals." + id + " cannot exceed 3600 seconds");
  }
  // NaN fails too: it lies in no range.
  if (!(s.widget_opacity >= 0.0 && s.widget_opacity <= 1.0)) {
    return meterlo::fail(std::string("widget_opacity must be between 0 and 1"));
  }
  if (s.widget_usage_bar_width_percent < 60 || s.widget_usage_bar_width_percent > 100) {
    return meterlo::fail(std::string("widget_usage_bar_width_percent must be between 60 and 100"));
  }
  if (std::find(kPositions.begin(), kPositions.end(), s.widget_position) == kPositions.end()) {
    return meterlo::fail(std::string("invalid widget_position"));
  }
  if (s.widget_monitor_id && is_blank(*s.widget_monitor_id)) {
    return meterlo::fail(std::string("widget_monitor_id cannot be empty"));
  }
  if (!valid_notification_thresholds(s.usage_notification_thresholds)) {
    return meterlo::fail(
        std::string("usage_notification_thresholds must hold one or two whole percentages from 1 to 100"));
  }
  return {};
}

namespace {

// The record as stored, with the legacy keys moved into place (the legacy
// monitor number returned beside it); nullopt when there is no file. Reads
// only: no monitor query, no normalising, no write-back.
struct StoredSettings {
  Settings settings;
  std::optional<std::uint64_t> legacy_monitor_number;
};

// Why the record could not be read. A file that could not be looked at or
// read may still hold the user's settings whole, so nothing may be written
// over it; only a text that is no settings record has nothing to keep.
struct ReadFailure {
  std::string error;
  bool file_unreadable = false;
};

meterlo::Result<std::optional<StoredSettings>, ReadFailure> read_stored_settings(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // Only a missing file means no settings yet: a folder we may not search or
  // a loop of links hides a file that may well be there.
  if (status.type() == std::filesystem::file_type::not_found) return std::optional<StoredSettings>();
  if (ec) return meterlo::fail(ReadFailure{ec.message() + " (" + path.string() + ")", true});
  auto text = read_file(path);
  if (!text) return meterlo::fail(ReadFailure{std::move(text).error(), true});
  // The record reader takes a value whose members of one name are already
  // merged (the later one stays); everything else is the strict rule.
  auto parsed = meterlo::json::parse_strict(meterlo::to_valid_utf8(*text), meterlo::json::Duplicates::keep_last);
  if (!parsed) return meterlo::fail(ReadFailure{parsed.error().to_string()});
  meterlo::json::Value& document = *parsed;
  const auto legacy_number = move_legacy_keys(document);
  auto read = Settings::from_value(document);
  if (!read) return meterlo::fail(ReadFailure{std::move(read).error()});
  return std::optional<StoredSettings>(StoredSettings{std::move(read).value(), legacy_number});
}

// The record read_settings gives, and whether normalising changed it from
// what the file holds (no file: the defaults, unchanged). Under the settings lock.
struct NormalisedSettings {
  Settings settings;
  bool changed = false;
};

meterlo::Result<NormalisedSettings, ReadFailure> read_normalised(app::ShellServices& shell,
                                                                 const std::filesystem::path& path) {
  auto stored = read_stored_settings(path);
  if (!stored) return meterlo::fail(std::move(stored).error());
  if (!stored->has_value()) {
    Settings settings = Settings::defaults();
    auto normalized = normalize_widget_monitor_id(shell, settings);
    if (!normalized) return meterlo::fail(ReadFailure{normalized.error()});
    normalize_refresh_intervals(settings);
    return NormalisedSettings{std::move(settings), false};
  }
  Settings settings = std::move((*stored)->settings);
  const auto& legacy_number = (*stored)->legacy_monitor_number;
  if (legacy_number && !settings.widget_monitor_id && shell.knows_monitors()) {
    auto ids = available_monitor_ids(shell);
    if (!ids) return meterlo::fail(ReadFailure{ids.error()});
    if (*legacy_number >= 1 && *legacy_number <= ids->size()) {
      settings.widget_monitor_id = (*ids)[static_cast<std::size_t>(*legacy_number - 1)];
    }
  }
  auto monitor_changed = normalize_widget_monitor_id(shell, settings);
  if (!monitor_changed) return meterlo::fail(ReadFailure{monitor_changed.error()});
  const bool intervals_changed = normalize_refresh_intervals(settings);
  const bool thresholds_changed = normalize_notification_thresholds(settings);
  return NormalisedSettings{std::move(settings), *monitor_changed || intervals_changed || thresholds_changed};
}

// Normalises, validates and writes `settings` into the existing folder. Under the settings lock.
meterlo::Result<void, std::string> write_normalised(app::ShellServices& shell, Settings& settings) {
  auto monitor = normalize_widget_monitor_id(shell, settings);
  if (!monitor) return meterlo::fail(monitor.error());
  normalize_refresh_intervals(settings);
  sort_notification_thresholds(settings);
  auto valid = validate_settings(settings);
  if (!valid) return meterlo::fail(valid.error());
  return meterlo::write_atomic(settings_path(), serialize_pretty(settings));
}

}  // namespace

meterlo::Result<Settings, std::string> read_settings(app::ShellServices& shell) {
  const auto path = settings_path();
  SettingsLock lock(path.parent_path());
  auto read = read_normalised(shell, path);
  if (!read) return meterlo::fail(std::move(read).error().error);
  if (read->changed) {
    auto valid = validate_settings(read->settings);
    if (!valid) return meterlo::fail(valid.error());
    auto written = meterlo::write_atomic(path, serialize_pretty(read->settings));
    if (!written) return meterlo::fail(written.error());
  }
  return std::move(read->settings);
}

bool pin_first_added_profile(const Settings& before, Settings& after) {
  const auto has_profile = [](const Settings& s, std::string_view id) {
    return std::any_of(s.provider_profiles.begin(), s.provider_profiles.end(),
                       [&](const ProviderProfile& p) { return p.id == id; });
  };
  const bool any_pinned = std::any_of(after.widget_provider_ids.begin(), after.widget_provider_ids.end(),
                                      [&](const std::string& id) { return has_profile(after, id); });
  if (any_pinned) return false;
  for (const auto& profile : after.provider_profiles) {
    if (has_profile(before, profile.id)) continue;
    after.widget_provider_ids.push_back(profile.id);
    return true;
  }
  return false;
}

meterlo::Result<void, std::string> persist_settings(app::ShellServices& shell, Settings settings,
                                                    AddedProfiles added) {
  // The event is sent under the same lock as the write, so the windows get
  // the "settings-changed" events in the order the file was written and end
  // on what it holds (emit only queues the event for the GTK thread).
  const auto folder = settings_path().parent_path();
  if (auto made = ensure_folder(folder); !made) return made;
  SettingsLock lock(folder);
  if (added == AddedProfiles::pin_first_when_none_pinned) {
    // Without a readable record nothing tells which profiles are new.
    if (auto stored = read_normalised(shell, settings_path())) pin_first_added_profile(stored->settings, settings);
  }
  auto written = write_normalised(shell, settings);
  if (!written) return written;
  return shell.emit("settings-changed", serialize(settings));
}

meterlo::Result<void, std::string> persist_settings_fields(app::ShellServices& shell, const Settings& changes,
                                                           const SettingsFields& fields, AddedProfiles added) {
  const auto folder = settings_path().parent_path();
  if (auto made = ensure_folder(folder); !made) return made;
  SettingsLock lock(folder);
  // A file whose text is no settings record gives no members to keep: the
  // whole record is saved, as a save without fields does, which repairs the
  // file. One that could not be read at all is left alone.
  auto stored = read_normalised(shell, settings_path());
  if (!stored && stored.error().file_unreadable) return meterlo::fail(std::move(stored).error().error);
  Settings settings = stored ? stored->settings : changes;
  fields.copy(changes, settings);
  if (added == AddedProfiles::pin_first_when_none_pinned && stored) pin_first_added_profile(stored->settings, settings);
  auto written = write_normalised(shell, settings);
  if (!written) return written;
  return shell.emit("settings-changed", serialize(settings));
}

ProviderProfile new_provider_profile(tessun::ProviderKind kind) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  ProviderProfile profile;
  profile.id = std::string(tessun::json_name(kind)) + "-" + std::to_string(now);
  profile.kind = kind;
  return profile;
}

meterlo::Result<tessun::ProviderKind, std::string> provider_kind_of(const Settings& settings,
                                                                     std::string_view profile_id) {
  for (const auto& profile : settings.provider_profiles) {
    if (profile.id == profile_id) return profile.kind;
  }
  return meterlo::fail(std::string("Provider profile not found"));
}

meterlo::Result<tessun::ProviderKind, std::string> read_provider_kind(std::string_view profile_id) {
  auto entry = read_provider_entry(profile_id);
  if (!entry) return meterlo::fail(std::move(entry).error());
  return entry->kind;
}

meterlo::Result<StoredProviderEntry, std::string> read_provider_entry(std::string_view profile_id) {
  // No lock: every write replaces the file whole, so a reader sees one
  // complete record, and a poll must not wait behind a save.
  auto stored = read_stored_settings(settings_path());
  if (!stored) return meterlo::fail(std::move(stored).error().error);
  const Settings& settings = stored->has_value() ? (*stored)->settings : Settings::defaults();
  auto kind = provider_kind_of(settings, profile_id);
  if (!kind) return meterlo::fail(std::move(kind).error());
  const auto interval = settings.provider_refresh_intervals.find(std::string(profile_id));
  return StoredProviderEntry{*kind, interval != settings.provider_refresh_intervals.end()
                                        ? interval->second
                                        : default_refresh_interval(*kind)};
}

}  // namespace meterlo::settings
