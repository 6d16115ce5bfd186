// The sign-in redirect: the request target as the loopback listener reads
// it (path and query), the form decoding of the query, and the redirect
// check (check_callback_query) that picks the code.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "callback_request.h"
#include "fuzz_check.h"
#include "meterlo/utf8.h"
#include "tessun/oauth.h"

namespace {

void check_query(const kestrow::QueryMap& query) {
  for (const auto& [name, value] : query) {
    FUZZ_CHECK(meterlo::is_valid_utf8(name));
    FUZZ_CHECK(meterlo::is_valid_utf8(value));
  }
  const auto code = tessun::check_callback_query(query, "state-1", tessun::ProviderKind::openai);
  if (!code) return;
  FUZZ_CHECK(!query.contains("error"));
  FUZZ_CHECK(query.at("state") == "state-1");
  FUZZ_CHECK(query.at("code") == *code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto target = kestrow::detail::parse_request_target(text)) {
    FUZZ_CHECK(target->path.starts_with("/"));
    FUZZ_CHECK(target->query.find('#') == std::string::npos);
    check_query(kestrow::detail::parse_form_query(target->query));
  }
  check_query(kestrow::detail::parse_form_query(text));
  (void)kestrow::detail::percent_decode(text);
  return 0;
}
