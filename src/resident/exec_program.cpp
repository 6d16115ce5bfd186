/*
 * Replaces the running process image with another program file. check_executable first confirms
 * the path is a regular file this user may execute. exec_program then gives the single-instance
 * name back, marks inherited descriptors close-on-exec and calls execv. Control comes back only
 * when the exec fails; the name is then taken back and both errors are joined into one text.
 */
#include "resident/exec_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace meterlo::shell {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Marks every descriptor above 2 close-on-exec: in one call where the kernel
// knows CLOSE_RANGE_CLOEXEC (5.11 and later), else one by one from
// /proc/self/fd.
void mark_descriptors_close_on_exec() {
  // Covers descriptors 3 up to the largest possible value; any nonzero return falls through to the
  // walk of /proc/self/fd.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  // The directory's own descriptor is skipped, since closedir closes it anyway.
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // The entries "." and "..", and any name that is not wholly a number, fail the strtol check
    // and are skipped, as are 0, 1 and 2.
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

meterlo::Result<void, std::string> check_executable(const std::filesystem::path& program) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) return meterlo::fail(program.string() + ": " + errno_text(errno));
  if (!S_ISREG(info.st_mode)) return meterlo::fail(program.string() + ": not a regular file");
  if (::access(program.c_str(), X_OK) != 0) return meterlo::fail(program.string() + ": " + errno_text(errno));
  return {};
}

meterlo::Result<void, std::string> exec_program(const std::filesystem::path& program, SingleInstance* instance,
                                                const std::vector<std::string>& arguments) {
  // The file is checked before the name is released, so a missing or unusable program never
  // touches the bus.
  if (auto usable = check_executable(program); !usable) return usable;
  if (instance != nullptr) {
    if (auto released = instance->release_name(); !released) return released;
  }
  mark_descriptors_close_on_exec();

  std::vector<char*> argv;
  // argv points into `arguments`, whose strings outlive the execv call; the final null ends the
  // list.
  argv.push_back(const_cast<char*>("meterlo"));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());

  // errno is read at once, before take_name_back can change it.
  std::string failure = "cannot start " + program.string() + ": " + errno_text(errno);
  if (instance != nullptr) {
    if (auto back = instance->take_name_back(); !back) failure += "; " + back.error();
  }
  return meterlo::fail(std::move(failure));
}

}  // namespace meterlo::shell
