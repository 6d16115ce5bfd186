/*
 * Rolls a log file into numbered backups named by a pattern. create checks that the pattern has a
 * "{}" and that the count is non-zero. backup_path puts the index in place of every "{}". roll
 * moves each backup up one index, from the oldest end down, then moves the current file into index
 * 0. Each move tries a rename first, then copy and remove. A missing file counts as nothing to
 * move, not as a failure.
 */
#include "fixed_window_roller.h"

#include <fmt/format.h>

#include <cstddef>
#include <string_view>
#include <system_error>
#include <utility>

namespace meterlo::logger {
namespace {

constexpr std::string_view kIndexPlaceholder = "{}";

// rename(2) first; across file systems (or when it fails otherwise) copy and
// remove. A missing source gives no_such_file_or_directory untouched, so
// the caller can tell "nothing to move" from a failure.
std::error_code move_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  // A missing source returns before the copy, which would otherwise report its own error for it.
  if (!ec || ec == std::errc::no_such_file_or_directory) return ec;

  ec.clear();
  // Overwriting is required because the target is an older backup that this roll replaces.
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return ec;
  std::filesystem::remove(from, ec);
  return ec;
}

Result<void, std::string> move_if_present(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::error_code ec = move_file(from, to);
  if (!ec || ec == std::errc::no_such_file_or_directory) return {};
  return fail(fmt::format("failed to move {} to {}: {}", from.native(), to.native(), ec.message()));
}

}  // namespace

Result<FixedWindowRoller, std::string> FixedWindowRoller::create(std::string pattern, std::uint32_t count) {
  if (pattern.find(kIndexPlaceholder) == std::string::npos) {
    return fail(std::string("pattern does not contain `{}`"));
  }
  if (count == 0) return fail(std::string("the number of backups must be greater than zero"));
  return FixedWindowRoller(std::move(pattern), count);
}

std::filesystem::path FixedWindowRoller::backup_path(std::uint32_t index) const {
  const std::string number = std::to_string(index);
  std::string name;
  name.reserve(pattern_.size() + number.size());
  std::size_t from = 0;
  // Every occurrence is replaced. For example, "app.{}.log" with index 3 gives "app.3.log", and
  // "{}/{}.log" gives "3/3.log".
  for (std::size_t at = pattern_.find(kIndexPlaceholder); at != std::string::npos;
       at = pattern_.find(kIndexPlaceholder, from)) {
    name.append(pattern_, from, at - from);
    name += number;
    from = at + kIndexPlaceholder.size();
  }
  name.append(pattern_, from);
  return name;
}

Result<void, std::string> FixedWindowRoller::roll(const std::filesystem::path& current) const {
  // The backups' folder is created first so that moves into it do not fail on a missing directory.
  const std::filesystem::path folder = backup_path(0).parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(fmt::format("failed to create {}: {}", folder.native(), ec.message()));
  }

  // With count 5, this runs i = 3, 2, 1, 0, moving 3→4, 2→3, 1→2 and 0→1 in that order. No newer
  // file lands on a slot before its occupant has moved on. With count 1 the loop does not run.
  for (std::uint32_t i = count_ - 1; i-- > 0;) {
    auto moved = move_if_present(backup_path(i), backup_path(i + 1));
    if (!moved) return moved;
  }
  // The current file becomes backup 0 only after the older backups have been shifted clear of it.
  return move_if_present(current, backup_path(0));
}

}  // namespace meterlo::logger
