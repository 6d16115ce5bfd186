// Test helper: an update's check and install in a process of its own,
// which ends itself (SIGKILL) at a chosen rename of the install, the way a
// crash, a kill or a power cut ends the program in the middle of one; the
// test then looks at what the install left for the next start.
//
//   meterlo_update_install_probe FEED_URL KEY TARGET WINDOWS_TARGET FAIL_AT DIE_AT [LAUNCHER_TARGET]
//
// KEY: Base64 of the minisign public key. The FAIL_AT-th rename fails with
// EIO and the process kills itself at the DIE_AT-th one (0: neither).
// Exit codes: 0 installed, 1 the install failed, 2 no update was found,
// 3 bad arguments.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "update/updater.h"

int main(int argc, char** argv) {
  if (argc != 7 && argc != 8) return 3;
  meterlo::update::UpdaterOptions options;
  options.endpoints = {argv[1]};
  options.public_key = argv[2];
  options.current_version = "0.5.4";
  options.url_policy = meterlo::update::UrlPolicy::loopback_only;
  options.user_agent = "meterlo-update-install-probe";
  options.target = argv[3];
  options.windows_target = argv[4];
  if (argc == 8) options.launcher_target = argv[7];
  options.dpkg_admin_dir = "/nonexistent/dpkg";
  const int fail_at = std::atoi(argv[5]);
  const int die_at = std::atoi(argv[6]);
  int renames = 0;
  options.rename_file = [&](const char* from, const char* to) {
    ++renames;
    if (renames == die_at) ::kill(::getpid(), SIGKILL);
    if (renames == fail_at) {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  };

  meterlo::update::Updater updater(options);
  const auto found = updater.check();
  if (!found || !found->has_value()) {
    std::fprintf(stderr, "no update: %s\n", found ? "none offered" : found.error().c_str());
    return 2;
  }
  const auto installed = updater.download_and_install((*found)->rid, [](const meterlo::update::DownloadEvent&) {});
  if (!installed) {
    std::fprintf(stderr, "%s\n", installed.error().c_str());
    return 1;
  }
  return 0;
}
