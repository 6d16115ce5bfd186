/*
 * Writes and reads the JSON document inside an encrypted settings backup.
 * serialize_settings_backup builds it with SecureWriter straight into SecureBytes: the text of
 * Settings::serialize goes in unchanged, and each credential goes through write_credential.
 * parse_settings_backup parses with parse_strict and reads the fields through Node objects that
 * share one ErrorSink; WipeOnExit wipes every parsed string on each return. The settings are read
 * again from their own slice of the document, so Settings::deserialize sees them as it sees a
 * settings file. Error texts pass through without_values so that no value from the document
 * reaches a message.
 */
#include "backup/settings_backup.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <set>
#include <utility>

namespace meterlo::backup {
namespace {

using json::JsonError;
using json::Node;
using json::Value;

// Appends JSON text straight into wiped storage, so no token ever
// passes through an ordinary string.
class SecureWriter {
 public:
  // Keeps a reference only: `out` must outlive the writer.
  explicit SecureWriter(age::SecureBytes& out) : out_(out) {}

  void raw(std::string_view text) { out_.insert(out_.end(), text.begin(), text.end()); }
  void raw(char c) { out_.push_back(static_cast<unsigned char>(c)); }

  // A string literal, escaped the way the credential store writes it.
  void string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    raw('"');
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // The switch uses the char, and `byte` is its unsigned value for the control test; bytes of
      // 0x80 and above are copied as they are, so UTF-8 sequences stay unescaped.
      switch (c) {
        case '"':
          raw("\\\"");
          break;
        case '\\':
          raw("\\\\");
          break;
        case '\b':
          raw("\\b");
          break;
        case '\f':
          raw("\\f");
          break;
        case '\n':
          raw("\\n");
          break;
        case '\r':
          raw("\\r");
          break;
        case '\t':
          raw("\\t");
          break;
        default:
          if (byte < 0x20) {
            raw("\\u00");
            raw(kHex[byte >> 4]);
            raw(kHex[byte & 0x0F]);
          } else {
            raw(c);
          }
      }
    }
    raw('"');
  }

  void key(std::string_view name) {
    string(name);
    raw(':');
  }

  void integer(std::int64_t value) {
    std::array<char, 24> digits{};
    // 24 characters hold any int64 (at most 20 with the minus sign), so to_chars cannot run out of
    // room here.
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    raw(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
  }

 private:
  age::SecureBytes& out_;
};

// Writes the keys in a fixed order; accountId is written only when the credential has one.
void write_credential(SecureWriter& w, const tessun::AuthCredential& c) {
  w.raw('{');
  w.key("provider");
  w.string(tessun::json_name(c.provider));
  w.raw(',');
  w.key("type");
  w.string(tessun::json_name(c.type));
  w.raw(',');
  w.key("access");
  w.string(c.access);
  w.raw(',');
  w.key("refresh");
  w.string(c.refresh);
  w.raw(',');
  w.key("expires");
  w.integer(c.expires);
  if (c.account_id) {
    w.raw(',');
    w.key("accountId");
    w.string(*c.account_id);
  }
  w.raw('}');
}

// Wipes every string of a parsed document before the tree is freed.
void wipe_strings(Value& value) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    // Wipes the whole capacity, not just the size, so bytes beyond the current end of the string
    // are cleared too.
    age::secure_wipe(text.data(), text.capacity());
  } else if (value.is_structured()) {
    for (Value& child : value) wipe_strings(child);
  }
}

class WipeOnExit {
 public:
  explicit WipeOnExit(Value& value) : value_(value) {}
  // Runs on every return of parse_settings_backup, failures included.
  ~WipeOnExit() { wipe_strings(value_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Value& value_;
};

// Every key a backup document may hold, so that an error may name a key
// only when it is one of ours and not text from the document.
const std::set<std::string, std::less<>>& known_keys() {
  static const std::set<std::string, std::less<>> keys = [] {
    std::set<std::string, std::less<>> out = {
        "formatVersion", "appVersion", "exportedAt", "settings", "credentials", "providerProfileId", "credential",
        "provider",      "type",       "access",     "refresh",  "expires",     "accountId",         "providerId"};
    // The settings keys come from a serialized sample with one profile, so the set follows
    // whatever top-level and profile fields serialize writes.
    settings::Settings sample;
    sample.provider_profiles.push_back(settings::ProviderProfile{"x", tessun::ProviderKind::openai, {}});
    const Value parsed = Value::parse(sample.serialize());
    for (const auto& [key, value] : parsed.items()) out.insert(key);
    for (const auto& [key, value] : parsed.at("providerProfiles").at(0).items()) out.insert(key);
    return out;
  }();
  return keys;
}

// "<prefix> `key`" when `message` is that and the key is one of ours.
std::string keep_known_key(std::string_view message, std::string_view prefix) {
  // The caller has checked that `message` starts with `prefix`. For example, "missing field
  // `access`" is kept, while "missing field `foo`" becomes "missing field".
  const std::string_view quoted = message.substr(prefix.size());
  if (quoted.size() >= 2 && quoted.front() == '`' && quoted.back() == '`' &&
      known_keys().contains(quoted.substr(1, quoted.size() - 2))) {
    return std::string(message);
  }
  // Drops the prefix's trailing space.
  return std::string(prefix.substr(0, prefix.size() - 1));
}

// Reader messages quote the offending value ("invalid type: string \"...\",
// expected u64"); keep the kind of failure and what was expected.
std::string without_values(std::string_view message) {
  static constexpr std::string_view kMissing = "missing field ";
  static constexpr std::string_view kDuplicate = "duplicate field ";
  if (message.starts_with(kMissing)) return keep_known_key(message, kMissing);
  if (message.starts_with(kDuplicate)) return keep_known_key(message, kDuplicate);
  // Example: "invalid type: string \"abc\", expected u64" becomes "invalid type, expected u64".
  std::string head;
  for (const std::string_view kind : {"invalid type", "invalid value", "invalid length", "unknown variant"}) {
    if (message.starts_with(kind)) {
      head = kind;
      break;
    }
  }
  // Any message of another shape collapses to this fixed text.
  if (head.empty()) return "invalid value";
  // What was expected is the reader's own text; it comes last.
  const std::size_t expected = message.rfind(", expected ");
  if (expected != std::string_view::npos) head += message.substr(expected);
  return head;
}

// ---- The text of the `settings` member ----
//
// The settings are read from their own text with Settings::deserialize, in
// document order and with positions, as the settings file's text reader
// does. These helpers find that text in a document parse_strict has already
// accepted, so they may take its syntax for granted.

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  // Skips only the four JSON whitespace characters.
  return at;
}

// Past the string starting at `at` (its opening quote).
std::size_t skip_string(std::string_view text, std::size_t at) {
  // A backslash skips the character after it, so an escaped quote does not end the string; an
  // unterminated string returns text.size().
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return at;
}

// Past the value starting at `at`.
std::size_t skip_value(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return skip_string(text, at);
  // Scalars such as numbers, true, false and null end at the first delimiter or blank, or at the
  // end of the text.
  if (text[at] != '{' && text[at] != '[') return std::min(text.find_first_of(",]} \t\n\r", at), text.size());
  // One depth counts both bracket kinds; this works because the document is already valid. Strings
  // are skipped whole, so brackets inside them are not counted.
  int depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      at = skip_string(text, at);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return at + 1;
    ++at;
  }
  return at;
}

// The name of the member whose key string starts at `at`, escapes decoded.
std::string member_name(std::string_view text, std::size_t at, std::size_t end) {
  const std::string_view token = text.substr(at, end - at);
  // Without escapes, the name is the token minus its quotes. With escapes, the token is parsed as
  // a JSON string; if that fails, the name is empty and matches no wanted name.
  if (token.find('\\') == std::string_view::npos) return std::string(token.substr(1, token.size() - 2));
  auto decoded = json::parse_strict(token);
  return decoded && decoded->is_string() ? decoded->get<std::string>() : std::string();
}

// Where the value of the top-level member `name` starts, and its length.
std::optional<std::pair<std::size_t, std::size_t>> member_value_span(std::string_view text, std::string_view name) {
  // Walks only the top-level members; each nested value is skipped whole.
  std::size_t at = skip_blanks(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  at = skip_blanks(text, at + 1);
  while (at < text.size() && text[at] == '"') {
    const std::size_t key_end = skip_string(text, at);
    // The decoded name is compared, so a key spelled with escapes matches just as parse_strict
    // read it.
    const bool wanted = member_name(text, at, key_end) == name;
    at = skip_blanks(text, key_end);
    // Assumes the ':' comes right after the blanks, which holds for text parse_strict has
    // accepted.
    at = skip_blanks(text, at + 1);  // the ':'
    const std::size_t value_end = skip_value(text, at);
    // The first member with the wanted name is taken.
    if (wanted) return std::make_pair(at, value_end - at);
    at = skip_blanks(text, value_end);
    if (at < text.size() && text[at] == ',') at = skip_blanks(text, at + 1);
  }
  return std::nullopt;
}

// Reads the settings from their text at `start` of the document. On failure
// the error carries the reader's message without any value of the document,
// and the reader's position, counted in the whole document.
std::optional<JsonError> read_settings_text(std::string_view document, std::size_t start, std::size_t length,
                                            settings::Settings& out) {
  // deserialize sees only the slice, so the line and column it reports count from the slice's
  // start.
  auto record = settings::Settings::deserialize(document.substr(start, length));
  if (record) {
    out = std::move(record).value();
    return std::nullopt;
  }
  JsonError e;
  e.kind = JsonError::Kind::Invalid;
  e.path = "settings";
  std::string_view message = record.error();
  // Every message of the reader ends with " at line L column C".
  static constexpr std::string_view kLine = " at line ", kColumn = " column ";
  std::size_t line = 0, column = 0;
  const std::size_t suffix = message.rfind(kLine);
  const std::size_t column_at = message.rfind(kColumn);
  const auto number = [&](std::size_t from, std::size_t to, std::size_t& value) {
    return std::from_chars(message.data() + from, message.data() + to, value).ptr == message.data() + to;
  };
  // Both numbers must parse exactly up to their ends. Otherwise the position is not set and the
  // message is kept whole.
  if (suffix != std::string_view::npos && column_at != std::string_view::npos && column_at > suffix &&
      number(suffix + kLine.size(), column_at, line) && number(column_at + kColumn.size(), message.size(), column)) {
    message = message.substr(0, suffix);
    // Finds the document line where the slice starts and the offset at which that line begins.
    std::size_t start_line = 1, line_start = 0;
    for (std::size_t i = 0; i < start; ++i) {
      if (document[i] == '\n') {
        ++start_line;
        line_start = i + 1;
      }
    }
    e.line = start_line + line - 1;
    e.column = line == 1 ? start - line_start + column : column;
  }
  // The position suffix is already cut off here; without_values then removes any quoted value.
  e.message = without_values(message);
  return e;
}

// Reads exactly `count` digits. `ok` is only ever set to false, never back to true, so a caller
// can chain several reads and check once.
std::uint32_t read_digits(std::string_view text, std::size_t at, std::size_t count, bool& ok) {
  std::uint32_t value = 0;
  if (at + count > text.size()) {
    ok = false;
    return 0;
  }
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      ok = false;
      return 0;
    }
    value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
  }
  return value;
}

std::uint32_t days_in_month(std::uint32_t year, std::uint32_t month) {
  static constexpr std::array<std::uint32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap years: 2000 is one, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // `month` must be 1 to 12; is_rfc3339_date_time checks that before it calls here.
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::string_view app_version() {
  // The value comes from the METERLO_BACKUP_APP_VERSION macro given at build time.
  return METERLO_BACKUP_APP_VERSION;
}

SettingsBackup SettingsBackup::create(settings::Settings settings, std::vector<BackupCredential> credentials) {
  SettingsBackup backup;
  backup.format_version = kBackupFormatVersion;
  backup.app_version = std::string(backup::app_version());
  // The export time is taken when the backup is created, not when it is written.
  backup.exported_at = format_exported_at(std::chrono::system_clock::now());
  backup.settings = std::move(settings);
  backup.credentials = std::move(credentials);
  return backup;
}

age::SecureBytes serialize_settings_backup(const SettingsBackup& backup) {
  std::string settings_text = backup.settings.serialize();
  age::SecureBytes out;
  // Sized ahead (256 bytes for the fixed members, 1024 per credential) so the buffer seldom has to
  // grow.
  out.reserve(settings_text.size() + 256 + backup.credentials.size() * 1024);
  SecureWriter w(out);
  w.raw('{');
  w.key("formatVersion");
  w.integer(backup.format_version);
  w.raw(',');
  w.key("appVersion");
  w.string(backup.app_version);
  w.raw(',');
  w.key("exportedAt");
  w.string(backup.exported_at);
  w.raw(',');
  w.key("settings");
  // The settings text is valid JSON from serialize, so it is copied in as it is, with no escaping.
  w.raw(settings_text);
  // The copy in the ordinary string is wiped over its full capacity before the string is freed.
  age::secure_wipe(settings_text.data(), settings_text.capacity());
  w.raw(',');
  w.key("credentials");
  w.raw('[');
  bool first = true;
  for (const BackupCredential& entry : backup.credentials) {
    if (!first) w.raw(',');
    first = false;
    w.raw('{');
    w.key("providerProfileId");
    w.string(entry.provider_profile_id);
    w.raw(',');
    w.key("credential");
    write_credential(w, entry.credential);
    w.raw('}');
  }
  // Closes the credentials array and then the root object.
  w.raw("]}");
  return out;
}

meterlo::Result<SettingsBackup, JsonError> parse_settings_backup(std::span<const unsigned char> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto parsed = json::parse_strict(text);
  if (!parsed) return meterlo::fail(std::move(parsed).error());
  // Set up right after the parse, so every return below wipes the tree.
  WipeOnExit wipe(*parsed);

  json::ErrorSink sink;
  // All Nodes report to `sink`. The date check, the settings read and the credentials loop run
  // only while the sink is still ok.
  const Node root(&*parsed, "", sink);
  SettingsBackup backup;
  if (!root.expect_object()) return meterlo::fail(sink.error());

  backup.format_version = root.required("formatVersion").as_u32();
  backup.app_version = root.required("appVersion").as_string();
  const Node exported_at = root.required("exportedAt");
  backup.exported_at = exported_at.as_string();
  if (sink.ok() && !is_rfc3339_date_time(backup.exported_at)) {
    exported_at.fail(JsonError::Kind::Invalid, "invalid value, expected an RFC 3339 date-time");
  }
  const Node settings_node = root.required("settings");
  if (sink.ok()) {
    // The settings are read from the raw text, not from the parsed tree, so deserialize keeps
    // document order and can report positions.
    const auto span = member_value_span(text, "settings");
    if (!span) {
      settings_node.fail(JsonError::Kind::Invalid, "invalid value");  // parse_strict found it: cannot happen
    } else if (auto error = read_settings_text(text, span->first, span->second, backup.settings)) {
      sink.set(std::move(*error));
    }
  }
  const Node credentials = root.required("credentials");
  if (sink.ok()) {
    // An element that is not an object, or whose fields fail, is not added; its error goes to the
    // sink, and the check after the loop fails the whole parse.
    credentials.for_each_element([&](const Node& element) {
      if (!element.expect_object()) return;
      BackupCredential entry;
      entry.provider_profile_id = element.required("providerProfileId").as_string();
      entry.credential = tessun::read_auth_credential(element.required("credential"), /*allow_array_form=*/true);
      if (element.ok()) backup.credentials.push_back(std::move(entry));
    });
  }
  if (!sink.ok()) return meterlo::fail(sink.error());
  return backup;
}

std::string describe_parse_error(const JsonError& error) {
  // Works on a copy, so the caller's error stays unchanged.
  JsonError safe = error;
  safe.message = without_values(error.message);
  switch (error.kind) {
    case JsonError::Kind::Syntax:
    case JsonError::Kind::Eof:
    case JsonError::Kind::TrailingCharacters:
    case JsonError::Kind::Depth:
      // Syntax-level errors keep their full message. The value-level kinds keep only the text from
      // without_values.
      safe.message = error.message;  // the parser's fixed texts
      break;
    case JsonError::Kind::Duplicate:
    case JsonError::Kind::Missing:
    case JsonError::Kind::Type:
    case JsonError::Kind::Invalid:
      break;
  }
  return "Invalid backup document: " + safe.to_string();
}

std::string format_exported_at(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds toward negative infinity, so a time before the epoch still has a fraction of zero
  // or more.
  const auto seconds_part = floor<seconds>(time);
  const auto nanos = duration_cast<nanoseconds>(time - seconds_part).count();
  const time_t stamp = system_clock::to_time_t(seconds_part);
  struct tm utc {};
  gmtime_r(&stamp, &utc);
  std::array<char, 32> text{};
  // The fixed format has 19 characters, which fit in the 32-character buffer.
  const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out(text.data(), length);
  if (nanos != 0) {
    std::array<char, 16> fraction{};
    std::snprintf(fraction.data(), fraction.size(), "%09lld", static_cast<long long>(nanos));
    std::size_t digits = 9;
    // Uses 3, 6 or 9 fraction digits, the fewest that lose nothing. For example, 120000000 ns
    // gives ".120", 123456000 ns gives ".123456", and 123456789 ns gives ".123456789".
    if (nanos % 1'000'000 == 0) {
      digits = 3;
    } else if (nanos % 1'000 == 0) {
      digits = 6;
    }
    out += '.';
    out.append(fraction.data(), digits);
  }
  // The text always ends in 'Z', because the time was converted with gmtime_r.
  out += 'Z';
  return out;
}

bool is_rfc3339_date_time(std::string_view text) {
  bool ok = true;
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return false;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
  const std::uint32_t year = read_digits(text, 0, 4, ok);
  const std::uint32_t month = read_digits(text, 5, 2, ok);
  const std::uint32_t day = read_digits(text, 8, 2, ok);
  const std::uint32_t hour = read_digits(text, 11, 2, ok);
  const std::uint32_t minute = read_digits(text, 14, 2, ok);
  const std::uint32_t second = read_digits(text, 17, 2, ok);
  // A second of 60 is allowed, for a leap second. The day is checked against the month's length,
  // including February 29 in leap years.
  if (!ok || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (text[at] == '.') {
    const std::size_t digits_start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // A dot must be followed by at least one digit; any number of digits is accepted.
    if (at == digits_start) return false;
  }
  if (at >= text.size()) return false;
  if (text[at] == 'Z' || text[at] == 'z') return at + 1 == text.size();
  if (text[at] != '+' && text[at] != '-') return false;
  // After the sign, the offset must be exactly HH:MM and must end the text.
  if (text.size() != at + 6 || text[at + 3] != ':') return false;
  const std::uint32_t offset_hours = read_digits(text, at + 1, 2, ok);
  const std::uint32_t offset_minutes = read_digits(text, at + 4, 2, ok);
  return ok && offset_hours <= 23 && offset_minutes <= 59;
}

}  // namespace meterlo::backup
