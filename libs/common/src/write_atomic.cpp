/*
 * Writes files so that the target name holds either the old content or all of the new content.
 * write_temporary creates a hidden file in the target's folder, named "." plus the target's name
 * plus "." plus six random letters or digits, then writes and fsyncs it. write_atomic renames that
 * file over the target, while write_new_file moves it to the first free name from name(1) to
 * name(1000). Both then sync the folder. remove_interrupted_writes deletes old temporaries with
 * the same prefix; random_suffix uses only letters and digits, which is what is_temporary_name
 * expects.
 */
#include "meterlo/write_atomic.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "meterlo/stale_temporaries.h"

namespace meterlo {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  // A bare file name lives in the current directory.
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// A temporary file's name before its six random characters.
std::string temporary_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".";
}

std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One engine per thread, seeded once; six picks from 62 characters give 62^6 possible suffixes.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 61);
  std::string out(6, 'A');
  for (char& c : out) c = kAlphabet[pick(engine)];
  return out;
}

std::string errno_text(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and returns close()'s result. fd_ becomes -1 so the destructor does not close the
  // descriptor again.
  int release_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Writes `bytes` to a new temporary file named for `target` in `folder`,
// flushed to disk and closed; answers its path.
Result<std::filesystem::path, std::string> write_temporary(const std::filesystem::path& folder,
                                                           const std::filesystem::path& target, std::string_view bytes,
                                                           FileAccess access) {
  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
  std::filesystem::path temp;
  int fd = -1;
  for (;;) {
    // O_EXCL makes creation fail if the name is taken. On EEXIST another random name is tried, and
    // any other error ends the attempt.
    temp = folder / (temporary_prefix(target) + random_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) break;
    if (errno != EEXIST) return fail(errno_text("create temporary file", errno));
  }
  Fd file(fd);
  // Every failure after creation removes the temporary, and Fd still closes the descriptor on
  // return.
  auto abandon = [&](std::string error) -> Result<std::filesystem::path, std::string> {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(std::move(error));
  };
  // The umask may only narrow the mode; owner-only files get exactly 0600.
  if (access == FileAccess::owner_only && ::fchmod(file.get(), mode) != 0) return abandon(errno_text("chmod", errno));
  // write may store fewer bytes than asked, so it repeats from the offset reached; EINTR simply
  // retries.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno_text("write", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before any rename makes it visible under the target's name.
  if (::fsync(file.get()) != 0) return abandon(errno_text("fsync", errno));
  if (file.release_close() != 0) return abandon(errno_text("close", errno));
  return temp;
}

// Makes a rename in `folder` durable.
void sync_folder(const std::filesystem::path& folder) {
  // Failures are ignored here, because the rename has already taken effect.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// rename(2) that fails with EEXIST instead of replacing; where the file
// system cannot promise that, a hard link and an unlink do the same.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL and ENOSYS mean the file system or kernel lacks RENAME_NOREPLACE. Other errors, EEXIST
  // included, are returned as they are.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // link fails with EEXIST when the target exists, which keeps the no-replace rule. The function
  // returns 0 on success or an errno value.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

Result<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes, FileAccess access) {
  const std::filesystem::path folder = folder_of(target);
  auto temp = write_temporary(folder, target, bytes, access);
  if (!temp) return fail(std::move(temp).error());
  // rename replaces any existing target in one step. On failure the temporary is removed before
  // the error is returned.
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    const int error = errno;
    std::error_code ignored;
    std::filesystem::remove(*temp, ignored);
    return fail(errno_text("rename", error));
  }
  sync_folder(folder);
  return {};
}

Result<std::filesystem::path, std::string> write_new_file(const std::filesystem::path& folder,
                                                          const std::function<std::string(int)>& name,
                                                          std::string_view bytes, FileAccess access) {
  constexpr int kMaxNames = 1000;
  // The temporary is named after name(1), so remove_interrupted_writes(folder / name(1)) is the
  // call that finds it.
  auto temp = write_temporary(folder, folder / name(1), bytes, access);
  if (!temp) return fail(std::move(temp).error());
  int error = EEXIST;
  // Example: if name(1) and name(2) exist, the rename to name(3) succeeds. Any error other than
  // EEXIST stops the search at once.
  for (int n = 1; n <= kMaxNames && error == EEXIST; ++n) {
    const std::filesystem::path target = folder / name(n);
    error = rename_no_replace(*temp, target);
    if (error == 0) {
      sync_folder(folder);
      return target;
    }
  }
  // After 1000 taken names the error is still EEXIST, and the temporary is removed.
  std::error_code ignored;
  std::filesystem::remove(*temp, ignored);
  return fail(errno_text("rename", error));
}

std::vector<std::filesystem::path> remove_interrupted_writes(const std::filesystem::path& target,
                                                             std::filesystem::file_time_type older_than) {
  // Uses the same folder and prefix that write_temporary gives to temporaries of target.
  return remove_stale_temporaries(folder_of(target), temporary_prefix(target), older_than);
}

}  // namespace meterlo
