// The settings backup document as it comes out of a decrypted file:
// parse_settings_backup, its error text, and validate_backup.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "backup/backup_validation.h"
#include "backup/settings_backup.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = meterlo::backup::parse_settings_backup(bytes);
  if (!parsed) {
    FUZZ_CHECK(meterlo::backup::describe_parse_error(parsed.error()).starts_with("Invalid backup document: "));
    return 0;
  }
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  (void)meterlo::backup::validate_backup(*parsed);
  // What we write of it reads back the same.
  const auto written = meterlo::backup::serialize_settings_backup(*parsed);
  const auto again = meterlo::backup::parse_settings_backup(written);
  FUZZ_CHECK(again && *again == *parsed);
  return 0;
}
