#include "meterlo/write_atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "meterlo/stale_temporaries.h"

namespace meterlo {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
}

// A temporary file's name before its six random characters.
std::string temporary_prefix(const std::filesystem::path& target) {
  return "." + target.filename().string() + ".";
}

std::string random_suffix() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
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
  int release_close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

Result<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                       FileAccess access) {
  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
  const std::filesystem::path folder = folder_of(target);
  std::filesystem::path temp;
  int fd = -1;
  for (;;) {
    temp = folder / (temporary_prefix(target) + random_suffix());
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) break;
    if (errno != EEXIST) return fail(errno_text("create temporary file", errno));
  }
  Fd file(fd);
  auto abandon = [&](std::string error) -> Result<void, std::string> {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return fail(std::move(error));
  };
  // The umask may only narrow the mode; owner-only files get exactly 0600.
  if (access == FileAccess::owner_only && ::fchmod(file.get(), mode) != 0) return abandon(errno_text("chmod", errno));
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno_text("write", errno));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(file.get()) != 0) return abandon(errno_text("fsync", errno));
  if (file.release_close() != 0) return abandon(errno_text("close", errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(errno_text("rename", errno));
  // Make the rename itself durable.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::vector<std::filesystem::path> remove_interrupted_writes(const std::filesystem::path& target,
                                                             std::filesystem::file_time_type older_than) {
  return remove_stale_temporaries(folder_of(target), temporary_prefix(target), older_than);
}

}  // namespace meterlo
