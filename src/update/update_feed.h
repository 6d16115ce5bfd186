// The update feed: one JSON document naming the newest release and where
// its signed payload lies: the archive of both programs
// (update/program_archive.h), or for a copy run from an AppImage the new
// AppImage. The document's form is the same for both.
//
//   {"version": "0.5.5", "notes": "…", "pub_date": "2025-06-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
//
// `url` and `signature` come from this machine's entry of `platforms` when
// it has one, else from the top level; either missing is an error.
// `signature` is the Base64 text of the payload's minisign signature, over
// the whole file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "meterlo/result.h"
#include "update/semver.h"

namespace meterlo::update {

struct UpdateFeed {
  std::string version_text;
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The key of this build's entry in `platforms`: "linux-x86_64" and the like.
std::string_view current_platform_key();

// Reads a feed by the strict JSON rule; `version` must be a semantic
// version and `pub_date`, when given, an RFC 3339 date-time. The error
// names the member, never quoting the text.
meterlo::Result<UpdateFeed, std::string> read_update_feed(std::string_view text,
                                                          std::string_view platform = current_platform_key());

// Whether `text` is an RFC 3339 date-time ("2025-06-01T12:00:00.5+09:00").
bool is_rfc3339_date_time(std::string_view text);

}  // namespace meterlo::update
