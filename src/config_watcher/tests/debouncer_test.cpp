#include "config_watcher/debouncer.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace meterlo::config_watcher::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using meterlo::testing::TempDir;

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Collects the batches handed over on the debouncer's thread.
class Batches {
 public:
  Debouncer::Handler handler() {
    return [this](const EventBatch& batch) {
      std::lock_guard lock(mutex_);
      batches_.push_back(batch);
      changed_.notify_all();
    };
  }

  // Waits (generously) until `count` batches arrived.
  bool wait_for(std::size_t count, std::chrono::seconds timeout = 20s) {
    return wait_until([&](const std::vector<EventBatch>& all) { return all.size() >= count; }, timeout);
  }

  bool wait_until(const std::function<bool(const std::vector<EventBatch>&)>& done, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(batches_); });
  }

  std::vector<EventBatch> take() {
    std::lock_guard lock(mutex_);
    return batches_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<EventBatch> batches_;
};

// How many of the batches' events name `path`, and in how many batches.
std::pair<std::size_t, std::size_t> count_for(const std::vector<EventBatch>& batches, const fs::path& path) {
  std::size_t events = 0;
  std::size_t in_batches = 0;
  for (const EventBatch& batch : batches) {
    if (!batch) continue;
    auto n = std::count_if(batch->begin(), batch->end(), [&](const FileEvent& e) { return e.path == path; });
    events += static_cast<std::size_t>(n);
    in_batches += n > 0 ? 1 : 0;
  }
  return {events, in_batches};
}

TEST(DebouncerTest, HandsOverEachPathOnceAfterItsQuietTime) {
  TempDir dir;
  Batches batches;
  auto debouncer = Debouncer::start(dir.path(), 1000ms, batches.handler());
  ASSERT_TRUE(debouncer) << debouncer.error();

  // A burst of writes to two files and a rename-over of a third.
  for (int i = 0; i < 5; ++i) write_file(dir.path() / "a.yaml", "a" + std::to_string(i));
  write_file(dir.path() / "b.json", "b");
  write_file(dir.path() / "c.tmp", "c");
  fs::rename(dir.path() / "c.tmp", dir.path() / "c.yaml");

  const char* names[] = {"a.yaml", "b.json", "c.tmp", "c.yaml"};
  ASSERT_TRUE(batches.wait_until([&](const std::vector<EventBatch>& all) {
    return std::all_of(std::begin(names), std::end(names),
                       [&](const char* name) { return count_for(all, dir.path() / name).first > 0; });
  }));
  // Every path's burst came in one batch.
  auto all = batches.take();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(count_for(all, dir.path() / name).second, 1u);
  }
  // The rename shows up as moved-to for the new name.
  bool moved_to = false;
  for (const EventBatch& batch : all) {
    ASSERT_TRUE(batch) << batch.error();
    for (const FileEvent& e : *batch) moved_to |= e.path == dir.path() / "c.yaml" && (e.mask & IN_MOVED_TO) != 0;
  }
  EXPECT_TRUE(moved_to);
}

TEST(DebouncerTest, AFileThatKeepsChangingIsHeldBackUntilQuiet) {
  TempDir dir;
  Batches batches;
  auto debouncer = Debouncer::start(dir.path(), 1500ms, batches.handler());
  ASSERT_TRUE(debouncer) << debouncer.error();

  fs::path path = dir.path() / "busy.yaml";
  for (int i = 0; i < 8; ++i) {
    write_file(path, std::to_string(i));
    std::this_thread::sleep_for(200ms);
  }
  // Still inside the quiet time of the last write: nothing handed over.
  EXPECT_EQ(count_for(batches.take(), path).first, 0u);
  ASSERT_TRUE(batches.wait_for(1));
  EXPECT_EQ(count_for(batches.take(), path).second, 1u);
}

TEST(DebouncerTest, StopsPromptlyInTheMiddleOfADebounceWait) {
  TempDir dir;
  Batches batches;
  auto debouncer = Debouncer::start(dir.path(), std::chrono::hours(1), batches.handler());
  ASSERT_TRUE(debouncer) << debouncer.error();
  write_file(dir.path() / "a.yaml", "a");
  std::this_thread::sleep_for(300ms);  // let the event arrive and the wait begin

  auto before = std::chrono::steady_clock::now();
  debouncer->reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(batches.take().empty());
}

TEST(DebouncerTest, ReportsTheFolderGoingAway) {
  TempDir dir;
  fs::path folder = dir.path() / "watched";
  fs::create_directory(folder);
  Batches batches;
  auto debouncer = Debouncer::start(folder, 1000ms, batches.handler());
  ASSERT_TRUE(debouncer) << debouncer.error();
  fs::remove(folder);

  ASSERT_TRUE(batches.wait_for(1));
  auto all = batches.take();
  auto failure = std::find_if(all.begin(), all.end(), [](const EventBatch& b) { return !b.has_value(); });
  ASSERT_NE(failure, all.end());
  EXPECT_EQ(failure->error(), "the watched folder " + folder.string() + " is gone");
}

TEST(DebouncerTest, FailsForAFolderThatCannotBeWatched) {
  TempDir dir;
  Batches batches;
  fs::path missing = dir.path() / "missing";
  auto debouncer = Debouncer::start(missing, 1000ms, batches.handler());
  ASSERT_FALSE(debouncer);
  EXPECT_EQ(debouncer.error(), "cannot watch " + missing.string() + ": No such file or directory");

  write_file(dir.path() / "file", "x");
  auto not_folder = Debouncer::start(dir.path() / "file", 1000ms, batches.handler());
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error(), "cannot watch " + (dir.path() / "file").string() + ": Not a directory");
}

}  // namespace
}  // namespace meterlo::config_watcher::detail
