#include "settings/settings.h"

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
  settings.language = default_language();
  return settings;
}

namespace detail {

const EnumTable<tessun::ProviderKind, 4>& provider_kinds() {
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
