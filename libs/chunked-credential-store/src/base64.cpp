/*
 * Encodes Base64 with OpenSSL's EVP_EncodeBlock, one block at a time, and decodes it by hand with
 * strict checks. The decoder reads one group of four symbols at a time and looks for padding only
 * in the last group.
 */
#include "base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace haspel {

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // EVP_EncodeBlock takes an int length: feed it whole groups of three bytes.
  constexpr std::size_t kBlock = 3 * 4096;
  // Each block of 4096 three-byte groups becomes 4096 four-symbol groups, plus the NUL that
  // EVP_EncodeBlock writes. Because kBlock is a multiple of three, "=" padding can appear only
  // after the final block.
  std::array<unsigned char, kBlock / 3 * 4 + 1> buffer{};
  for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, bytes.size() - at);
    const int written =
        EVP_EncodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n));
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
  }
  return out;
}

namespace {

// Value of a Base64 symbol, or -1.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

meterlo::Result<std::string, std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return meterlo::fail(std::string("invalid input length"));
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::size_t padding = 0;
    if (last) {
      // An "=" earlier than the last group, or in the third place without one in the fourth, gets
      // -1 from symbol_value and is reported as invalid padding.
      if (text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
    }
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      const int v = symbol_value(text[at + k]);
      if (v < 0) {
        return meterlo::fail(text[at + k] == '=' ? "invalid padding at offset " + std::to_string(at + k)
                                                 : "invalid symbol at offset " + std::to_string(at + k));
      }
      group = group << 6 | static_cast<std::uint32_t>(v);
    }
    // For "QQ==", Q is 16, so the group is 16<<6|16 = 0x410. Shifted 12 bits it is 0x410000, which
    // passes the 0xFFFF check and yields the byte 0x41. For "QR==" the result is 0x411000 and is
    // rejected.
    group <<= 6 * padding;
    // The bits after the last whole byte must be zero in canonical text.
    const std::uint32_t unused = padding == 2 ? 0xFFFFu : padding == 1 ? 0xFFu : 0u;
    if ((group & unused) != 0) {
      return meterlo::fail("invalid last symbol at offset " + std::to_string(at + 3 - padding));
    }
    out.push_back(static_cast<char>(group >> 16 & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

}  // namespace haspel
