// The opencode tool's credential file, "<home>/.local/share/opencode/auth.json":
// a JSON object keyed by provider name. Meterlo reads and writes only the
// key of one provider and keeps every other member as it is.
//
// Everything here uses the file system synchronously on the calling
// thread; no lock guards the file, so of two concurrent writers the later
// one wins. Error texts carry I/O error texts and, for unparsable files, the
// JSON reader's kind and position only, never a piece of the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell_services.h"
#include "integration/json_value.h"
#include "meterlo/result.h"
#include "tessun/auth_credential.h"

namespace meterlo::integration::opencode {

// "<home>/.local/share/opencode/auth.json" with the home folder the shell
// reports; "Failed to get home directory: ..." when that is empty or not
// an absolute path.
meterlo::Result<std::filesystem::path, std::string> opencode_auth_path(app::ShellServices& shell);

// The credential as opencode stores it: its JSON form without "provider",
// keys "access", "accountId" (only when there is one), "expires",
// "refresh", "type"; "expires" is an integer.
JsonValue opencode_auth_value(const tessun::AuthCredential& credential);

// The value under `key` in the file at `path`: nullopt when no entry can be
// read at the path, when the root is not an object, or when the key is
// missing. Fails with "Failed to read Opencode auth file: ..." when the
// file cannot be read or is not UTF-8, and "Invalid Opencode auth file
// format: ..." when it is not JSON.
meterlo::Result<std::optional<JsonValue>, std::string> read_opencode_entry(const std::filesystem::path& path,
                                                                           std::string_view key);

// Sets `key` of the file at `path` to `value` and keeps every other member.
// Creates missing folders with mode 0700; a missing file, or one whose
// root is not an object, starts from an empty object. The whole document is
// written indented (pretty_json_text) and replaces the file atomically with
// mode 0600; a file behind a symbolic link is replaced where the link
// points. A file that cannot be read or parsed is left untouched and the
// call fails ("Failed to read Opencode auth file: ...", "Invalid Opencode
// auth file format: ..."); other failures: "Invalid Opencode path",
// "Failed to create Opencode directory: ...", "Failed to write Opencode
// auth file: ...".
meterlo::Result<void, std::string> write_opencode_entry(const std::filesystem::path& path, std::string_view key,
                                                        JsonValue value);

}  // namespace meterlo::integration::opencode
