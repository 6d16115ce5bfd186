// The record of user settings and its JSON form.
//
// One JSON form serves "settings.json", the settings commands, the
// "settings-changed" payload and the backup document. Readers take a parsed
// value or JSON text and either give the whole record or one line of error
// text; writers give compact or two-blank indented text and never fail.
// Nothing here checks ranges or cross-references: that is the settings
// store's validation.
//
// Everything in this header is a pure function of its input and may be
// called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meterlo/result.h"
#include "settings/default_language.h"
#include "tessun/provider_kind.h"

namespace meterlo::settings {

// Colour mode of the main window; `system` follows the desktop.
enum class ColorMode : std::uint8_t { system = 0, light = 1, dark = 2 };

// Where the widget lives: its own floating window or the taskbar.
enum class WidgetDisplayMode : std::uint8_t { floating = 0, taskbar = 1 };

// "system", "light", "dark".
std::string_view json_name(ColorMode mode);
// "floating", "taskbar".
std::string_view json_name(WidgetDisplayMode mode);

// One configured provider account.
//
// JSON keys in written order: "id", "kind", "nickname" (null when absent).
// "providerId" is read as an alias of "kind" and never written.
struct ProviderProfile {
  std::string id;
  tessun::ProviderKind kind = tessun::ProviderKind::openai;
  std::optional<std::string> nickname;

  // Reads a parsed value; members are visited in the value's (sorted) order.
  static Result<ProviderProfile, std::string> from_value(const nlohmann::json& value);
  // Reads JSON text; every message ends with " at line L column C".
  static Result<ProviderProfile, std::string> deserialize(std::string_view text);
  // Compact JSON, no white space.
  std::string serialize() const;
  // JSON indented by two blanks, no line break after the final "}".
  std::string serialize_pretty() const;

  bool operator==(const ProviderProfile&) const = default;
};

// All user settings. Members are in JSON key order, which is the order both
// writers use; each key is the camelCase form of the member's name.
//
// A value-initialised `Settings{}` holds the defaults of every field except
// `language`, which is empty; `Settings::defaults()` fills it from the
// desktop's language.
struct Settings {
  // Seconds between automatic usage refreshes per profile id; 0 = never.
  std::map<std::string, std::uint64_t> provider_refresh_intervals;
  std::string language;  // UI language code ("en", "zh-TW", ...)
  bool widget_visible = true;
  WidgetDisplayMode widget_display_mode = WidgetDisplayMode::floating;
  std::string widget_position = "bottom-right";
  std::optional<std::string> widget_monitor_id;
  std::vector<std::string> widget_provider_ids;  // profiles pinned to the widget
  double widget_opacity = 0.9;
  std::uint64_t widget_usage_bar_width_percent = 100;
  std::optional<double> main_window_width;  // logical pixels
  std::optional<double> main_window_height;
  std::vector<ProviderProfile> provider_profiles;  // in the user's order
  bool start_in_tray = false;
  ColorMode main_window_color_mode = ColorMode::system;
  bool main_window_timeline_visible = true;
  bool reverse_usage_display = false;
  bool use_24_hour_time = false;
  bool anthropic_hide_org_selector = false;
  bool openai_hide_spark_usage = false;
  bool google_hide_claude_gpt_usage = false;
  // Hides Anthropic's weekly windows of single model families (Opus,
  // Sonnet, ...); its extra-usage pool still shows.
  bool anthropic_hide_model_windows = false;
  bool auto_start_on_boot = false;
  // Desktop notifications when a window's usage reaches a threshold, and
  // when such a window has reset.
  bool usage_notifications_enabled = true;
  // One or two whole percentages (1..100), ascending.
  std::vector<std::uint64_t> usage_notification_thresholds = {80, 95};

  // The record a new installation starts with; `language` is
  // default_language().
  static Settings defaults();

  // Reads a parsed value (members with equal names already merged by the
  // parser). Required keys: language, widgetVisible, widgetPosition,
  // widgetOpacity; other absent keys take their defaults. A key together
  // with its read alias is a duplicate field.
  static Result<Settings, std::string> from_value(const nlohmann::json& value);
  // Reads JSON text in document order: any field named twice is a
  // duplicate, and every message ends with " at line L column C".
  static Result<Settings, std::string> deserialize(std::string_view text);
  // Compact JSON, no white space. Every key is written, optionals as null.
  std::string serialize() const;
  // JSON indented by two blanks, as "settings.json" is stored; no line break
  // after the final "}".
  std::string serialize_pretty() const;

  bool operator==(const Settings&) const = default;
};

// Some members of Settings, named by their keys in "settings.json": the
// members a save changes, for a save that keeps every other member as the
// stored record has it.
class SettingsFields {
 public:
  // The members of these keys (each as written, not the names older files
  // used); error "unknown field `KEY`, expected one of `...`" for any other
  // text. A key given twice counts once.
  static Result<SettingsFields, std::string> from_keys(const std::vector<std::string>& keys);

  // Copies the members in this set from `from` into `to`.
  void copy(const Settings& from, Settings& to) const;
  bool contains(std::string_view key) const;

 private:
  std::uint32_t bits_ = 0;  // bit i: the member of key i in writing order
};

// Free-function spellings of the writers.
std::string serialize(const Settings& settings);
std::string serialize_pretty(const Settings& settings);
std::string serialize(const ProviderProfile& profile);
std::string serialize_pretty(const ProviderProfile& profile);

// Reads a ProviderKind from a parsed value: one of "openai", "anthropic",
// "google", "z_ai" (exact case), or the one-member map form {"google": null}.
Result<tessun::ProviderKind, std::string> provider_kind_from_value(const nlohmann::json& value);
// The same from JSON text, with the position suffix on every message.
Result<tessun::ProviderKind, std::string> provider_kind_deserialize(std::string_view text);

// Reads the `providerKind` argument of a command. The error is the reader's
// message; the command dispatcher wraps it into its invalid-argument text.
Result<tessun::ProviderKind, std::string> parse_provider_kind_arg(const nlohmann::json& argument);

}  // namespace meterlo::settings
