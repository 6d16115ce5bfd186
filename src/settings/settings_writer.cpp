// The two writers of Settings and ProviderProfile. Written by hand rather
// than through nlohmann's dump: the key order is fixed, escaping is minimal
// and doubles keep their ".0".
#include <vector>

#include "meterlo/json_text.h"
#include "meterlo/utf8.h"
#include "settings/settings.h"
#include "settings/settings_reading.h"

namespace meterlo::settings {
namespace {

// Everything is appended to one string. The empty_ stack holds one flag per open container, and
// that flag decides whether a comma and a line break come before the next item. In pretty mode
// each open level indents by two spaces.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void begin(char bracket) {
    out_ += bracket;
    empty_.push_back(true);
  }
  // An empty container closes on its own line: "{}" or "[]".
  void end(char bracket) {
    const bool empty = empty_.back();
    empty_.pop_back();
    // The break follows the pop, so a non-empty container's closing bracket is indented at its
    // parent's depth.
    if (!empty) line_break();
    out_ += bracket;
  }
  // Starts an array element.
  void element() {
    // A comma goes before every item except the first in its container.
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
    // The indent counts the open containers. A member of the top-level object gets 2 spaces, and a
    // member of a map nested inside it gets 4.
    line_break();
  }
  // Starts an object member.
  void key(std::string_view name) {
    element();
    string(name);
    // The colon is written after the key string. In compact mode nothing separates it from the
    // value.
    out_ += pretty_ ? ": " : ":";
  }

  void string(std::string_view text) {
    out_ += '"';
    // Text that is not valid UTF-8 is passed through to_valid_utf8 before escaping, instead of
    // being written byte for byte.
    if (is_valid_utf8(text)) {
      detail::append_escaped(out_, text);
    } else {
      detail::append_escaped(out_, to_valid_utf8(text));
    }
    out_ += '"';
  }
  void unsigned_number(std::uint64_t value) { out_ += std::to_string(value); }
  void number(double value) { out_ += json::number_text(value); }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void null() { out_ += "null"; }
  void optional_string(const std::optional<std::string>& value) { value ? string(*value) : null(); }
  void optional_number(const std::optional<double>& value) { value ? number(*value) : null(); }

  // The buffer is moved out, so the writer is finished after this call.
  std::string take() { return std::move(out_); }

 private:
  void line_break() {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * empty_.size(), ' ');
  }

  bool pretty_;
  std::string out_;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
};

void write_profile(Writer& w, const ProviderProfile& p) {
  w.begin('{');
  w.key("id");
  w.string(p.id);
  w.key("kind");
  w.string(tessun::json_name(p.kind));
  w.key("nickname");
  w.optional_string(p.nickname);
  w.end('}');
}

void write_settings(Writer& w, const Settings& s) {
  using detail::kSettingsKeys;
  using F = detail::SettingsField;
  // Key spellings come from kSettingsKeys, indexed by the field's enum value. The order of the
  // keys in the output is the order of the calls below.
  auto key = [&](F field) { w.key(kSettingsKeys[static_cast<std::size_t>(field)]); };

  w.begin('{');
  key(F::provider_refresh_intervals);
  w.begin('{');
  // Iterating the std::map yields profile ids in sorted order, so equal settings always produce
  // the same text.
  for (const auto& [profile_id, seconds] : s.provider_refresh_intervals) {  // std::map: byte order
    w.key(profile_id);
    w.unsigned_number(seconds);
  }
  w.end('}');
  key(F::language);
  w.string(s.language);
  key(F::widget_visible);
  w.boolean(s.widget_visible);
  key(F::widget_display_mode);
  w.string(json_name(s.widget_display_mode));
  key(F::widget_position);
  w.string(s.widget_position);
  key(F::widget_monitor_id);
  w.optional_string(s.widget_monitor_id);
  key(F::widget_provider_ids);
  w.begin('[');
  for (const std::string& id : s.widget_provider_ids) {
    w.element();
    w.string(id);
  }
  w.end(']');
  key(F::widget_opacity);
  w.number(s.widget_opacity);
  key(F::widget_usage_bar_width_percent);
  w.unsigned_number(s.widget_usage_bar_width_percent);
  key(F::main_window_width);
  w.optional_number(s.main_window_width);
  key(F::main_window_height);
  w.optional_number(s.main_window_height);
  key(F::provider_profiles);
  w.begin('[');
  for (const ProviderProfile& profile : s.provider_profiles) {
    w.element();
    // A nested profile shares the writer, so its braces and indentation follow the current depth.
    write_profile(w, profile);
  }
  w.end(']');
  key(F::start_in_tray);
  w.boolean(s.start_in_tray);
  key(F::main_window_color_mode);
  w.string(json_name(s.main_window_color_mode));
  key(F::main_window_timeline_visible);
  w.boolean(s.main_window_timeline_visible);
  key(F::reverse_usage_display);
  w.boolean(s.reverse_usage_display);
  key(F::use_24_hour_time);
  w.boolean(s.use_24_hour_time);
  key(F::anthropic_hide_org_selector);
  w.boolean(s.anthropic_hide_org_selector);
  key(F::openai_hide_spark_usage);
  w.boolean(s.openai_hide_spark_usage);
  key(F::google_hide_claude_gpt_usage);
  w.boolean(s.google_hide_claude_gpt_usage);
  key(F::anthropic_hide_model_windows);
  w.boolean(s.anthropic_hide_model_windows);
  key(F::auto_start_on_boot);
  w.boolean(s.auto_start_on_boot);
  key(F::usage_notifications_enabled);
  w.boolean(s.usage_notifications_enabled);
  key(F::usage_notification_thresholds);
  w.begin('[');
  for (const std::uint64_t threshold : s.usage_notification_thresholds) {
    w.element();
    w.unsigned_number(threshold);
  }
  w.end(']');
  w.end('}');
}

template <class Record, class Write>
std::string write(const Record& record, bool pretty, Write&& write_record) {
  Writer w(pretty);
  write_record(w, record);
  return w.take();
}

}  // namespace

std::string serialize(const Settings& settings) {
  return write(settings, false, write_settings);
}
std::string serialize_pretty(const Settings& settings) {
  return write(settings, true, write_settings);
}
std::string serialize(const ProviderProfile& profile) {
  return write(profile, false, write_profile);
}
std::string serialize_pretty(const ProviderProfile& profile) {
  return write(profile, true, write_profile);
}

// These members forward to the free functions, so both paths produce identical text.
std::string Settings::serialize() const {
  return settings::serialize(*this);
}
std::string Settings::serialize_pretty() const {
  return settings::serialize_pretty(*this);
}
std::string ProviderProfile::serialize() const {
  return settings::serialize(*this);
}
std::string ProviderProfile::serialize_pretty() const {
  return settings::serialize_pretty(*this);
}

}  // namespace meterlo::settings
