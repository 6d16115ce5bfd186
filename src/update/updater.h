// The program's own updater: asks the feed whether a newer signed build
// exists, then downloads it next to the program's file, checks it and puts
// it in the file's place. Starting the new file is the shell's part.
//
// What is installed over what:
//   - a release is the resident (`target`), the windows program
//     (`windows_target`) and the launcher users start (`launcher_target`,
//     where the install has one), which must be of one build: the payload
//     is a signed archive holding them (update/program_archive.h), and
//     every file is replaced, or none;
//   - an AppImage holds both programs inside, so when the program runs
//     from one (desktop::current_executable) the AppImage is the single
//     target and the payload is the new AppImage itself (no windows_target);
//   - nothing touches either file before the whole download has arrived,
//     its minisign signature (over the whole payload) matches the build's
//     key and each program is an ELF program of this machine; each old
//     file's mode is kept (a windows program that was missing takes the
//     resident's);
//   - a file that dpkg's database lists (a system package) is refused
//     before any request, by the check as by the install, even where this
//     user could write it (root): such a copy is the package manager's to
//     update. So is a copy with a file this user may not replace (a copy
//     installed into /usr/local, say): it is updated the way it was
//     installed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meterlo/result.h"
#include "update/download_progress.h"
#include "update/url_policy.h"

namespace meterlo::update {

struct UpdaterOptions {
  std::vector<std::string> endpoints;  // feed addresses, asked in order
  std::string public_key;              // Base64 of a minisign public-key file; empty: no updates
  std::string current_version;         // the running program's version
  UrlPolicy url_policy = UrlPolicy::https_only;
  std::string user_agent;
  // The file an update replaces; empty: this program's own
  // (desktop::current_executable(), read when the updater is made).
  std::filesystem::path target;
  // The windows program replaced with `target` (it need not exist yet: the
  // update then puts it there); empty: `target` is a single file holding
  // both programs (an AppImage), and the payload is that one file.
  std::filesystem::path windows_target;
  // The launcher that starts `target` (desktop/program_layout.h), replaced
  // with it; empty: none (a resident copied alone). Unused without a
  // windows_target.
  std::filesystem::path launcher_target;
  // An update must be an ELF program of the same kind as this file.
  std::filesystem::path reference_program = "/proc/self/exe";
  // dpkg's administrative folder (--admindir), whose database says which
  // package installed which file; empty: dpkg's own. A program file a
  // package installed is the package manager's to update.
  std::filesystem::path dpkg_admin_dir;
  // The payload's size limit; for an archive also its programs' sizes together.
  std::uint64_t max_download_bytes = std::uint64_t{1} << 30;
  std::uint64_t max_feed_bytes = std::uint64_t{1} << 20;
  // Renames a file over another, as ::rename does (0, or -1 with errno):
  // tests make a chosen rename fail.
  std::function<int(const char* from, const char* to)> rename_file = ::rename;
};

// A newer version the last check found; `rid` names it for the install.
struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::uint64_t rid = 0;
};

// Fixed error texts callers may compare with.
inline constexpr const char* kNoKeyText = "updates are not available: this build has no update key";
inline constexpr const char* kSystemInstallText = "installed by the system; update it with the package manager";
inline constexpr const char* kReadOnlyInstallText =
    "installed in a folder this user may not change; update it the way it was installed";
inline constexpr const char* kStaleUpdateText = "this update is no longer offered; check for updates again";
inline constexpr const char* kBusyText = "an update is already being installed";

// Why this copy takes no updates from the feed at all.
enum class UpdatesOff {
  no_key,           // the build names no update key
  package_manager,  // a package installed the program's file (dpkg's database lists it)
  read_only,        // no package did, but this user may not replace a file of the program
};

// The key this build checks updates with: the configured one, or in test
// builds the text of the file named by METERLO_UPDATER_PUBKEY_FILE when set.
std::string configured_public_key(const std::string& built_in);

// dpkg's administrative folder the program asks: empty (dpkg's own), or in
// test builds the folder named by METERLO_DPKG_ADMIN_DIR when set.
std::filesystem::path configured_dpkg_admin_dir();

// The package that installed `file`, an absolute path, as dpkg-query
// answers from the database in `admin_dir` (empty: dpkg's own); nullopt
// when none did or there is no dpkg. On a merged /usr dpkg may know
// /usr/bin/x as /bin/x, so both names are asked. Runs dpkg-query and waits
// for it (it reads every package's file list); any thread.
std::optional<std::string> package_owning(const std::filesystem::path& file, const std::filesystem::path& admin_dir);
// The same for several files in one dpkg-query run: the package of the
// first one a package installed.
std::optional<std::string> package_owning_any(const std::vector<std::filesystem::path>& files,
                                              const std::filesystem::path& admin_dir);

// The file an update would replace and whether this user may replace it:
// the file and its folder must be writable. Any thread.
meterlo::Result<void, std::string> check_replaceable(const std::filesystem::path& target);

// The program's own files, at their places as this start finds them (the
// places an update replaces: program_files_for_update in
// resident/application.h): the only files an install's record may name.
struct ProgramFiles {
  std::filesystem::path resident;  // the running program's file, or the AppImage
  std::filesystem::path windows;   // empty: none apart from the resident (an AppImage)
  std::filesystem::path launcher;  // empty: none (a resident copied alone, an AppImage)
};

// Removes what interrupted downloads and installs left in `folder` (the
// folder of the program, of its windows program or of its launcher): files
// named ".meterlo-update-" and six more characters, last written before
// `started` (this process's start, so a download another copy of the
// program is writing right now stays), except those in `keep` (what an
// install's record left for a later start still names:
// InterruptedInstalls::pending). Answers how many went; a folder this user
// may not write is not looked at. Any thread.
std::size_t remove_interrupted_downloads(const std::filesystem::path& folder, std::filesystem::file_time_type started,
                                         const std::vector<std::filesystem::path>& keep);

// What finish_interrupted_installs did.
struct InterruptedInstalls {
  std::size_t handled = 0;  // records finished, undone or dropped
  // The new files and old files' second names that the records still there
  // name (one neither way could go this time, one this user may not remove
  // now, another copy's install going on): remove_interrupted_downloads
  // must leave them, so that a later start can finish the install.
  std::vector<std::filesystem::path> pending;
};

// Finishes what an install of the programs cut off by the process's end
// left beside `programs.resident`: its record names the new files, the
// targets and the old files' second names. Cut off between its renames
// (the new resident in place beside the old windows program, so that no
// window could show), the rest of the new files are put in place; when one
// cannot be, the old files are put back instead. Either way the programs
// are of one version and what is left of the install goes. When neither
// way goes this time (a folder not writable for a moment), the record and
// the files it names stay, and each later start tries again. A record that
// names a target other than `programs`' files is not one of ours: it is
// removed and logged, and nothing it names is renamed or removed. Records
// written since `started` (an install another copy runs now) are left
// alone. Call it before remove_interrupted_downloads, giving that its
// `pending`. Any thread.
InterruptedInstalls finish_interrupted_installs(const ProgramFiles& programs, std::filesystem::file_time_type started);

class Updater {
 public:
  explicit Updater(UpdaterOptions options);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  const std::filesystem::path& target() const;
  // The windows program replaced with target(); empty for an AppImage.
  const std::filesystem::path& windows_target() const;

  // Whether this copy takes no updates, and why, in this order: a file a
  // package installed (any of the programs), no key, or a file this user
  // may not replace (any of the programs, or the folder a missing windows
  // program would go into). Asks
  // nothing over the network; dpkg is asked on the first call only. Any
  // thread.
  std::optional<UpdatesOff> updates_off() const;

  // Asks the feed endpoints in order: only 204 means no update; another
  // answer outside 2xx, or a 2xx document that cannot be read (an empty one
  // too), goes on to the next one. An update is a feed version greater than
  // the running one. Each check replaces the previous one's offer (null:
  // none). While updates_off() holds it fails with kNoKeyText,
  // kSystemInstallText or kReadOnlyInstallText before any request. Blocks;
  // any thread.
  meterlo::Result<std::optional<FoundUpdate>, std::string> check();

  // Downloads the update the latest check offered as `rid`, reporting
  // Started, Progress (at most 10 a second) and Finished to `progress` on
  // the calling thread, and installs it. Answers the replaced resident file
  // (target()), which now holds the new program. With a windows target the
  // payload must be the archive of the programs: the resident is renamed
  // into place first, then the windows program, then the launcher; if one
  // fails the old files are put back. On failure every file is as it was and no
  // temporary file is left (a download cut off by the process's end leaves
  // one: remove_interrupted_downloads; an install cut off between its
  // renames leaves its record: finish_interrupted_installs). One install
  // at a time; while
  // updates_off() holds it fails as the check does. Blocks; any thread.
  using ProgressSink = std::function<void(const DownloadEvent&)>;
  meterlo::Result<std::filesystem::path, std::string> download_and_install(std::uint64_t rid,
                                                                           const ProgressSink& progress);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace meterlo::update
