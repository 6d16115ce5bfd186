// Numbered backups of the log: index 0 is the newest, count-1 the oldest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "meterlo/result.h"

namespace meterlo::logger {

class FixedWindowRoller {
 public:
  // `pattern` names a backup with "{}" standing for its index (every "{}"
  // is replaced). Fails with a cause text when there is no "{}" or `count`
  // is zero.
  static Result<FixedWindowRoller, std::string> create(std::string pattern, std::uint32_t count);

  std::filesystem::path backup_path(std::uint32_t index) const;
  std::uint32_t count() const { return count_; }

  // Shifts the backups up by one (the oldest is overwritten, so dropped) and
  // moves `current` to backup 0. A file that cannot be renamed is copied
  // and the original removed. Missing files are skipped. Stops at the first
  // file that cannot be moved, before anything newer overwrites it, and
  // returns the cause.
  Result<void, std::string> roll(const std::filesystem::path& current) const;

 private:
  FixedWindowRoller(std::string pattern, std::uint32_t count) : pattern_(std::move(pattern)), count_(count) {}

  std::string pattern_;
  std::uint32_t count_;
};

}  // namespace meterlo::logger
