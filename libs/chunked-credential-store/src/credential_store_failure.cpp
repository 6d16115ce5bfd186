/*
 * Describes failures of the platform's credential storage and checks names and texts before they
 * reach it. Each factory fills the kind plus, where it applies, a detail, the attribute concerned
 * and a limit, which to_string() turns into a message. The two validators return the first failure
 * they find, or success.
 */
#include <cstdint>
#include <utility>

#include "haspel/chunked_credential_store.h"
#include "meterlo/utf8.h"

namespace haspel {

CredentialStoreFailure CredentialStoreFailure::no_entry() {
  return {Kind::NoEntry, {}, {}, 0};
}

CredentialStoreFailure CredentialStoreFailure::no_storage_access(std::string detail) {
  return {Kind::NoStorageAccess, std::move(detail), {}, 0};
}

CredentialStoreFailure CredentialStoreFailure::platform_failure(std::string detail) {
  return {Kind::PlatformFailure, std::move(detail), {}, 0};
}

CredentialStoreFailure CredentialStoreFailure::bad_encoding() {
  return {Kind::BadEncoding, {}, {}, 0};
}

// Callers here pass the byte limit that the attribute's size exceeded.
CredentialStoreFailure CredentialStoreFailure::too_long(std::string attribute, std::size_t limit) {
  return {Kind::TooLong, {}, std::move(attribute), limit};
}

CredentialStoreFailure CredentialStoreFailure::invalid(std::string attribute, std::string reason) {
  return {Kind::Invalid, std::move(reason), std::move(attribute), 0};
}

std::string CredentialStoreFailure::to_string() const {
  switch (kind_) {
    case Kind::NoEntry:
      return "No matching entry found in secure storage";
    case Kind::NoStorageAccess:
      return "Couldn't access platform secure storage: " + detail_;
    case Kind::PlatformFailure:
      return "Platform secure storage failure: " + detail_;
    case Kind::BadEncoding:
      return "Data is not UTF-8 encoded";
    case Kind::TooLong:
      return "Attribute '" + attribute_ + "' is longer than platform limit of " + std::to_string(limit_) + " chars";
    case Kind::Invalid:
      return "Attribute " + attribute_ + " is invalid: " + detail_;
  }
  return {};
}

meterlo::Result<void, CredentialStoreFailure> validate_credential_names(const std::string& target,
                                                                        const std::string& user,
                                                                        const std::string& comment) {
  // Lengths are checked in bytes first, in this order, so a user that is too long is reported
  // before an empty or long target. An empty user passes.
  if (user.size() > kMaxUserBytes) return meterlo::fail(CredentialStoreFailure::too_long("user", kMaxUserBytes));
  if (target.empty()) return meterlo::fail(CredentialStoreFailure::invalid("target", "cannot be empty"));
  if (target.size() > kMaxTargetBytes) {
    return meterlo::fail(CredentialStoreFailure::too_long("target", kMaxTargetBytes));
  }
  if (comment.size() > kMaxCommentBytes) {
    return meterlo::fail(CredentialStoreFailure::too_long("comment", kMaxCommentBytes));
  }
  // Names travel as D-Bus strings (and as C strings on other platforms).
  const std::pair<const char*, const std::string*> names[] = {
      {"user", &user}, {"target", &target}, {"comment", &comment}};
  // The encoding checks run after every length check, go through user, target and then comment,
  // and stop at the first name that fails.
  for (const auto& [attribute, value] : names) {
    if (!meterlo::is_valid_utf8(*value)) {
      return meterlo::fail(CredentialStoreFailure::invalid(attribute, "not valid UTF-8"));
    }
    if (value->find('\0') != std::string::npos) {
      return meterlo::fail(CredentialStoreFailure::invalid(attribute, "contains a NUL character"));
    }
  }
  return {};
}

meterlo::Result<void, CredentialStoreFailure> validate_credential_text(std::string_view text) {
  if (!meterlo::is_valid_utf8(text)) return meterlo::fail(CredentialStoreFailure::bad_encoding());
  // Code points above U+FFFF (four-byte sequences) take two UTF-16 units;
  // every other code point takes one.
  std::size_t units = 0;
  // Invalid UTF-8 has already been refused, so every byte here is either a lead byte or a
  // continuation byte of a well-formed sequence. For "a€😀" (1, 3 and 4 bytes) the count is 1 + 1 +
  // 2 = 4 units.
  for (const char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte
    units += byte >= 0xF0 ? 2 : 1;
  }
  // Each UTF-16 unit takes two bytes, so the four units above need 8 bytes against the limit.
  if (units * 2 > kMaxTextUtf16Bytes) {
    return meterlo::fail(CredentialStoreFailure::too_long("password encoded as UTF-16", kMaxTextUtf16Bytes));
  }
  return {};
}

}  // namespace haspel
