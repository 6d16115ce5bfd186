// The update feed: one JSON document naming the newest release and where
// its signed payload lies: the archive of the programs
// (update/program_archive.h), or for a copy run from an AppImage the new
// AppImage. The document's form is the same for both.
//
//   {"version": "0.6.0", "notes": "…", "pub_date": "2026-12-20T12:00:00Z",
//    "platforms": {
//      "linux-x86_64": {"url": "https://…/meterlo-0.6.0-linux-x86_64.tar.gz", "signature": "…"},
//      "linux-x86_64-launcher": {"url": "https://…/meterlo-0.6.0-linux-x86_64-launcher.tar.gz",
//                                "signature": "…"}}}
//
// One feed serves copies before and after the launcher. Releases up to
// 0.5.4 read only their platform's entry ("linux-x86_64", else the top
// level) and take an archive of exactly two programs: that entry keeps the
// archive of the resident and the windows program. An install with a
// launcher needs the launcher in the archive, so the archive of three
// programs has an entry of its own, named after the platform's with
// "-launcher": no older release asks for that name, and a reader of this
// version asks for it first. `url` and `signature` come from the first of
// this machine's launcher entry, its platform entry and the top level that
// the document has (a null entry counts as one, and fails); either missing
// is an error. A feed written before the launcher (no launcher entry) still
// reads as it did. `signature` is the Base64 text of the payload's minisign
// signature, over the whole file. docs/releasing.md says how a release
// writes it.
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

// The key of the entry of a platform's archive with the launcher:
// "linux-x86_64-launcher" for "linux-x86_64".
std::string launcher_platform_key(std::string_view platform);

// Reads a feed by the strict JSON rule; `version` must be a semantic
// version and `pub_date`, when given, an RFC 3339 date-time. The download
// is `platform`'s launcher entry, else its entry, else the top level's.
// The error names the member, never quoting the text.
meterlo::Result<UpdateFeed, std::string> read_update_feed(std::string_view text,
                                                          std::string_view platform = current_platform_key());

// Whether `text` is an RFC 3339 date-time ("2025-06-01T12:00:00.5+09:00").
bool is_rfc3339_date_time(std::string_view text);

}  // namespace meterlo::update
