// The settings readers: Settings::deserialize (JSON text, document order,
// positions) and Settings::from_value (a parsed value), with the
// ProviderProfile and ProviderKind readers beside them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "meterlo/strict_json.h"
#include "settings/settings.h"

using meterlo::settings::ProviderProfile;
using meterlo::settings::Settings;

namespace {

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// The message of every failed text read ends with its position.
template <class R>
void check_text_error(const R& read) {
  if (!read) FUZZ_CHECK(read.error().find(" at line ") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto from_text = Settings::deserialize(text);
  check_text_error(from_text);
  if (from_text) {
    FUZZ_CHECK(!has_nul(text));
    // Both writers' forms read back as the same record.
    const auto compact = Settings::deserialize(from_text->serialize());
    FUZZ_CHECK(compact && *compact == *from_text);
    const auto pretty = Settings::deserialize(from_text->serialize_pretty());
    FUZZ_CHECK(pretty && *pretty == *from_text);
  }
  const auto profile = ProviderProfile::deserialize(text);
  check_text_error(profile);
  if (profile) {
    const auto again = ProviderProfile::deserialize(profile->serialize());
    FUZZ_CHECK(again && *again == *profile);
  }
  check_text_error(meterlo::settings::provider_kind_deserialize(text));

  // Without members of one name (the strict reader refuses them) the two
  // ways of reading give the same record for the same document.
  const auto parsed = meterlo::json::parse_strict(text);
  if (!parsed) return 0;
  const auto from_value = Settings::from_value(*parsed);
  FUZZ_CHECK(from_value.has_value() == from_text.has_value());
  if (from_value) FUZZ_CHECK(*from_value == *from_text);
  const auto profile_value = ProviderProfile::from_value(*parsed);
  FUZZ_CHECK(profile_value.has_value() == profile.has_value());
  if (profile_value) FUZZ_CHECK(*profile_value == *profile);
  (void)meterlo::settings::provider_kind_from_value(*parsed);
  (void)meterlo::settings::parse_provider_kind_arg(*parsed);
  return 0;
}
