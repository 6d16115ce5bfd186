// The update feed as the updater reads a downloaded body (update/updater.cpp):
// UTF-8 repair, read_update_feed with its semantic version and RFC 3339
// date, then what the updater takes from it before any download: the
// version's order against the running one, the minisign signature text and
// the address policy.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "meterlo/base64.h"
#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"
#include "update/minisign.h"
#include "update/semver.h"
#include "update/update_feed.h"
#include "update/url_policy.h"

namespace update = meterlo::update;
namespace minisign = meterlo::update::minisign;
using meterlo::json::Value;

namespace {

constexpr std::string_view kPlatform = "linux-x86_64";
constexpr std::string_view kOtherPlatform = "windows-x86_64";

bool same(const update::SemVer& a, const update::SemVer& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre_release == b.pre_release;
}

bool same(const update::UpdateFeed& a, const update::UpdateFeed& b) {
  return a.version_text == b.version_text && same(a.version, b.version) && a.notes == b.notes &&
         a.pub_date == b.pub_date && a.url == b.url && a.signature == b.signature;
}

// MAJOR.MINOR.PATCH[-PRE], the version without its build metadata.
std::string version_text(const update::SemVer& version) {
  std::string out =
      std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
  for (std::size_t i = 0; i < version.pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + version.pre_release[i];
  return out;
}

void check_version(const update::UpdateFeed& feed) {
  const update::SemVer& version = feed.version;
  // The text is the version, then build metadata or nothing.
  const std::string core = version_text(version);
  FUZZ_CHECK(feed.version_text.starts_with(core));
  FUZZ_CHECK(feed.version_text.size() == core.size() || feed.version_text[core.size()] == '+');
  const auto again = update::parse_semver(core);
  FUZZ_CHECK(again && same(*again, version));

  // An order: reflexive, antisymmetric, a release above its pre-releases.
  FUZZ_CHECK(update::compare(version, version) == 0);
  for (const char* other : {"0.0.0", "0.5.4", "0.5.5-rc.1", "0.5.5-rc.1.2", "0.5.5-alpha", "0.5.5", "1.0.0-0A",
                            "18446744073709551615.0.0"}) {
    const auto w = update::parse_semver(other);
    FUZZ_CHECK(w);
    FUZZ_CHECK(update::compare(version, *w) == -update::compare(*w, version));
    if (same(version, *w)) FUZZ_CHECK(update::compare(version, *w) == 0);
  }
  if (!version.pre_release.empty()) {
    update::SemVer release = version;
    release.pre_release.clear();
    FUZZ_CHECK(update::compare(version, release) < 0 && update::compare(release, version) > 0);
  }
}

// The download as read by hand from the parsed document: the platform's
// launcher entry of `platforms` when there is one, else the platform's
// entry, else the top level.
void check_download(const Value& root, const update::UpdateFeed& feed, std::string_view platform) {
  const Value* download = &root;
  if (const auto platforms = root.find("platforms"); platforms != root.end() && platforms->is_object()) {
    if (const auto launcher = platforms->find(update::launcher_platform_key(platform)); launcher != platforms->end()) {
      download = &*launcher;
    } else if (const auto entry = platforms->find(std::string(platform)); entry != platforms->end()) {
      download = &*entry;
    }
  }
  FUZZ_CHECK(download->is_object());
  FUZZ_CHECK(download->at("url") == feed.url);
  FUZZ_CHECK(download->at("signature") == feed.signature);
  FUZZ_CHECK(root.at("version") == feed.version_text);
}

// A feed written back, with the download at the top level or under this
// platform's entry, reads as the same record.
void check_written_again(const update::UpdateFeed& feed) {
  for (const bool under_platform : {false, true}) {
    nlohmann::ordered_json out = {{"version", feed.version_text}};
    if (feed.notes) out["notes"] = *feed.notes;
    if (feed.pub_date) out["pub_date"] = *feed.pub_date;
    nlohmann::ordered_json download = {{"url", feed.url}, {"signature", feed.signature}};
    if (under_platform) {
      out["platforms"] = {{std::string(kPlatform), download}};
    } else {
      out.update(download);
    }
    const auto again = update::read_update_feed(out.dump(), kPlatform);
    FUZZ_CHECK(again && same(*again, feed));
  }
}

// The signature file written back (lines ending in CRLF, so a trusted
// comment ending in CR keeps it) reads as the same signature.
void check_signature(const minisign::Signature& signature) {
  FUZZ_CHECK(signature.trusted_comment.find('\n') == std::string::npos);
  std::string bytes = signature.algorithm == minisign::Algorithm::prehashed ? "ED" : "Ed";
  bytes.append(signature.key_id.begin(), signature.key_id.end());
  bytes.append(signature.signature.begin(), signature.signature.end());
  const std::string global(signature.global_signature.begin(), signature.global_signature.end());
  const std::string file = "untrusted comment: again\r\n" + meterlo::base64::encode(bytes, meterlo::base64::kStandard) +
                           "\r\ntrusted comment: " + signature.trusted_comment + "\r\n" +
                           meterlo::base64::encode(global, meterlo::base64::kStandard) + "\r\n";
  const auto again = minisign::parse_signature(meterlo::base64::encode(file, meterlo::base64::kStandard));
  FUZZ_CHECK(again);
  FUZZ_CHECK(again->algorithm == signature.algorithm && again->key_id == signature.key_id &&
             again->signature == signature.signature && again->trusted_comment == signature.trusted_comment &&
             again->global_signature == signature.global_signature);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void check_url_policy(std::string_view url) {
  const bool https = lower(url.substr(0, 8)) == "https://";
  if (update::check_url(url, update::UrlPolicy::https_only)) FUZZ_CHECK(https);
  if (update::check_url(url, update::UrlPolicy::loopback_only)) {
    FUZZ_CHECK(https || lower(url.substr(0, 7)) == "http://");
    const std::string_view rest = url.substr(url.find("://") + 3);
    FUZZ_CHECK(rest.substr(0, rest.find_first_of("/?#")).find('@') == std::string_view::npos);
  }
}

bool is_ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
}

// Error texts name members but never quote values: a value holding a
// character outside ASCII (no fixed text has one) must not show up in one,
// unless a member name holds it too.
void collect(const Value& value, std::string& names, std::vector<std::string>& texts) {
  if (value.is_string()) texts.push_back(value.get<std::string>());
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      names += name;
      names += '\n';
      collect(member, names, texts);
    }
  }
  if (value.is_array()) {
    for (const auto& element : value) collect(element, names, texts);
  }
}

void check_error_quotes_nothing(const Value& root, const std::string& error) {
  std::string names;
  std::vector<std::string> texts;
  collect(root, names, texts);
  for (const std::string& text : texts) {
    if (is_ascii(text) || names.find(text) != std::string::npos) continue;
    FUZZ_CHECK(error.find(text) == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body = meterlo::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(meterlo::is_valid_utf8(body));

  const auto feed = update::read_update_feed(body, kPlatform);
  const auto parsed = meterlo::json::parse_strict(body);
  // The dates and the version are read on their own too, as any text.
  (void)update::is_rfc3339_date_time(body);
  (void)update::parse_semver(body);

  if (!feed) {
    FUZZ_CHECK(!feed.error().empty());
    if (parsed) check_error_quotes_nothing(*parsed, feed.error());
    return 0;
  }
  FUZZ_CHECK(parsed && parsed->is_object());
  FUZZ_CHECK(body.find('\0') == std::string::npos);
  check_download(*parsed, *feed, kPlatform);
  check_version(*feed);
  if (feed->pub_date) {
    FUZZ_CHECK(update::is_rfc3339_date_time(*feed->pub_date));
    // RFC 3339 takes "t" and "z" for "T" and "Z".
    std::string upper = *feed->pub_date;
    for (char& c : upper) {
      if (c == 't' || c == 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    FUZZ_CHECK(update::is_rfc3339_date_time(upper));
  }
  check_written_again(*feed);

  // Another platform picks another download and nothing else: when its read
  // fails, it fails on the download.
  const auto other = update::read_update_feed(body, kOtherPlatform);
  if (other) {
    FUZZ_CHECK(other->version_text == feed->version_text && other->notes == feed->notes &&
               other->pub_date == feed->pub_date);
    check_download(*parsed, *other, kOtherPlatform);
  } else {
    FUZZ_CHECK(other.error().find("url") != std::string::npos ||
               other.error().find("signature") != std::string::npos ||
               other.error().find(kOtherPlatform) != std::string::npos);
  }

  // The signature text is Base64 of the signature file; the file's own
  // reader is also given the text as it is, so the fuzzer can reach its
  // lines without getting through Base64 first.
  for (const auto& signature :
       {minisign::parse_signature(feed->signature), minisign::parse_signature_file(feed->signature)}) {
    if (signature) {
      check_signature(*signature);
    } else {
      const std::string message = signature.error().message();
      FUZZ_CHECK(!message.empty() && is_ascii(message));
    }
  }
  check_url_policy(feed->url);
  return 0;
}
