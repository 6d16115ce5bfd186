// The reader of "app-config.yaml" (parse_app_config), which start-up and the
// configuration watcher share. Any text gives a record or an error, quickly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "settings/app_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = meterlo::settings::parse_app_config(text);
  if (!config) FUZZ_CHECK(!config.error().empty());
  return 0;
}
