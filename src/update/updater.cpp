#include "update/updater.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "desktop/linux_desktop.h"
#include "http/client.h"
#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "meterlo/stale_temporaries.h"
#include "meterlo/utf8.h"
#include "update/elf_check.h"
#include "update/minisign.h"
#include "update/program_archive.h"
#include "update/semver.h"
#include "update/update_feed.h"

namespace meterlo::update {
namespace {

std::string errno_text(int error) {
  return std::strerror(error);
}

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool is_success(std::uint16_t status) {
  return status >= 200 && status <= 299;
}

// The name of a download in progress beside the program, before mkstemp's six characters.
constexpr std::string_view kDownloadPrefix = ".meterlo-update-";

constexpr const char* kNoProgramFileText = "the program's own file cannot be found";

enum class Replaceable { yes, no_file, not_writable };

Replaceable replaceable(const std::filesystem::path& target) {
  struct stat info {};
  if (target.empty() || ::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Replaceable::no_file;
  const auto folder = target.parent_path();
  if (::access(target.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return Replaceable::not_writable;
  }
  return Replaceable::yes;
}

// The windows program may be missing (a copy of the resident alone): the
// update then puts it into its folder, which this user must be able to write.
Replaceable windows_replaceable(const std::filesystem::path& target) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    return ::access(target.parent_path().c_str(), W_OK | X_OK) == 0 ? Replaceable::yes : Replaceable::not_writable;
  }
  return replaceable(target);
}

// A file of our own next to the target, created exclusively; removed on
// destruction unless it was moved into place.
class TemporaryFile {
 public:
  static meterlo::Result<TemporaryFile, std::string> create_in(const std::filesystem::path& folder,
                                                               std::string_view prefix = kDownloadPrefix) {
    std::string pattern = (folder / (std::string(prefix) + "XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return meterlo::fail("cannot create a temporary file next to the program: " + errno_text(errno));
    return TemporaryFile(fd, pattern);
  }
  TemporaryFile(TemporaryFile&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  meterlo::Result<void, std::string> write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return meterlo::fail("cannot write the download: " + errno_text(errno));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  meterlo::Result<void, std::string> flush() {
    if (::fsync(fd_) != 0) return meterlo::fail("cannot flush the download: " + errno_text(errno));
    return {};
  }

  // Renames the file over `target` with `rename_file`: 0, or -1 with errno.
  int move_over(const std::filesystem::path& target, const std::function<int(const char*, const char*)>& rename_file) {
    if (rename_file(path_.c_str(), target.c_str()) != 0) return -1;
    path_.clear();
    return 0;
  }
  // Leaves the file where it is on destruction: the next start needs it.
  void keep() { path_.clear(); }

 private:
  TemporaryFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// A second name for a file that is about to be replaced, beside it and
// named like a download (so an install cut off by the process's end leaves
// nothing the next start keeps, once it has read the install's record);
// unlinked on destruction unless taken back or kept.
class AsideLink {
 public:
  static meterlo::Result<AsideLink, std::string> make(const std::filesystem::path& file) {
    // mkostemp picks a free name; link() needs it free again, and another
    // process taking it in between is answered by trying another one.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::string name = (file.parent_path() / (std::string(kDownloadPrefix) + "XXXXXX")).string();
      const int fd = ::mkostemp(name.data(), O_CLOEXEC);
      if (fd < 0) return meterlo::fail("cannot keep the old program aside: " + errno_text(errno));
      ::close(fd);
      ::unlink(name.c_str());
      if (::link(file.c_str(), name.c_str()) == 0) return AsideLink(name);
      if (errno != EEXIST) return meterlo::fail("cannot keep the old program aside: " + errno_text(errno));
    }
    return meterlo::fail(std::string("cannot keep the old program aside: no free name"));
  }
  AsideLink(AsideLink&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  AsideLink& operator=(AsideLink&&) = delete;
  ~AsideLink() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Renames the old file back over `target`; 0, or -1 with errno.
  int put_back(const std::filesystem::path& target, const std::function<int(const char*, const char*)>& rename_file) {
    if (rename_file(path_.c_str(), target.c_str()) != 0) return -1;
    path_.clear();
    return 0;
  }
  const std::filesystem::path& path() const { return path_; }
  // Leaves the second name on destruction: the next start needs it.
  void keep() { path_.clear(); }

 private:
  explicit AsideLink(std::string path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

void flush_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::fsync(fd);  // the new file is in place either way
    ::close(fd);
  }
}

// A checked new file and the file it replaces.
struct Placement {
  TemporaryFile* file;
  std::filesystem::path target;
  const char* what;  // "program", "windows program": for the error text
};

// A file's identity, to tell which file a name holds now.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return FileId{info.st_dev, info.st_ino};
}

// One file of an install as its record keeps it.
struct JournalEntry {
  std::filesystem::path target;
  std::filesystem::path new_file;  // the checked new program, until renamed
  FileId new_id;
  std::filesystem::path aside;  // the old program's second name; empty: there was none
};

// The record of an install of both programs in progress, beside the
// resident (".meterlo-install-" and mkstemp's six characters): which new
// file goes over which target, and the old file's second name. Written and
// flushed before the first rename, removed once the install is over, so an
// install cut off between its renames leaves it, and the next start
// finishes or undoes the install from it (finish_interrupted_installs)
// before the download names it lists are swept as leftovers; while it
// stays, the sweep leaves them. It names only the program's own files
// (ProgramFiles); one naming any other is not acted on.
//
// Its text: NUL-separated fields (no path holds a NUL), a header, four
// fields a file (target, new file, the new file's "device:inode", second
// name or empty), and an end mark: a record cut off while being written
// lacks it, and no rename happened before it was whole.
constexpr std::string_view kInstallPrefix = ".meterlo-install-";
constexpr std::string_view kJournalHeader = "meterlo install 1";
constexpr std::string_view kJournalEnd = "end";

std::string journal_text(const std::vector<JournalEntry>& entries) {
  std::string text(kJournalHeader);
  text += '\0';
  for (const JournalEntry& entry : entries) {
    for (const std::string& field :
         {entry.target.string(), entry.new_file.string(),
          std::to_string(entry.new_id.device) + ":" + std::to_string(entry.new_id.inode), entry.aside.string()}) {
      text += field;
      text += '\0';
    }
  }
  text += kJournalEnd;
  text += '\0';
  return text;
}

std::optional<FileId> parse_file_id(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::uint64_t device = 0, inode = 0;
  const auto device_text = text.substr(0, colon), inode_text = text.substr(colon + 1);
  const auto [device_end, device_error] =
      std::from_chars(device_text.data(), device_text.data() + device_text.size(), device);
  const auto [inode_end, inode_error] =
      std::from_chars(inode_text.data(), inode_text.data() + inode_text.size(), inode);
  if (device_error != std::errc() || device_end != device_text.data() + device_text.size() ||
      inode_error != std::errc() || inode_end != inode_text.data() + inode_text.size()) {
    return std::nullopt;
  }
  return FileId{static_cast<dev_t>(device), static_cast<ino_t>(inode)};
}

// A new file or second name the record may name: one of our download
// names beside its target. Anything else is no record of ours, and
// nothing it names is touched.
bool is_our_leftover(const std::filesystem::path& file, const std::filesystem::path& target) {
  return file.parent_path() == target.parent_path() && is_temporary_name(file.filename().native(), kDownloadPrefix);
}

// nullopt for a record cut off while being written, or not of this form.
std::optional<std::vector<JournalEntry>> parse_journal(std::string_view text) {
  std::vector<std::string_view> fields;
  while (!text.empty()) {
    const auto end = text.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // cut off inside a field
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  if (fields.size() < 2 || fields.front() != kJournalHeader || fields.back() != kJournalEnd ||
      (fields.size() - 2) % 4 != 0) {
    return std::nullopt;
  }
  std::vector<JournalEntry> entries;
  for (std::size_t i = 1; i + 1 < fields.size(); i += 4) {
    JournalEntry entry;
    entry.target = std::string(fields[i]);
    entry.new_file = std::string(fields[i + 1]);
    const auto id = parse_file_id(fields[i + 2]);
    entry.aside = std::string(fields[i + 3]);
    if (!id || !entry.target.is_absolute() || !is_our_leftover(entry.new_file, entry.target) ||
        (!entry.aside.empty() && !is_our_leftover(entry.aside, entry.target))) {
      return std::nullopt;
    }
    entry.new_id = *id;
    entries.push_back(std::move(entry));
  }
  if (entries.size() < 2) return std::nullopt;
  return entries;
}

// The first target of a record that is not one of the program's own
// files at its place (or one named twice); nullopt when all are. A record
// beside the programs may be planted: finishing it would rename over or
// remove whatever it names, so it may name only these.
std::optional<std::filesystem::path> foreign_target(const std::vector<JournalEntry>& entries,
                                                    const ProgramFiles& programs) {
  std::vector<std::filesystem::path> own;
  for (const auto* file : {&programs.resident, &programs.windows, &programs.launcher}) {
    if (!file->empty()) own.push_back(*file);
  }
  for (const JournalEntry& entry : entries) {
    const auto at = std::find(own.begin(), own.end(), entry.target);
    if (at == own.end()) return entry.target;
    own.erase(at);
  }
  return std::nullopt;
}

// The new files and old files' second names a record names: what a later
// start needs to finish or undo its install.
void add_named_files(const std::vector<JournalEntry>& entries, std::vector<std::filesystem::path>& files) {
  for (const JournalEntry& entry : entries) {
    files.push_back(entry.new_file);
    if (!entry.aside.empty()) files.push_back(entry.aside);
  }
}

// A path from a record as a log line may show it: valid UTF-8 without
// control characters (a planted record's text must not forge log lines).
std::string shown_path(const std::filesystem::path& path) {
  std::string text = to_valid_utf8(path.string());
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

void flush_folders(const std::vector<JournalEntry>& entries) {
  std::vector<std::filesystem::path> folders;
  for (const JournalEntry& entry : entries) {
    const auto folder = entry.target.parent_path();
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  for (const auto& folder : folders) flush_folder(folder);
}

// The record of one install, removed on destruction unless kept.
class InstallJournal {
 public:
  static meterlo::Result<InstallJournal, std::string> write(const std::vector<JournalEntry>& entries) {
    auto file = TemporaryFile::create_in(entries.front().target.parent_path(), kInstallPrefix);
    if (!file) return meterlo::fail("cannot record the install: " + file.error());
    if (auto written = file->write_all(journal_text(entries)); !written) {
      return meterlo::fail("cannot record the install: " + written.error());
    }
    if (auto flushed = file->flush(); !flushed) return meterlo::fail("cannot record the install: " + flushed.error());
    // The record, the second names and the new files reach the disk
    // before any rename does.
    flush_folders(entries);
    return InstallJournal(std::move(file).value());
  }
  void keep() { file_.keep(); }

 private:
  explicit InstallJournal(TemporaryFile file) : file_(std::move(file)) {}
  TemporaryFile file_;
};

// Renames each new file over its target, in order. The old files keep a
// second name until all are in place: if a rename fails, the files already
// replaced get their old files back (a target that did not exist goes
// again), so the copy never holds a mixed pair. With more than one file
// the install is recorded first (InstallJournal), so that an end of the
// process between the renames is finished by the next start; when putting
// an old file back fails too, the record, the second names and the new
// files are kept for it.
meterlo::Result<void, std::string> put_in_place(const std::vector<Placement>& placements,
                                                const std::function<int(const char*, const char*)>& rename_file) {
  std::vector<std::optional<AsideLink>> asides;
  for (const Placement& placement : placements) {
    if (auto flushed = placement.file->flush(); !flushed) return flushed;
    std::error_code error;
    // A single file's rename is the whole install: nothing is put back
    // after it. Of two, both old files keep a second name, so that the
    // next start can also undo an install cut off between the renames.
    if (placements.size() == 1 || !std::filesystem::exists(std::filesystem::symlink_status(placement.target, error))) {
      asides.emplace_back();
      continue;
    }
    auto aside = AsideLink::make(placement.target);
    if (!aside) return meterlo::fail(std::move(aside).error());
    asides.emplace_back(std::move(aside).value());
  }
  std::optional<InstallJournal> journal;
  if (placements.size() > 1) {
    std::vector<JournalEntry> entries;
    for (std::size_t i = 0; i < placements.size(); ++i) {
      const auto id = file_id(placements[i].file->path());
      if (!id) return meterlo::fail("cannot record the install: " + errno_text(errno));
      entries.push_back(JournalEntry{placements[i].target, placements[i].file->path(), *id,
                                     asides[i] ? asides[i]->path() : std::filesystem::path()});
    }
    auto written = InstallJournal::write(entries);
    if (!written) return meterlo::fail(std::move(written).error());
    journal.emplace(std::move(written).value());
  }
  for (std::size_t i = 0; i < placements.size(); ++i) {
    if (placements[i].file->move_over(placements[i].target, rename_file) == 0) continue;
    const int failed = errno;
    std::string text = std::string("cannot put the new ") + placements[i].what + " in place: " + errno_text(failed);
    bool mixed = false;
    for (std::size_t j = i; j-- > 0;) {
      const bool restored = asides[j] ? asides[j]->put_back(placements[j].target, rename_file) == 0
                                      : ::unlink(placements[j].target.c_str()) == 0;
      if (!restored) {
        mixed = true;
        const std::string why = errno_text(errno);
        text += std::string("; the old ") + placements[j].what + " could not be put back: " + why;
        METERLO_LOG_ERROR("put_in_place", "Failed to put back the old file(path: {}, error: {})",
                          placements[j].target.string(), why);
      }
    }
    if (mixed && journal) {
      journal->keep();
      for (auto& aside : asides) {
        if (aside) aside->keep();
      }
      for (const Placement& placement : placements) placement.file->keep();
    }
    return meterlo::fail(std::move(text));
  }
  for (const Placement& placement : placements) flush_folder(placement.target.parent_path());
  return {};  // the record, then the second names, go with this function
}

// How the next start found an install cut off by the process's end.
enum class InstallEnd {
  nothing_replaced,  // before the first rename: the old programs are there
  all_replaced,      // after the last rename: the new programs are there
  finished,          // between: the rest of the new files were put in place
  rolled_back,       // between, and the rest could not go: the old files are back
  stuck,             // between, and neither way went: the record stays for the next start
};

InstallEnd finish_install(const std::vector<JournalEntry>& entries) {
  std::vector<bool> replaced;
  for (const JournalEntry& entry : entries) replaced.push_back(file_id(entry.target) == entry.new_id);
  const auto count = static_cast<std::size_t>(std::count(replaced.begin(), replaced.end(), true));
  InstallEnd end = InstallEnd::finished;
  if (count == 0) {
    end = InstallEnd::nothing_replaced;
  } else if (count == entries.size()) {
    end = InstallEnd::all_replaced;
  } else {
    // Forward first: the program that runs this is the new resident, put
    // in place by the first rename; its windows program is to match it.
    for (std::size_t i = 0; i < entries.size() && end == InstallEnd::finished; ++i) {
      if (replaced[i]) continue;
      if (file_id(entries[i].new_file) == entries[i].new_id &&
          ::rename(entries[i].new_file.c_str(), entries[i].target.c_str()) == 0) {
        replaced[i] = true;
      } else {
        end = InstallEnd::rolled_back;
      }
    }
    // Else back: each replaced file's old one returns (a target that did
    // not exist goes again). A resident that runs the new version finds
    // its file replaced and starts it in its place at the windows
    // program's hello.
    for (std::size_t i = 0; i < entries.size() && end == InstallEnd::rolled_back; ++i) {
      if (!replaced[i]) continue;
      const bool restored = entries[i].aside.empty()
                                ? ::unlink(entries[i].target.c_str()) == 0
                                : ::rename(entries[i].aside.c_str(), entries[i].target.c_str()) == 0;
      if (!restored) end = InstallEnd::stuck;
    }
  }
  if (end == InstallEnd::stuck) return end;
  flush_folders(entries);
  // What is left of the install: a new file not put in place, an old file
  // not put back.
  for (const JournalEntry& entry : entries) {
    if (file_id(entry.new_file) == entry.new_id) ::unlink(entry.new_file.c_str());
    if (!entry.aside.empty()) ::unlink(entry.aside.c_str());
  }
  return end;
}

struct Offer {
  std::uint64_t rid = 0;
  UpdateFeed feed;
};

}  // namespace

std::string configured_public_key(const std::string& built_in) {
  if (endpoints::is_test_build()) {
    if (const char* file = std::getenv("METERLO_UPDATER_PUBKEY_FILE"); file != nullptr && *file != '\0') {
      std::ifstream in(file, std::ios::binary);
      return trim(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
  }
  return trim(built_in);
}

meterlo::Result<void, std::string> check_replaceable(const std::filesystem::path& target) {
  switch (replaceable(target)) {
    case Replaceable::yes:
      return {};
    case Replaceable::no_file:
      return meterlo::fail(std::string(kNoProgramFileText));
    case Replaceable::not_writable:
      return meterlo::fail(std::string(kReadOnlyInstallText));
  }
  return meterlo::fail(std::string(kNoProgramFileText));
}

std::filesystem::path configured_dpkg_admin_dir() {
  if (endpoints::is_test_build()) {
    if (const char* folder = std::getenv("METERLO_DPKG_ADMIN_DIR"); folder != nullptr && *folder != '\0') return folder;
  }
  return {};
}

std::optional<std::string> package_owning(const std::filesystem::path& file, const std::filesystem::path& admin_dir) {
  return package_owning_any({file}, admin_dir);
}

std::optional<std::string> package_owning_any(const std::vector<std::filesystem::path>& files,
                                              const std::filesystem::path& admin_dir) {
  std::vector<std::string> names;
  for (const auto& file : files) {
    if (file.empty() || !file.is_absolute()) continue;
    names.push_back(file.lexically_normal().string());
    const std::string shipped = names.back();
    // dpkg knows a file of a merged /usr by the name its package shipped.
    static constexpr std::array<std::string_view, 6> kMerged = {"/usr/bin/",   "/usr/sbin/",  "/usr/lib/",
                                                                "/usr/lib32/", "/usr/lib64/", "/usr/libx32/"};
    for (const std::string_view merged : kMerged) {
      if (shipped.starts_with(merged)) names.push_back(shipped.substr(4));
    }
  }
  if (names.empty()) return std::nullopt;

  // dpkg's own reading of its database: "dpkg-query --search" answers a
  // line "PACKAGE[:ARCH][, PACKAGE…]: PATH" for each name found, and exit
  // status 1 when some name was not. Its names are patterns, so the
  // characters of a pattern are escaped.
  std::vector<std::string> arguments{"dpkg-query"};
  if (!admin_dir.empty()) arguments.push_back("--admindir=" + admin_dir.string());
  arguments.push_back("--search");
  for (const std::string& name : names) {
    std::string escaped;
    for (const char c : name) {
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') escaped += '\\';
      escaped += c;
    }
    arguments.push_back(std::move(escaped));
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::unique_ptr<gchar*, decltype(&g_strfreev)> environment(
      g_environ_setenv(g_get_environ(), "LC_ALL", "C", TRUE), &g_strfreev);
  gchar* raw_out = nullptr;
  gint status = 0;
  GError* raw_error = nullptr;
  const gboolean ran = g_spawn_sync(nullptr, argv.data(), environment.get(),
                                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                                    nullptr, &raw_out, nullptr, &status, &raw_error);
  const std::unique_ptr<gchar, decltype(&g_free)> out(raw_out, &g_free);
  const std::unique_ptr<GError, decltype(&g_error_free)> error(raw_error, &g_error_free);
  if (!ran) {
    // No dpkg: not a Debian system, and no package of ours.
    METERLO_LOG_DEBUG("package_owning", "dpkg-query did not run(error: {})", error ? error->message : "");
    return std::nullopt;
  }
  std::istringstream lines(out ? out.get() : "");
  std::string line;
  while (std::getline(lines, line)) {
    for (const std::string& name : names) {
      const std::string tail = ": " + name;
      if (line.size() <= tail.size() || !line.ends_with(tail)) continue;
      // "diversion by PACKAGE from: PATH" says who diverted it, not who installed it.
      if (line.starts_with("diversion by ")) continue;
      std::string package = line.substr(0, line.size() - tail.size());
      package = package.substr(0, package.find(", "));
      return package.substr(0, package.find(':'));
    }
  }
  return std::nullopt;
}

std::size_t remove_interrupted_downloads(const std::filesystem::path& folder, std::filesystem::file_time_type started,
                                         const std::vector<std::filesystem::path>& keep) {
  // A system folder holds nothing of ours, and nothing there could go.
  if (folder.empty() || ::access(folder.c_str(), W_OK | X_OK) != 0) return 0;
  const auto removed = remove_stale_temporaries(folder, kDownloadPrefix, started, keep);
  for (const auto& file : removed) {
    METERLO_LOG_INFO("remove_interrupted_downloads", "Removed an interrupted app update download(path: {})",
                     file.string());
  }
  return removed.size();
}

InterruptedInstalls finish_interrupted_installs(const ProgramFiles& programs, std::filesystem::file_time_type started) {
  InterruptedInstalls result;
  const auto folder = programs.resident.parent_path();
  if (folder.empty()) return result;
  // Records are read even where this user may not write now (a folder
  // made read-only for a moment): what they name must outlive the sweep
  // until a start can finish them.
  const bool writable = ::access(folder.c_str(), W_OK | X_OK) == 0;
  struct Found {
    std::filesystem::path path;
    bool this_run;  // written since this start: another copy's install, going on now
  };
  std::vector<Found> records;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    if (!is_temporary_name(path.filename().native(), kInstallPrefix)) continue;
    std::error_code status_error, time_error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, status_error)) || status_error)
      continue;
    const auto written = std::filesystem::last_write_time(path, time_error);
    if (time_error) continue;
    records.push_back(Found{path, written >= started});
  }

  for (const auto& [record, this_run] : records) {
    std::ifstream in(record, std::ios::binary);
    std::string text;
    constexpr std::size_t kMaxRecord = 64 * 1024;  // four paths a file
    text.resize(kMaxRecord + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    const auto entries = text.size() > kMaxRecord ? std::nullopt : parse_journal(text);
    if (!entries) {
      // Cut off while being written: no rename had happened yet (or, this
      // run's, is still being written).
      if (this_run || !writable) continue;
      METERLO_LOG_INFO("finish_interrupted_installs",
                       "Removed the record of an app update cut off before it began(path: {})", record.string());
      ::unlink(record.c_str());
      ++result.handled;
      continue;
    }
    if (const auto foreign = foreign_target(*entries, programs)) {
      // Planted, or left by a copy laid out otherwise: acting on it could
      // delete or replace any file it names, so nothing it names is
      // touched, and the record goes (the sweep then treats what it
      // names as if it had never been written).
      if (this_run || !writable) continue;
      METERLO_LOG_WARN("finish_interrupted_installs",
                       "Refused the record of an app update naming a file that is not one of the program's; nothing "
                       "it names was changed(file: {}, record: {})",
                       shown_path(*foreign), record.string());
      ::unlink(record.c_str());
      ++result.handled;
      continue;
    }
    if (this_run) {
      add_named_files(*entries, result.pending);
      continue;
    }
    // The resident's first, the windows program's, then the launcher's if the install had one.
    std::string programs_text;
    for (const JournalEntry& entry : *entries) {
      programs_text += (programs_text.empty() ? "" : ", ") + entry.target.string();
    }
    if (!writable) {
      METERLO_LOG_WARN("finish_interrupted_installs",
                       "An app update cut off between its renames waits for a start that may write the program's "
                       "folder(programs: {}, record: {})",
                       programs_text, record.string());
      add_named_files(*entries, result.pending);
      continue;
    }
    switch (finish_install(*entries)) {
      case InstallEnd::nothing_replaced:
        METERLO_LOG_INFO("finish_interrupted_installs",
                         "An app update cut off before its first rename left the programs as they were(programs: {})",
                         programs_text);
        break;
      case InstallEnd::all_replaced:
        METERLO_LOG_INFO("finish_interrupted_installs",
                         "An app update cut off after its last rename had put every program in place(programs: {})",
                         programs_text);
        break;
      case InstallEnd::finished:
        METERLO_LOG_WARN("finish_interrupted_installs",
                         "Finished an app update cut off between its renames: every program is the new version"
                         "(programs: {})",
                         programs_text);
        break;
      case InstallEnd::rolled_back:
        METERLO_LOG_WARN("finish_interrupted_installs",
                         "Undid an app update cut off between its renames: every program is the old version"
                         "(programs: {})",
                         programs_text);
        break;
      case InstallEnd::stuck:
        METERLO_LOG_ERROR("finish_interrupted_installs",
                          "An app update cut off between its renames could be neither finished nor undone; the next "
                          "start tries again(programs: {}, record: {})",
                          programs_text, record.string());
        // The record stays, and so do the files it needs.
        add_named_files(*entries, result.pending);
        continue;
    }
    ::unlink(record.c_str());
    flush_folder(folder);
    ++result.handled;
  }
  return result;
}

struct Updater::Impl {
  explicit Impl(UpdaterOptions o) : options(std::move(o)), client(http::ClientOptions{options.user_agent}) {
    if (options.target.empty()) options.target = desktop::current_executable();
  }

  // The feed's text, or nullopt for 204 (no update).
  meterlo::Result<std::optional<std::string>, std::string> fetch_feed(const std::string& url) {
    if (auto allowed = check_url(url, options.url_policy); !allowed) return meterlo::fail(allowed.error());
    http::Request request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    request.max_success_body_bytes = options.max_feed_bytes;
    request.total_timeout = std::chrono::seconds(60);
    auto response = client.send(request);
    if (!response) return meterlo::fail(response.error().message);
    if (response->status == 204) return std::optional<std::string>();
    if (!is_success(response->status)) return meterlo::fail("HTTP " + std::to_string(response->status));
    return std::optional<std::string>(std::move(response->body));
  }

  meterlo::Result<void, std::string> install(const Offer& offer, const ProgressSink& progress);

  // Whether dpkg's database lists either program: asked once, as the
  // answer stays for the life of the program and dpkg reads every
  // package's list.
  bool package_managed() {
    std::call_once(ownership_asked, [this] {
      std::vector<std::filesystem::path> files{options.target};
      if (!options.windows_target.empty()) files.push_back(options.windows_target);
      if (!options.launcher_target.empty()) files.push_back(options.launcher_target);
      const auto package = package_owning_any(files, options.dpkg_admin_dir);
      if (package) {
        METERLO_LOG_INFO("package_managed", "The program's file belongs to a package(package: {}, path: {})", *package,
                         options.target.string());
      }
      owned_by_package = package.has_value();
    });
    return owned_by_package;
  }

  // Whether this user may not replace a file of the program.
  bool read_only() const {
    if (replaceable(options.target) == Replaceable::not_writable) return true;
    if (!options.launcher_target.empty() && replaceable(options.launcher_target) == Replaceable::not_writable) {
      return true;
    }
    return !options.windows_target.empty() && windows_replaceable(options.windows_target) == Replaceable::not_writable;
  }

  UpdaterOptions options;
  http::Client client;
  std::mutex mutex;  // guards `offer` and `next_rid`
  std::optional<Offer> offer;
  std::uint64_t next_rid = 1;
  std::mutex install_mutex;  // held for a whole install
  std::once_flag ownership_asked;
  bool owned_by_package = false;  // set once, under ownership_asked
};

namespace {

const char* updates_off_text(UpdatesOff off) {
  switch (off) {
    case UpdatesOff::no_key:
      return kNoKeyText;
    case UpdatesOff::package_manager:
      return kSystemInstallText;
    case UpdatesOff::read_only:
      return kReadOnlyInstallText;
  }
  return kNoKeyText;
}

}  // namespace

Updater::Updater(UpdaterOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}
Updater::~Updater() = default;

const std::filesystem::path& Updater::target() const {
  return impl_->options.target;
}

const std::filesystem::path& Updater::windows_target() const {
  return impl_->options.windows_target;
}

std::optional<UpdatesOff> Updater::updates_off() const {
  // A package's copy is the package manager's, whether this build could
  // check its updates or not: that is what its user needs to hear.
  if (impl_->package_managed()) return UpdatesOff::package_manager;
  if (impl_->options.public_key.empty()) return UpdatesOff::no_key;
  if (impl_->read_only()) return UpdatesOff::read_only;
  return std::nullopt;
}

meterlo::Result<std::optional<FoundUpdate>, std::string> Updater::check() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->offer.reset();
  }
  if (const auto off = updates_off()) return meterlo::fail(std::string(updates_off_text(*off)));
  auto current = parse_semver(impl_->options.current_version);
  if (!current) return meterlo::fail("the running version is not a semantic version: " + current.error());

  std::string last_error = "no update endpoint is configured";
  for (const std::string& endpoint : impl_->options.endpoints) {
    auto body = impl_->fetch_feed(endpoint);
    if (!body) {
      last_error = body.error();
      METERLO_LOG_WARN("check", "Update endpoint gave no valid answer(error: {})", last_error);
      continue;
    }
    if (!body->has_value()) return std::optional<FoundUpdate>();  // 204: no update
    // Any other success must carry a feed: an empty or cut-off document is
    // a fault of that address, not a "no update".
    auto feed = read_update_feed(to_valid_utf8(**body));
    if (!feed) {
      last_error = "unreadable update feed: " + feed.error();
      METERLO_LOG_WARN("check", "Update endpoint gave no valid answer(error: {})", last_error);
      continue;
    }
    if (compare(feed->version, *current) <= 0) return std::optional<FoundUpdate>();
    std::lock_guard lock(impl_->mutex);
    const std::uint64_t rid = impl_->next_rid++;
    FoundUpdate found{feed->version_text, impl_->options.current_version, rid};
    impl_->offer = Offer{rid, std::move(feed).value()};
    return std::optional<FoundUpdate>(std::move(found));
  }
  return meterlo::fail("no update endpoint gave a valid answer: " + last_error);
}

meterlo::Result<std::filesystem::path, std::string> Updater::download_and_install(std::uint64_t rid,
                                                                                  const ProgressSink& progress) {
  std::unique_lock install_lock(impl_->install_mutex, std::try_to_lock);
  if (!install_lock.owns_lock()) return meterlo::fail(std::string(kBusyText));
  std::optional<Offer> offer;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->offer && impl_->offer->rid == rid) offer = impl_->offer;
  }
  if (const auto off = updates_off()) return meterlo::fail(std::string(updates_off_text(*off)));
  if (!offer) return meterlo::fail(std::string(kStaleUpdateText));
  if (auto installed = impl_->install(*offer, progress); !installed) {
    METERLO_LOG_ERROR("download_and_install", "Failed to install app update(version: {}, error: {})",
                      offer->feed.version_text, installed.error());
    return meterlo::fail(std::move(installed).error());
  }
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->offer && impl_->offer->rid == rid) impl_->offer.reset();
  }
  METERLO_LOG_INFO(
      "download_and_install", "Installed app update(version: {}, path: {}, windowsProgram: {}, launcher: {})",
      offer->feed.version_text, impl_->options.target.string(),
      impl_->options.windows_target.empty() ? std::string("(inside)") : impl_->options.windows_target.string(),
      impl_->options.launcher_target.empty() ? std::string("(none)") : impl_->options.launcher_target.string());
  return impl_->options.target;
}

meterlo::Result<void, std::string> Updater::Impl::install(const Offer& chosen, const ProgressSink& progress) {
  auto key = minisign::parse_public_key(options.public_key);
  if (!key) return meterlo::fail("the build's update key is unusable: " + key.error().message());
  auto signature = minisign::parse_signature(chosen.feed.signature);
  if (!signature) return meterlo::fail("the update's signature is unreadable: " + signature.error().message());
  if (auto allowed = check_url(chosen.feed.url, options.url_policy); !allowed) {
    return meterlo::fail("the update's address is refused: " + allowed.error());
  }
  const std::filesystem::path& target = options.target;
  const std::filesystem::path& windows_target = options.windows_target;
  // Only beside a windows program: an AppImage holds every program.
  const std::filesystem::path launcher_target =
      windows_target.empty() ? std::filesystem::path() : options.launcher_target;
  if (auto replaceable = check_replaceable(target); !replaceable) return replaceable;
  if (!launcher_target.empty()) {
    switch (replaceable(launcher_target)) {
      case Replaceable::yes:
        break;
      case Replaceable::no_file:
        return meterlo::fail("the launcher is not a file: " + launcher_target.string());
      case Replaceable::not_writable:
        return meterlo::fail(std::string(kReadOnlyInstallText));
    }
  }
  if (!windows_target.empty()) {
    switch (windows_replaceable(windows_target)) {
      case Replaceable::yes:
        break;
      case Replaceable::no_file:
        return meterlo::fail("the windows program is not a file: " + windows_target.string());
      case Replaceable::not_writable:
        return meterlo::fail(std::string(kReadOnlyInstallText));
    }
  }
  struct stat old_file {};
  if (::stat(target.c_str(), &old_file) != 0)
    return meterlo::fail("cannot read the program's file: " + errno_text(errno));
  // A windows program that was missing takes the resident's mode.
  mode_t windows_mode = old_file.st_mode;
  if (!windows_target.empty()) {
    struct stat old_windows {};
    if (::stat(windows_target.c_str(), &old_windows) == 0) {
      windows_mode = old_windows.st_mode;
    } else if (errno != ENOENT) {
      return meterlo::fail("cannot read the windows program's file: " + errno_text(errno));
    }
  }
  struct stat old_launcher {};
  if (!launcher_target.empty() && ::stat(launcher_target.c_str(), &old_launcher) != 0) {
    return meterlo::fail("cannot read the launcher's file: " + errno_text(errno));
  }

  auto temporary = TemporaryFile::create_in(target.parent_path());
  if (!temporary) return meterlo::fail(std::move(temporary).error());

  // The body goes straight into the temporary file; the callbacks run
  // inside the transfer and only record what went wrong.
  std::uint16_t status = 0;
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  std::optional<std::string> write_error;
  ProgressThrottle throttle(ProgressThrottle::Clock::now());
  http::BodyStream stream;
  stream.on_head = [&](const http::Response& head) {
    status = head.status;
    if (!is_success(status)) return false;
    if (const auto length = head.header("Content-Length")) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (error == std::errc() && end == length->data() + length->size()) announced = value;
    }
    progress(DownloadEvent{DownloadEvent::Kind::Started, announced, 0});
    return true;
  };
  stream.on_piece = [&](std::string_view piece) {
    if (auto written = temporary->write_all(piece); !written) {
      write_error = written.error();
      return false;
    }
    received += piece.size();
    if (const std::uint64_t due = throttle.add(piece.size(), ProgressThrottle::Clock::now()); due > 0) {
      progress(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, due});
    }
    return true;
  };
  http::Request request;
  request.url = chosen.feed.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.max_success_body_bytes = options.max_download_bytes;
  auto response = client.send(request, stream);
  if (!response) return meterlo::fail("the download failed: " + response.error().message);
  if (write_error) return meterlo::fail(*write_error);
  if (!is_success(status)) return meterlo::fail("the download answered HTTP " + std::to_string(status));
  if (announced && *announced != received) return meterlo::fail(std::string("the download is incomplete"));
  if (const std::uint64_t rest = throttle.take(); rest > 0) {
    progress(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, rest});
  }
  progress(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});

  if (auto verified = minisign::verify(*key, *signature, temporary->fd()); !verified) {
    return meterlo::fail("the update's signature does not hold: " + verified.error().message());
  }
  if (windows_target.empty()) {
    // An AppImage: the payload is the one file, holding both programs.
    if (auto kind = check_same_kind_of_program(temporary->fd(), options.reference_program); !kind) {
      return meterlo::fail("the update is not a program for this machine: " + kind.error());
    }
    if (::fchmod(temporary->fd(), old_file.st_mode & 07777) != 0) {
      return meterlo::fail("cannot set the new program's mode: " + errno_text(errno));
    }
    return put_in_place({{&*temporary, target, "program"}}, options.rename_file);
  }

  // The archive of the programs: each is unpacked beside its own target
  // (a rename stays within one file system) and checked before any
  // replaces anything.
  auto resident = TemporaryFile::create_in(target.parent_path());
  if (!resident) return meterlo::fail(std::move(resident).error());
  auto windows = TemporaryFile::create_in(windows_target.parent_path());
  if (!windows) return meterlo::fail(std::move(windows).error());
  std::optional<TemporaryFile> launcher;
  if (!launcher_target.empty()) {
    auto created = TemporaryFile::create_in(launcher_target.parent_path());
    if (!created) return meterlo::fail(std::move(created).error());
    launcher.emplace(std::move(created).value());
  }
  if (auto unpacked = unpack_programs(temporary->fd(), resident->fd(), windows->fd(), launcher ? launcher->fd() : -1,
                                      options.max_download_bytes);
      !unpacked) {
    return meterlo::fail(archive_error_text(unpacked.error()));
  }
  if (auto kind = check_same_kind_of_program(resident->fd(), options.reference_program); !kind) {
    return meterlo::fail("the update's meterlo is not a program for this machine: " + kind.error());
  }
  if (auto kind = check_same_kind_of_program(windows->fd(), options.reference_program); !kind) {
    return meterlo::fail("the update's meterlo-windows is not a program for this machine: " + kind.error());
  }
  if (launcher) {
    if (auto kind = check_same_kind_of_program(launcher->fd(), options.reference_program); !kind) {
      return meterlo::fail("the update's meterlo-launcher is not a program for this machine: " + kind.error());
    }
  }
  if (::fchmod(resident->fd(), old_file.st_mode & 07777) != 0 || ::fchmod(windows->fd(), windows_mode & 07777) != 0 ||
      (launcher && ::fchmod(launcher->fd(), old_launcher.st_mode & 07777) != 0)) {
    return meterlo::fail("cannot set the new program's mode: " + errno_text(errno));
  }
  // The resident first: the install's record lives beside it, where the
  // next start looks (finish_interrupted_installs).
  std::vector<Placement> placements{{&*resident, target, "program"}, {&*windows, windows_target, "windows program"}};
  if (launcher) placements.push_back({&*launcher, launcher_target, "launcher"});
  return put_in_place(placements, options.rename_file);
}

}  // namespace meterlo::update
