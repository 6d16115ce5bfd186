/*
 * Parses and writes the age v1 text header. parse_header walks lines with LineReader: the version
 * line, then any number of "-> " stanzas, each followed by body lines, and finally the "---" MAC
 * line. It records where the MAC input ends and where the payload begins. write_header builds the
 * same text with header_without_mac, MACs it under a key derived by HKDF from the file key, and
 * appends a space and the Base64 MAC. Both directions MAC the bytes up to and including "---", so
 * a header written here verifies when it is read back.
 */
#include "header.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base64.h"

namespace meterlo::age::detail {

namespace {

using Kind = AgeError::Kind;

constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kStanzaPrefix = "-> ";
constexpr std::string_view kMacPrefix = "---";
constexpr std::size_t kBodyColumns = 64;

// The six C whitespace characters, tested without depending on the locale.
bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A stanza type or argument: one or more printable ASCII characters, no space.
bool is_stanza_word(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    // Bytes at or above 0x80 are refused whether char is signed or not, and so are space and
    // control characters.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

// Splits the header into lines ending in "\n" without copying.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  // The next line without its "\n"; nothing when no complete line is left.
  std::optional<std::string_view> next() {
    // Text after the last "\n" is never returned, so a header without its final newline reads as
    // truncated.
    const std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return line;
  }

  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<Stanza, AgeError> parse_stanza(std::string_view line, LineReader& lines) {
  Stanza stanza;
  // An empty rest, a double space or a trailing space each yield an empty word, which is
  // MalformedStanza.
  std::string_view rest = line.substr(kStanzaPrefix.size());
  bool first = true;
  while (true) {
    const std::size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    if (!is_stanza_word(word)) return fail(AgeError::of(Kind::MalformedStanza));
    if (first) {
      stanza.type = word;
      first = false;
    } else {
      stanza.args.emplace_back(word);
    }
    if (space == std::string_view::npos) break;
    rest = rest.substr(space + 1);
  }
  // Full lines of 64 columns continue the body; the first shorter line,
  // possibly empty, ends it.
  while (true) {
    const auto body_line = lines.next();
    if (!body_line) return fail(AgeError::of(Kind::HeaderTruncated));
    // Lines over 64 columns are malformed, a line of exactly 64 continues the body, and a shorter
    // line ends it.
    if (body_line->size() > kBodyColumns) return fail(AgeError::of(Kind::MalformedStanza));
    // Each line is decoded on its own; a full 64-column line gives 48 bytes.
    auto decoded = base64_decode(*body_line);
    if (!decoded) return fail(AgeError::of(Kind::MalformedStanza));
    stanza.body.insert(stanza.body.end(), decoded->begin(), decoded->end());
    if (body_line->size() < kBodyColumns) break;
  }
  return stanza;
}

}  // namespace

Result<Header, AgeError> parse_header(std::span<const unsigned char> file) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());

  std::size_t start = 0;
  while (start < text.size() && is_ascii_space(text[start])) ++start;
  if (text.substr(start).starts_with(kArmorBegin)) return fail(AgeError::of(Kind::Armored));

  LineReader lines(text);
  const auto version = lines.next();
  // A missing or different first line, including an input with no newline at all, is NotAgeFile.
  if (!version || *version != kVersionLine) return fail(AgeError::of(Kind::NotAgeFile));

  Header header;
  while (true) {
    const std::size_t line_start = lines.position();
    const auto line = lines.next();
    // Input that ends before a MAC line is HeaderTruncated.
    if (!line) return fail(AgeError::of(Kind::HeaderTruncated));
    if (line->starts_with(kStanzaPrefix)) {
      auto stanza = parse_stanza(*line, lines);
      if (!stanza) return fail(std::move(stanza).error());
      header.stanzas.push_back(std::move(*stanza));
      continue;
    }
    if (line->starts_with(kMacPrefix)) {
      const std::string_view mac_text = line->substr(kMacPrefix.size());
      // "---" must be followed by a space, so "---x" is MalformedMac.
      if (!mac_text.starts_with(' ')) return fail(AgeError::of(Kind::MalformedMac));
      const auto mac = base64_decode(mac_text.substr(1));
      // The MAC must decode to exactly the size of header.mac; a 32-byte MAC is 43 Base64
      // characters.
      if (!mac || mac->size() != header.mac.size()) return fail(AgeError::of(Kind::MalformedMac));
      std::copy(mac->begin(), mac->end(), header.mac.begin());
      // Example: a MAC line starting at offset 120 gives mac_input_size 123, which covers "---"
      // but not the space; size points past the newline, where the payload begins.
      header.mac_input_size = line_start + kMacPrefix.size();
      header.size = lines.position();
      return header;
    }
    return fail(AgeError::of(Kind::UnexpectedHeaderLine));
  }
}

std::string header_without_mac(const std::vector<Stanza>& stanzas) {
  // Ends with "---" and no space, the same bytes that parse_header's mac_input_size covers.
  std::string out(kVersionLine);
  out += '\n';
  for (const Stanza& stanza : stanzas) {
    out += kStanzaPrefix;
    out += stanza.type;
    for (const std::string& arg : stanza.args) {
      out += ' ';
      out += arg;
    }
    out += '\n';
    out += wrap_stanza_body(stanza.body);
  }
  out += kMacPrefix;
  return out;
}

Result<std::array<unsigned char, 32>, AgeError> header_mac(const FileKey& file_key,
                                                           std::span<const unsigned char> covered) {
  // The MAC key is HKDF-SHA-256 of the file key with an empty salt and the info "header".
  static constexpr std::string_view kHeaderInfo = "header";
  auto mac_key = hkdf_sha256(file_key.span(), {}, kHeaderInfo);
  if (!mac_key) return fail(std::move(mac_key).error());
  return hmac_sha256(mac_key->span(), covered);
}

Result<std::string, AgeError> write_header(const std::vector<Stanza>& stanzas, const FileKey& file_key) {
  std::string out = header_without_mac(stanzas);
  const auto mac = header_mac(file_key, std::span(reinterpret_cast<const unsigned char*>(out.data()), out.size()));
  if (!mac) return fail(mac.error());
  // The space, the Base64 MAC and the newline complete the MAC line that parse_header expects.
  out += ' ';
  out += base64_encode(*mac);
  out += '\n';
  return out;
}

}  // namespace meterlo::age::detail
