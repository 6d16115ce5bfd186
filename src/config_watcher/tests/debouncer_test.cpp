/*
 * Tests the debouncer against a real temporary folder. Most tests pass a manual clock and move it
 * by hand, checking one millisecond before a deadline that nothing was handed over and at the
 * deadline that everything was; the others use the steady clock and wait in real time. Batches
 * receives the batches on the debouncer's thread and lets a test block until enough have arrived;
 * count_for tallies each path's events across them.
 */
#include "config_watcher/debouncer.h"
#include "manual_clock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>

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
  // The lambda keeps this, so a Batches must outlive the debouncer that calls it; each test
  // declares it before the debouncer, which is therefore destroyed first.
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
    // The predicate is checked under the lock before waiting and on each wake, so batches that
    // arrived before the call count too; the result is false when the timeout passes first.
    return changed_.wait_for(lock, timeout, [&] { return done(batches_); });
  }

  // Returns a copy, so the test can read it while the handler appends to the original.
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
  // .first counts the events naming the path and .second the batches holding at least one of them;
  // failure batches are skipped. Five writes of a.yaml handed over together give (n, 1).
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
  auto clock = std::make_shared<ManualClock>();
  auto debouncer = Debouncer::start(dir.path(), 1000ms, batches.handler(), clock);
  ASSERT_TRUE(debouncer) << debouncer.error();

  // A burst of writes to two files and a rename-over of a third.
  for (int i = 0; i < 5; ++i) write_file(dir.path() / "a.yaml", "a" + std::to_string(i));
  write_file(dir.path() / "b.json", "b");
  write_file(dir.path() / "c.tmp", "c");
  fs::rename(dir.path() / "c.tmp", dir.path() / "c.yaml");
  ASSERT_TRUE(clock->settle());
  // Each deadline is the clock's reading for the round that read the events plus 1000 ms, so at
  // 999 ms none is due. At 1000 ms they are, because only a deadline later than now is held back.
  clock->advance(999ms);
  ASSERT_TRUE(clock->settle());
  EXPECT_TRUE(batches.take().empty()) << "handed over before the quiet time";
  clock->advance(1ms);
  ASSERT_TRUE(clock->settle());

  // Every path's burst came in one batch.
  auto all = batches.take();
  // c.tmp is listed too: its create and write events and the moved-from of the rename are held
  // under its own path and handed over with the rest.
  const char* names[] = {"a.yaml", "b.json", "c.tmp", "c.yaml"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_GT(count_for(all, dir.path() / name).first, 0u);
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
  auto clock = std::make_shared<ManualClock>();
  auto debouncer = Debouncer::start(dir.path(), 1500ms, batches.handler(), clock);
  ASSERT_TRUE(debouncer) << debouncer.error();

  // Eight writes 200 ms apart: the last comes 1400 ms after the first.
  fs::path path = dir.path() / "busy.yaml";
  for (int i = 0; i < 8; ++i) {
    write_file(path, std::to_string(i));
    ASSERT_TRUE(clock->settle());
    clock->advance(200ms);
  }
  // The loop also advanced 200 ms after the last write, so that write lies 200 ms before the
  // clock's current time.
  const auto last_write = clock->time() - 200ms;
  // 1600 ms after the first write, still inside the quiet time of the last.
  ASSERT_TRUE(clock->settle());
  EXPECT_EQ(count_for(batches.take(), path).first, 0u);
  // Worked numbers: first write at 0, last at 1400, clock at 1600. Advancing 1499 - 200 = 1299 ms
  // reaches 2899, which is 1499 ms after the last write and one short of its deadline at 2900.
  clock->advance(1499ms - std::chrono::duration_cast<std::chrono::milliseconds>(clock->time() - last_write));
  ASSERT_TRUE(clock->settle());
  EXPECT_EQ(count_for(batches.take(), path).first, 0u);

  clock->advance(1ms);
  ASSERT_TRUE(clock->settle());
  auto all = batches.take();
  // Each write pushes the path's deadline back, so all eight close-writes, one per stream closed,
  // arrive in a single batch.
  EXPECT_EQ(count_for(all, path).second, 1u);
  std::size_t closed = 0;
  for (const EventBatch& batch : all) {
    ASSERT_TRUE(batch) << batch.error();
    for (const FileEvent& e : *batch) closed += (e.mask & IN_CLOSE_WRITE) != 0 ? 1 : 0;
  }
  EXPECT_EQ(closed, 8u);
}

TEST(DebouncerTest, StopsPromptlyInTheMiddleOfADebounceWait) {
  TempDir dir;
  Batches batches;
  // The debouncer waits in real time for as long as the deadline asks.
  auto clock = std::make_shared<ManualClock>(std::nullopt);
  // A one-hour debounce: ending the wait on its own would take far longer than the 5-second bound
  // checked below.
  auto debouncer = Debouncer::start(dir.path(), std::chrono::hours(1), batches.handler(), clock);
  ASSERT_TRUE(debouncer) << debouncer.error();
  write_file(dir.path() / "a.yaml", "a");
  ASSERT_TRUE(clock->wait_for_pending()) << "the change never arrived";

  auto before = std::chrono::steady_clock::now();
  // The Result holds a unique_ptr, so reset runs the destructor. It wakes the thread's poll
  // through the eventfd and joins the thread. The pending change is dropped, so no batch is handed
  // over.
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
  // Removing the folder ends the watch. The ignored event becomes a failure, which is handed over
  // in the same round without waiting for the debounce. The test searches for it rather than
  // relying on the order of the batches.
  fs::remove(folder);

  ASSERT_TRUE(batches.wait_for(1));
  auto all = batches.take();
  auto failure = std::find_if(all.begin(), all.end(), [](const EventBatch& b) { return !b.has_value(); });
  ASSERT_NE(failure, all.end());
  EXPECT_EQ(failure->error(), "the watched folder " + folder.string() + " is gone");
}

TEST(DebouncerTest, TheSteadyClockWaitsUntilTheDeadline) {
  auto clock = steady_debounce_clock();
  const auto now = clock->now();
  EXPECT_EQ(clock->wait_ms(std::nullopt), -1);
  // A deadline already past is clamped to 0, so poll returns at once.
  EXPECT_EQ(clock->wait_ms(now - 1s), 0);
  // wait_ms reads the steady clock after `now` was taken, so the time left is at most 1500 even
  // after rounding up.
  const int soon = clock->wait_ms(now + 1500ms);
  EXPECT_GE(soon, 0);
  EXPECT_LE(soon, 1500);
  // Deadlines beyond poll()'s range are waited out in several polls.
  EXPECT_EQ(clock->wait_ms(now + std::chrono::hours(24 * 365)), INT_MAX);
}

TEST(DebouncerTest, FailsForAFolderThatCannotBeWatched) {
  TempDir dir;
  Batches batches;
  fs::path missing = dir.path() / "missing";
  auto debouncer = Debouncer::start(missing, 1000ms, batches.handler());
  ASSERT_FALSE(debouncer);
  EXPECT_EQ(debouncer.error(), "cannot watch " + missing.string() + ": No such file or directory");

  write_file(dir.path() / "file", "x");
  // The watch mask includes IN_ONLYDIR, so a regular file is refused with the text for ENOTDIR.
  // Nothing is left running after either failure.
  auto not_folder = Debouncer::start(dir.path() / "file", 1000ms, batches.handler());
  ASSERT_FALSE(not_folder);
  EXPECT_EQ(not_folder.error(), "cannot watch " + (dir.path() / "file").string() + ": Not a directory");
}

}  // namespace
}  // namespace meterlo::config_watcher::detail
