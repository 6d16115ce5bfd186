// Whether a user may replace a file is a question of permissions, which
// root overrides: run as root, the tests hand the files to "nobody" and ask
// their questions as that user, so the same cases hold for every runner.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace meterlo::update::testing {

inline constexpr uid_t kNobody = 65534;

inline bool running_as_root() {
  return ::geteuid() == 0;
}

// Gives `path` and everything below it to "nobody" when the tests run as root.
inline void hand_to_test_user(const std::filesystem::path& path) {
  if (!running_as_root()) return;
  auto give = [](const std::filesystem::path& p) {
    if (::lchown(p.c_str(), kNobody, kNobody) != 0) std::abort();
  };
  give(path);
  if (!std::filesystem::is_directory(path)) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) give(entry.path());
}

// While it lives, a root process acts as "nobody" (real and effective user;
// root stays the saved one, so it can come back). Does nothing otherwise.
class AsTestUser {
 public:
  AsTestUser() : active_(running_as_root()) {
    if (active_ && ::setresuid(kNobody, kNobody, 0) != 0) std::abort();
  }
  ~AsTestUser() {
    if (active_ && ::setresuid(0, 0, 0) != 0) std::abort();
  }
  AsTestUser(const AsTestUser&) = delete;
  AsTestUser& operator=(const AsTestUser&) = delete;

 private:
  bool active_;
};

}  // namespace meterlo::update::testing
