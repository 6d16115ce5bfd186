/*
 * Reads and rewrites opencode's auth.json with POSIX calls. read_bytes and read_document turn the
 * file into a parsed value, read_opencode_entry picks one key from it, and write_opencode_entry
 * merges one key into the root and passes the indented text to write_atomic. Existence is probed
 * with stat, which follows links and treats every failure as absence. Only the writer separates
 * ENOENT from other failures, so a file it cannot look at is not started afresh.
 */
#include "integration/opencode_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"
#include "meterlo/write_atomic.h"

namespace meterlo::integration::opencode {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kFolderMode = 0700;

std::string errno_text(int error) {
  return std::strerror(error);
}

// Closes the descriptor once, at the end of scope. Copying is deleted so no second close can
// happen, and a negative value from a failed open is never closed.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads in 16 KiB chunks until read returns 0 and retries on EINTR. Any other failure of open or
// read gives its strerror text, such as "Is a directory" when a folder sits at the path.
meterlo::Result<std::string, std::string> read_bytes(const fs::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return meterlo::fail(errno_text(errno));
  std::string bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return meterlo::fail(errno_text(errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// The reader's error by kind and position. A duplicate member's message
// names the key, which is a piece of the file, so it is left out.
std::string format_error_text(const meterlo::json::JsonError& error) {
  using Kind = meterlo::json::JsonError::Kind;
  std::string text;
  switch (error.kind) {
    case Kind::Syntax:
    case Kind::Eof:
    case Kind::TrailingCharacters:
    case Kind::Depth:
      text = error.message;  // fixed texts
      break;
    case Kind::Duplicate:
      text = "duplicate field";
      break;
    case Kind::Missing:
      text = "missing field";
      break;
    case Kind::Type:
      text = "invalid type";
      break;
    case Kind::Invalid:
      text = "invalid value";
      break;
  }
  if (error.line != 0) text += " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
  return text;
}

// Reads and parses an existing file.
meterlo::Result<JsonValue, std::string> read_document(const fs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return meterlo::fail("Failed to read Opencode auth file: " + bytes.error());
  // Checked before parsing, so bad bytes get the read prefix rather than the format prefix.
  if (!meterlo::is_valid_utf8(*bytes)) {
    return meterlo::fail(std::string("Failed to read Opencode auth file: stream did not contain valid UTF-8"));
  }
  auto parsed = meterlo::json::parse_strict(*bytes);
  if (!parsed) return meterlo::fail("Invalid Opencode auth file format: " + format_error_text(parsed.error()));
  return std::move(parsed).value();
}

bool entry_exists(const fs::path& path) {
  struct stat info {};
  // Any stat failure, ENOTDIR or EACCES included, reads as absent, and so does a dangling link.
  return ::stat(path.c_str(), &info) == 0;
}

// Creates `folder` and every missing folder above it, each with mode 0700;
// folders that exist keep their mode.
meterlo::Result<void, std::string> create_private_folders(const fs::path& folder) {
  std::vector<fs::path> missing;
  // Walks upward, collecting missing folders from deepest to highest, until it reaches an existing
  // entry, an empty path or the root, where parent_path returns the path itself. With .local
  // present, missing holds opencode and then share, and the loop below creates share first. If
  // .local is a file it counts as existing, so mkdir of share fails with ENOTDIR.
  for (fs::path at = folder; !at.empty() && !entry_exists(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kFolderMode) == 0) continue;
    // errno is saved first because the stat below may overwrite it. An EEXIST is accepted only
    // when the entry is now a folder.
    const int error = errno;
    struct stat info {};
    // Someone else may have created it meanwhile.
    if (error == EEXIST && ::stat(it->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    return meterlo::fail(errno_text(error));
  }
  return {};
}

// A file reached through a symbolic link is replaced at the link's target,
// so the link itself survives.
fs::path replacement_target(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow the link, while canonical resolves the whole chain. If
  // canonical fails, the link path itself is returned.
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return path;
  const fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

}  // namespace

meterlo::Result<fs::path, std::string> opencode_auth_path(app::ShellServices& shell) {
  const fs::path home = shell.home_dir();
  if (home.empty()) return meterlo::fail(std::string("Failed to get home directory: no home folder is known"));
  if (!home.is_absolute()) {
    return meterlo::fail(std::string("Failed to get home directory: the home folder is not an absolute path"));
  }
  return home / ".local" / "share" / "opencode" / "auth.json";
}

JsonValue opencode_auth_value(const tessun::AuthCredential& credential) {
  // An object keeps its keys in byte order: access, accountId, expires, refresh, type.
  JsonValue value = JsonValue::object();
  value["access"] = credential.access;
  if (credential.account_id) value["accountId"] = *credential.account_id;
  value["expires"] = credential.expires;
  value["refresh"] = credential.refresh;
  value["type"] = std::string(tessun::json_name(credential.type));
  return value;
}

meterlo::Result<std::optional<JsonValue>, std::string> read_opencode_entry(const fs::path& path, std::string_view key) {
  // Any stat failure gives an empty result here, while the writer accepts only ENOENT as absence.
  if (!entry_exists(path)) return std::optional<JsonValue>();
  auto document = read_document(path);
  if (!document) return meterlo::fail(std::move(document).error());
  if (!document->is_object()) return std::optional<JsonValue>();
  const auto found = document->find(key);
  if (found == document->end()) return std::optional<JsonValue>();
  return std::optional<JsonValue>(std::move(*found));
}

meterlo::Result<void, std::string> write_opencode_entry(const fs::path& path, std::string_view key, JsonValue value) {
  if (!path.has_parent_path() || !path.has_filename()) return meterlo::fail(std::string("Invalid Opencode path"));
  const fs::path folder = path.parent_path();
  // An existing file in the folder's place is not created over. The stat of the file below then
  // fails with ENOTDIR and the write stops.
  if (!entry_exists(folder)) {
    auto created = create_private_folders(folder);
    if (!created) return meterlo::fail("Failed to create Opencode directory: " + created.error());
  }

  JsonValue root = JsonValue::object();
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    auto document = read_document(path);
    if (!document) return meterlo::fail(std::move(document).error());
    if (document->is_object()) root = std::move(document).value();
  } else if (errno != ENOENT) {
    // Only a file that is surely absent may be started afresh; one we
    // cannot look at might hold other providers' credentials.
    return meterlo::fail("Failed to read Opencode auth file: " + errno_text(errno));
  }

  // The whole old value under the key is replaced, so members that were added to this entry are
  // dropped.
  root[std::string(key)] = std::move(value);
  const std::string text = pretty_json_text(root);
  auto replaced = meterlo::write_atomic(replacement_target(path), text, meterlo::FileAccess::owner_only);
  if (!replaced) return meterlo::fail("Failed to write Opencode auth file: " + replaced.error());
  return {};
}

}  // namespace meterlo::integration::opencode
