#include "auth/provider_profile_id.h"

#include <cstdio>

namespace meterlo::auth {
namespace {

void append_unicode_escape(std::string& out, unsigned code_point) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u{%x}", code_point);
  out += buffer;
}

}  // namespace

std::string debug_profile_id(std::string_view profile_id) {
  std::string out = "ProviderProfileId(\"";
  for (std::size_t i = 0; i < profile_id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(profile_id[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      append_unicode_escape(out, byte);
    } else if (byte == 0xc2 && i + 1 < profile_id.size() && static_cast<unsigned char>(profile_id[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(profile_id[i + 1]) <= 0x9f) {
      // C1 control characters (U+0080..U+009F) are escaped as well.
      append_unicode_escape(out, static_cast<unsigned char>(profile_id[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += "\")";
  return out;
}

}  // namespace meterlo::auth
