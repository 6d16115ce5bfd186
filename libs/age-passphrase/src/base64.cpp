/*
 * Adapts meterlo::base64 in standard unpadded mode to byte spans and wraps stanza bodies into
 * age's 64-column lines.
 */
#include "base64.h"

#include "meterlo/base64.h"

namespace meterlo::age::detail {

namespace {

constexpr std::size_t kColumns = 64;

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
  return meterlo::base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                 meterlo::base64::kStandardUnpadded);
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  auto decoded = meterlo::base64::decode(text, meterlo::base64::kStandardUnpadded);
  if (!decoded) return std::nullopt;
  return std::vector<unsigned char>(decoded->begin(), decoded->end());
}

std::string wrap_stanza_body(std::span<const unsigned char> body) {
  const std::string encoded = base64_encode(body);
  std::string out;
  // One newline for each full line, one for the last line, and one spare.
  out.reserve(encoded.size() + encoded.size() / kColumns + 2);
  std::size_t pos = 0;
  // Example: a 48-byte body encodes to 64 characters, giving one full line and then an empty line;
  // a 32-byte body gives 43 characters on one line.
  while (encoded.size() - pos >= kColumns) {
    out.append(encoded, pos, kColumns);
    out += '\n';
    pos += kColumns;
  }
  out.append(encoded, pos, std::string::npos);
  out += '\n';
  return out;
}

}  // namespace meterlo::age::detail
