// Internal: the reading rules of Settings and ProviderProfile, written once
// over a "source" and used by the two readers (a parsed nlohmann value, and
// JSON text read directly so that positions and document order are known).
//
// A source `In` reads the value at its current position:
//   bool read_bool(bool&), read_string(std::string&), read_u64(std::uint64_t&),
//        read_f64(double&)
//   bool read_null(bool& is_null)        // consumes the value when it is null
//   bool read_seq(F element)             // element(In&) -> bool
//   bool read_map(F member)              // member(std::string key, In&) -> bool
//   bool read_variant(names, index&)     // an enumeration text
//   bool read_members(wanted, classify, read_field)
//                                        // classify(name) -> field, kSkip or kFailed
//   void fail(std::string message)
// Every read returns false once it has failed; the first failure is the
// source's error and ends the whole read.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "settings/settings.h"

namespace meterlo::settings::detail {

// ---- message pieces -------------------------------------------------------

// The text with the writers' minimal escaping, without the quotes.
void append_escaped(std::string& out, std::string_view text);

std::string found_string(std::string_view text);  // string "text"
std::string found_unsigned(std::uint64_t value);  // integer `5`
std::string found_signed(std::int64_t value);     // integer `-5`
std::string found_float(double value);            // floating point `100.0`
std::string found_bool(bool value);               // boolean `true`

std::string invalid_type(std::string_view found, std::string_view wanted);
std::string invalid_value(std::string_view found, std::string_view wanted);
// "unknown variant `x`, expected `a` or `b`" / "... expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view text, std::span<const std::string_view> names);

// Wanted parts of the messages.
inline constexpr std::string_view kWantBool = "a boolean";
inline constexpr std::string_view kWantString = "a string";
inline constexpr std::string_view kWantSequence = "a sequence";
inline constexpr std::string_view kWantMap = "a map";
inline constexpr std::string_view kWantU64 = "u64";
inline constexpr std::string_view kWantF64 = "f64";
inline constexpr std::string_view kWantEnum = "string or map";
// The value of the one-member map form of an enumeration ({"google": null}).
inline constexpr std::string_view kWantUnit = "unit";
inline constexpr std::string_view kWantSingleKeyMap = "map with a single key";
inline constexpr std::string_view kWantSettings = "struct Settings";
inline constexpr std::string_view kWantProfile = "struct ProviderProfile";

// ---- records ----------------------------------------------------------------

// classify() answers: a field index, or one of these.
inline constexpr int kSkip = -1;    // unknown member: skip its value
inline constexpr int kFailed = -2;  // the source's error is set

struct MemberName {
  std::string_view name;
  int field;
};

// The fields of a record: keys in key order (index = field), every name a
// reader accepts, and the required fields in the order they are checked.
struct RecordShape {
  std::string_view wanted;
  std::span<const std::string_view> keys;
  std::span<const MemberName> names;
  std::span<const int> required;

  int field_of(std::string_view name) const {
    for (const MemberName& m : names) {
      if (m.name == name) return m.field;
    }
    return kSkip;
  }
};

// Reads one record: unknown members skipped, a field set twice refused
// (named by its key, even when the alias was used), then the required
// fields checked in order.
template <class In, class ReadField>
bool read_record(In& in, const RecordShape& shape, ReadField&& read_field) {
  std::uint32_t seen = 0;
  const bool ok = in.read_members(
      shape.wanted,
      [&](std::string_view name) -> int {
        const int field = shape.field_of(name);
        if (field == kSkip) return kSkip;
        const std::uint32_t bit = std::uint32_t{1} << field;
        if ((seen & bit) != 0) {
          in.fail("duplicate field `" + std::string(shape.keys[static_cast<std::size_t>(field)]) + "`");
          return kFailed;
        }
        seen |= bit;
        return field;
      },
      read_field);
  if (!ok) return false;
  for (int field : shape.required) {
    if ((seen & (std::uint32_t{1} << field)) == 0) {
      in.fail("missing field `" + std::string(shape.keys[static_cast<std::size_t>(field)]) + "`");
      return false;
    }
  }
  return true;
}

// ---- enumerations -----------------------------------------------------------

template <class E, std::size_t N>
struct EnumTable {
  std::array<std::string_view, N> names;
  std::array<E, N> values;
};

inline constexpr EnumTable<ColorMode, 3> kColorModes{{"system", "light", "dark"},
                                                     {ColorMode::system, ColorMode::light, ColorMode::dark}};
inline constexpr EnumTable<WidgetDisplayMode, 2> kWidgetDisplayModes{
    {"floating", "taskbar"}, {WidgetDisplayMode::floating, WidgetDisplayMode::taskbar}};
// Built from tessun's own names so that the two never drift apart.
const EnumTable<tessun::ProviderKind, 4>& provider_kinds();

template <class In, class E, std::size_t N>
bool read_enum(In& in, const EnumTable<E, N>& table, E& out) {
  std::size_t index = 0;
  if (!in.read_variant(std::span<const std::string_view>(table.names), index)) return false;
  out = table.values[index];
  return true;
}

// ---- field rules ------------------------------------------------------------

template <class In, class T, class ReadInner>
bool read_optional(In& in, std::optional<T>& out, ReadInner&& read_inner) {
  bool is_null = false;
  if (!in.read_null(is_null)) return false;
  if (is_null) {
    out.reset();
    return true;
  }
  T value{};
  if (!read_inner(value)) return false;
  out = std::move(value);
  return true;
}

template <class In>
bool read_optional_string(In& in, std::optional<std::string>& out) {
  return read_optional(in, out, [&](std::string& v) { return in.read_string(v); });
}

template <class In>
bool read_optional_f64(In& in, std::optional<double>& out) {
  return read_optional(in, out, [&](double& v) { return in.read_f64(v); });
}

template <class In>
bool read_string_list(In& in, std::vector<std::string>& out) {
  std::vector<std::string> items;
  if (!in.read_seq([&](In& element) {
        std::string item;
        if (!element.read_string(item)) return false;
        items.push_back(std::move(item));
        return true;
      })) {
    return false;
  }
  out = std::move(items);
  return true;
}

template <class In>
bool read_unsigned_list(In& in, std::vector<std::uint64_t>& out) {
  std::vector<std::uint64_t> items;
  if (!in.read_seq([&](In& element) {
        std::uint64_t item = 0;
        if (!element.read_u64(item)) return false;
        items.push_back(item);
        return true;
      })) {
    return false;
  }
  out = std::move(items);
  return true;
}

// Of two members with one name the later value stays.
template <class In>
bool read_interval_map(In& in, std::map<std::string, std::uint64_t>& out) {
  std::map<std::string, std::uint64_t> intervals;
  if (!in.read_map([&](std::string key, In& value) {
        std::uint64_t seconds = 0;
        if (!value.read_u64(seconds)) return false;
        intervals.insert_or_assign(std::move(key), seconds);
        return true;
      })) {
    return false;
  }
  out = std::move(intervals);
  return true;
}

// ---- ProviderProfile --------------------------------------------------------

enum class ProfileField : int { id, kind, nickname };

inline constexpr std::array<std::string_view, 3> kProfileKeys = {"id", "kind", "nickname"};
inline constexpr std::array<MemberName, 4> kProfileNames = {{
    {"id", 0}, {"kind", 1}, {"nickname", 2}, {"providerId", 1},  // older files named the kind this way
}};
inline constexpr std::array<int, 2> kProfileRequired = {0, 1};
inline constexpr RecordShape kProfileShape{kWantProfile, kProfileKeys, kProfileNames, kProfileRequired};

template <class In>
bool read_profile(In& in, ProviderProfile& out) {
  ProviderProfile profile;
  const bool ok = read_record(in, kProfileShape, [&](int field, In& value) {
    switch (static_cast<ProfileField>(field)) {
      case ProfileField::id:
        return value.read_string(profile.id);
      case ProfileField::kind:
        return read_enum(value, provider_kinds(), profile.kind);
      case ProfileField::nickname:
        return read_optional_string(value, profile.nickname);
    }
    return false;
  });
  if (!ok) return false;
  out = std::move(profile);
  return true;
}

// ---- Settings ---------------------------------------------------------------

enum class SettingsField : int {
  provider_refresh_intervals,
  language,
  widget_visible,
  widget_display_mode,
  widget_position,
  widget_monitor_id,
  widget_provider_ids,
  widget_opacity,
  widget_usage_bar_width_percent,
  main_window_width,
  main_window_height,
  provider_profiles,
  start_in_tray,
  main_window_color_mode,
  main_window_timeline_visible,
  reverse_usage_display,
  use_24_hour_time,
  anthropic_hide_org_selector,
  openai_hide_spark_usage,
  google_hide_claude_gpt_usage,
  anthropic_hide_model_windows,
  auto_start_on_boot,
  usage_notifications_enabled,
  usage_notification_thresholds,
};

inline constexpr std::array<std::string_view, 24> kSettingsKeys = {
    "providerRefreshIntervals",
    "language",
    "widgetVisible",
    "widgetDisplayMode",
    "widgetPosition",
    "widgetMonitorId",
    "widgetProviderIds",
    "widgetOpacity",
    "widgetUsageBarWidthPercent",
    "mainWindowWidth",
    "mainWindowHeight",
    "providerProfiles",
    "startInTray",
    "mainWindowColorMode",
    "mainWindowTimelineVisible",
    "reverseUsageDisplay",
    "use24HourTime",
    "anthropicHideOrgSelector",
    "openaiHideSparkUsage",
    "googleHideClaudeGptUsage",
    "anthropicHideModelWindows",
    "autoStartOnBoot",
    "usageNotificationsEnabled",
    "usageNotificationThresholds",
};

constexpr std::array<MemberName, 27> settings_names() {
  std::array<MemberName, 27> names{};
  for (std::size_t i = 0; i < kSettingsKeys.size(); ++i) names[i] = {kSettingsKeys[i], static_cast<int>(i)};
  // Names of earlier versions, still read but never written.
  names[24] = {"widgetTaskbarUsageBarWidthPercent", static_cast<int>(SettingsField::widget_usage_bar_width_percent)};
  names[25] = {"registeredProviders", static_cast<int>(SettingsField::provider_profiles)};
  names[26] = {"reverse", static_cast<int>(SettingsField::reverse_usage_display)};
  return names;
}
inline constexpr std::array<MemberName, 27> kSettingsNames = settings_names();
inline constexpr std::array<int, 4> kSettingsRequired = {
    static_cast<int>(SettingsField::language), static_cast<int>(SettingsField::widget_visible),
    static_cast<int>(SettingsField::widget_position), static_cast<int>(SettingsField::widget_opacity)};
inline constexpr RecordShape kSettingsShape{kWantSettings, kSettingsKeys, kSettingsNames, kSettingsRequired};

template <class In>
bool read_settings(In& in, Settings& out) {
  Settings s;  // absent keys keep these defaults; required ones are checked
  const bool ok = read_record(in, kSettingsShape, [&](int field, In& value) {
    switch (static_cast<SettingsField>(field)) {
      case SettingsField::provider_refresh_intervals:
        return read_interval_map(value, s.provider_refresh_intervals);
      case SettingsField::language:
        return value.read_string(s.language);
      case SettingsField::widget_visible:
        return value.read_bool(s.widget_visible);
      case SettingsField::widget_display_mode:
        return read_enum(value, kWidgetDisplayModes, s.widget_display_mode);
      case SettingsField::widget_position:
        return value.read_string(s.widget_position);
      case SettingsField::widget_monitor_id:
        return read_optional_string(value, s.widget_monitor_id);
      case SettingsField::widget_provider_ids:
        return read_string_list(value, s.widget_provider_ids);
      case SettingsField::widget_opacity:
        return value.read_f64(s.widget_opacity);
      case SettingsField::widget_usage_bar_width_percent:
        return value.read_u64(s.widget_usage_bar_width_percent);
      case SettingsField::main_window_width:
        return read_optional_f64(value, s.main_window_width);
      case SettingsField::main_window_height:
        return read_optional_f64(value, s.main_window_height);
      case SettingsField::provider_profiles: {
        std::vector<ProviderProfile> profiles;
        if (!value.read_seq([&](In& element) {
              ProviderProfile profile;
              if (!read_profile(element, profile)) return false;
              profiles.push_back(std::move(profile));
              return true;
            })) {
          return false;
        }
        s.provider_profiles = std::move(profiles);
        return true;
      }
      case SettingsField::start_in_tray:
        return value.read_bool(s.start_in_tray);
      case SettingsField::main_window_color_mode:
        return read_enum(value, kColorModes, s.main_window_color_mode);
      case SettingsField::main_window_timeline_visible:
        return value.read_bool(s.main_window_timeline_visible);
      case SettingsField::reverse_usage_display:
        return value.read_bool(s.reverse_usage_display);
      case SettingsField::use_24_hour_time:
        return value.read_bool(s.use_24_hour_time);
      case SettingsField::anthropic_hide_org_selector:
        return value.read_bool(s.anthropic_hide_org_selector);
      case SettingsField::openai_hide_spark_usage:
        return value.read_bool(s.openai_hide_spark_usage);
      case SettingsField::google_hide_claude_gpt_usage:
        return value.read_bool(s.google_hide_claude_gpt_usage);
      case SettingsField::anthropic_hide_model_windows:
        return value.read_bool(s.anthropic_hide_model_windows);
      case SettingsField::auto_start_on_boot:
        return value.read_bool(s.auto_start_on_boot);
      case SettingsField::usage_notifications_enabled:
        return value.read_bool(s.usage_notifications_enabled);
      case SettingsField::usage_notification_thresholds:
        return read_unsigned_list(value, s.usage_notification_thresholds);
    }
    return false;
  });
  if (!ok) return false;
  out = std::move(s);
  return true;
}

}  // namespace meterlo::settings::detail
