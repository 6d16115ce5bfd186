// The stored credential on its way out of the credential store: the meta
// entry's text, the chunks' Base64, the credential's JSON and the keyring's
// reading rules, over an in-memory back end (never the real keyring).
//
// Input: the meta entry's text, then each chunk's text, separated by the
// byte 0x1E. The whole input is also read as one credential text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/keyring.h"
#include "fuzz_check.h"
#include "haspel/chunked_credential_store.h"
#include "haspel/memory_credential_backend.h"
#include "metadata.h"
#include "meterlo/strict_json.h"
#include "tessun/auth_credential.h"

namespace {

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The credential's own JSON, in both forms.
  for (const bool array_form : {false, true}) {
    const auto credential = tessun::parse_auth_credential(text, array_form);
    if (!credential) continue;
    FUZZ_CHECK(!has_nul(text));
    const auto again = tessun::parse_auth_credential(tessun::serialize_auth_credential(*credential));
    FUZZ_CHECK(again && *again == *credential);
  }
  if (const auto value = meterlo::json::parse_strict(text)) {
    (void)meterlo::auth::keyring::read_stored_credential(*value, tessun::ProviderKind::anthropic);
  }

  // The meta entry and the chunks, through the store.
  const std::vector<std::string> parts = split(text, '\x1e');
  const auto metadata = haspel::parse_metadata(parts[0]);
  if (metadata) FUZZ_CHECK(!has_nul(parts[0]));

  auto backend = std::make_shared<haspel::MemoryCredentialBackend>();
  auto store = haspel::ChunkedCredentialStore::create(backend, "fuzz", 1280, 4);
  FUZZ_CHECK(store);
  const std::string key = meterlo::auth::keyring::credential_key("profile-1");
  backend->put_raw(store->target_name(haspel::ChunkedCredentialStore::meta_entry(key)), parts[0]);
  // Under the names the meta entry gives them (its generation's, when it has one).
  const std::uint64_t generation = metadata && metadata->generation ? *metadata->generation : 0;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    backend->put_raw(store->target_name(haspel::ChunkedCredentialStore::chunk_entry(key, generation, i - 1)), parts[i]);
  }
  const auto loaded = meterlo::auth::keyring::load(*store, tessun::ProviderKind::openai, "profile-1");
  if (loaded && *loaded) {
    FUZZ_CHECK(metadata);
    FUZZ_CHECK((*loaded)->provider == tessun::ProviderKind::openai);
  }
  return 0;
}
