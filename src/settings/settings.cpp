/*
 * Implements the parts of the settings record that are the same for both readers: enum names for
 * the writers, the defaults record, the SettingsFields bit set and the pieces of reader error
 * messages. SettingsFields maps each key to its index in detail::kSettingsKeys and keeps one bit
 * per index in a 32-bit mask. from_keys, contains and copy therefore all depend on that array
 * being in the same order as the SettingsField enum. The message builders produce the fixed
 * wording that the readers in settings_reading.h pass to fail().
 */
#include "settings/settings.h"

#include <algorithm>
#include <cstdio>

#include "meterlo/json_text.h"
#include "settings/settings_reading.h"

namespace meterlo::settings {

std::string_view json_name(ColorMode mode) {
  switch (mode) {
    case ColorMode::system:
      return "system";
    case ColorMode::light:
      return "light";
    case ColorMode::dark:
      return "dark";
  }
  // Reached only when mode holds a value outside the three enumerators; such a value is written as
  // the default name.
  return "system";
}

std::string_view json_name(WidgetDisplayMode mode) {
  switch (mode) {
    case WidgetDisplayMode::floating:
      return "floating";
    case WidgetDisplayMode::taskbar:
      return "taskbar";
  }
  return "floating";
}

Settings Settings::defaults() {
  Settings settings;
  // This is the only member that differs from a value-initialised record. It reads the desktop's
  // locale on each call, so calls made under different environments can return different records.
  settings.language = default_language();
  return settings;
}

Result<SettingsFields, std::string> SettingsFields::from_keys(const std::vector<std::string>& keys) {
  SettingsFields fields;
  for (const std::string& key : keys) {
    const auto& names = detail::kSettingsKeys;
    // Only written keys match. Older read-only names such as "reverse" are in kSettingsNames, not
    // kSettingsKeys, so they are refused here.
    const auto found = std::find(names.begin(), names.end(), key);
    if (found == names.end()) {
      std::string message = "unknown field `" + key + "`, expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) message += ", ";
        message += "`" + std::string(names[i]) + "`";
      }
      return fail(std::move(message));
    }
    // The bit index is the key's position: "widgetVisible" at index 2 sets 1<<2 = 4. Setting a bit
    // twice changes nothing, which is why a repeated key counts once; the 24 keys fit in the
    // 32-bit mask.
    fields.bits_ |= std::uint32_t{1} << (found - names.begin());
  }
  return fields;
}

bool SettingsFields::contains(std::string_view key) const {
  const auto& names = detail::kSettingsKeys;
  const auto found = std::find(names.begin(), names.end(), key);
  // An unknown key answers false rather than an error.
  return found != names.end() && (bits_ & (std::uint32_t{1} << (found - names.begin()))) != 0;
}

void SettingsFields::copy(const Settings& from, Settings& to) const {
  using F = detail::SettingsField;
  for (std::size_t i = 0; i < detail::kSettingsKeys.size(); ++i) {
    if ((bits_ & (std::uint32_t{1} << i)) == 0) continue;
    // The cast relies on SettingsField listing its members in the same order as kSettingsKeys, so
    // that bit i names the matching member.
    switch (static_cast<F>(i)) {
      case F::provider_refresh_intervals:
        to.provider_refresh_intervals = from.provider_refresh_intervals;
        break;
      case F::language:
        to.language = from.language;
        break;
      case F::widget_visible:
        to.widget_visible = from.widget_visible;
        break;
      case F::widget_display_mode:
        to.widget_display_mode = from.widget_display_mode;
        break;
      case F::widget_position:
        to.widget_position = from.widget_position;
        break;
      case F::widget_monitor_id:
        to.widget_monitor_id = from.widget_monitor_id;
        break;
      case F::widget_provider_ids:
        to.widget_provider_ids = from.widget_provider_ids;
        break;
      case F::widget_opacity:
        to.widget_opacity = from.widget_opacity;
        break;
      case F::widget_usage_bar_width_percent:
        to.widget_usage_bar_width_percent = from.widget_usage_bar_width_percent;
        break;
      case F::main_window_width:
        to.main_window_width = from.main_window_width;
        break;
      case F::main_window_height:
        to.main_window_height = from.main_window_height;
        break;
      case F::provider_profiles:
        to.provider_profiles = from.provider_profiles;
        break;
      case F::start_in_tray:
        to.start_in_tray = from.start_in_tray;
        break;
      case F::main_window_color_mode:
        to.main_window_color_mode = from.main_window_color_mode;
        break;
      case F::main_window_timeline_visible:
        to.main_window_timeline_visible = from.main_window_timeline_visible;
        break;
      case F::reverse_usage_display:
        to.reverse_usage_display = from.reverse_usage_display;
        break;
      case F::use_24_hour_time:
        to.use_24_hour_time = from.use_24_hour_time;
        break;
      case F::anthropic_hide_org_selector:
        to.anthropic_hide_org_selector = from.anthropic_hide_org_selector;
        break;
      case F::openai_hide_spark_usage:
        to.openai_hide_spark_usage = from.openai_hide_spark_usage;
        break;
      case F::google_hide_claude_gpt_usage:
        to.google_hide_claude_gpt_usage = from.google_hide_claude_gpt_usage;
        break;
      case F::anthropic_hide_model_windows:
        to.anthropic_hide_model_windows = from.anthropic_hide_model_windows;
        break;
      case F::auto_start_on_boot:
        to.auto_start_on_boot = from.auto_start_on_boot;
        break;
      case F::usage_notifications_enabled:
        to.usage_notifications_enabled = from.usage_notifications_enabled;
        break;
      case F::usage_notification_thresholds:
        to.usage_notification_thresholds = from.usage_notification_thresholds;
        break;
    }
  }
}

namespace detail {

const EnumTable<tessun::ProviderKind, 4>& provider_kinds() {
  // Filled once, on the first call, from tessun's kind list and its json_name; later calls return
  // the same table.
  static const EnumTable<tessun::ProviderKind, 4> table = [] {
    EnumTable<tessun::ProviderKind, 4> t{};
    for (std::size_t i = 0; i < tessun::kAllProviderKinds.size(); ++i) {
      t.values[i] = tessun::kAllProviderKinds[i];
      t.names[i] = tessun::json_name(tessun::kAllProviderKinds[i]);
    }
    return t;
  }();
  return table;
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
}

// Escaping the text keeps the message on one line: a value holding a newline shows as \n inside
// the quotes.
std::string found_string(std::string_view text) {
  std::string out = "string \"";
  append_escaped(out, text);
  out += '"';
  return out;
}

std::string found_unsigned(std::uint64_t value) {
  return "integer `" + std::to_string(value) + "`";
}
std::string found_signed(std::int64_t value) {
  return "integer `" + std::to_string(value) + "`";
}
std::string found_float(double value) {
  return "floating point `" + json::number_text(value) + "`";
}
std::string found_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}

// Both parts are inserted verbatim. For example, invalid_type(found_bool(true), kWantString) gives
// "invalid type: boolean `true`, expected a string".
std::string invalid_type(std::string_view found, std::string_view wanted) {
  std::string out = "invalid type: ";
  out += found;
  out += ", expected ";
  out += wanted;
  return out;
}

std::string invalid_value(std::string_view found, std::string_view wanted) {
  std::string out = "invalid value: ";
  out += found;
  out += ", expected ";
  out += wanted;
  return out;
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> names) {
  std::string out = "unknown variant `";
  out += text;
  out += "`, expected ";
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  // The wording depends on the count. One name is quoted alone, two are joined by " or ", and
  // three or more get "one of " and commas. For example, "x" against the widget modes gives
  // "unknown variant `x`, expected `floating` or `taskbar`".
  if (names.size() == 1) {
    out += quoted(names[0]);
  } else if (names.size() == 2) {
    out += quoted(names[0]) + " or " + quoted(names[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out += ", ";
      out += quoted(names[i]);
    }
  }
  return out;
}

}  // namespace detail
}  // namespace meterlo::settings
