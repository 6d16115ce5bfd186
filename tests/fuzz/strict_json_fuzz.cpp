// The strict JSON reader (meterlo/strict_json.h), in both duplicate modes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"

using meterlo::json::Duplicates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;

  auto strict = meterlo::json::parse_strict(text);
  auto merged = meterlo::json::parse_strict(text, Duplicates::keep_last);
  for (const auto* parsed : {&strict, &merged}) {
    if (*parsed) continue;
    const auto& error = parsed->error();
    FUZZ_CHECK(!error.message.empty());
    FUZZ_CHECK(error.path.empty());
    FUZZ_CHECK(error.line <= lines);
    FUZZ_CHECK(error.line == 0 || error.column >= 1);
  }
  // Refusing members of one name is the only difference between the modes:
  // the strict mode may stop earlier, at a duplicate.
  if (strict) FUZZ_CHECK(merged && *merged == *strict);
  if (!merged) {
    FUZZ_CHECK(!strict);
    FUZZ_CHECK(strict.error().kind == meterlo::json::JsonError::Kind::Duplicate ||
               strict.error().to_string() == merged.error().to_string());
  }
  if (!merged) return 0;

  // Accepted text is one whole value: no NUL byte, valid UTF-8.
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  FUZZ_CHECK(meterlo::is_valid_utf8(text));
  // What nlohmann writes of it reads back the same.
  auto again = meterlo::json::parse_strict(merged->dump());
  FUZZ_CHECK(again && *again == *merged);
  return 0;
}
