// Debounced change notifications for one folder (not its subfolders),
// built on inotify. Used by the configuration watcher; internal to it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config_watcher/debounce_clock.h"
#include "meterlo/result.h"

namespace meterlo::config_watcher::detail {

struct FileEvent {
  // The folder joined with the entry's name; the folder itself for events
  // on the folder.
  std::filesystem::path path;
  std::uint32_t mask = 0;  // inotify IN_* bits
};

// The events of every path whose quiet time ran out (grouped by path, each
// path's in arrival order), or a failure of the notification service.
using EventBatch = meterlo::Result<std::vector<FileEvent>, std::string>;

class Debouncer {
 public:
  // Called on the debouncer's own thread, one batch at a time.
  using Handler = std::function<void(const EventBatch&)>;

  // Watches `folder` and starts the thread "config-watcher". Events are
  // collected per path; a path's events are handed over once no further
  // event for it arrived for `debounce`, as `clock` tells the time. Fails
  // with the system's text when the folder cannot be watched; nothing is
  // left running then.
  static meterlo::Result<std::unique_ptr<Debouncer>, std::string> start(
      const std::filesystem::path& folder, std::chrono::milliseconds debounce, Handler handler,
      std::shared_ptr<DebounceClock> clock = steady_debounce_clock());

  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;
  // Stops the thread at once, also in the middle of a debounce wait; pending
  // events are dropped. A batch being handled is finished first. Must not be
  // called from the handler.
  ~Debouncer();

 private:
  Debouncer(int inotify_fd, int stop_fd, std::filesystem::path folder, std::chrono::milliseconds debounce,
            Handler handler, std::shared_ptr<DebounceClock> clock);
  void run();

  int inotify_fd_;
  int stop_fd_;  // eventfd; written once to stop the thread
  std::filesystem::path folder_;
  std::chrono::milliseconds debounce_;
  Handler handler_;
  std::shared_ptr<DebounceClock> clock_;
  std::thread thread_;
};

}  // namespace meterlo::config_watcher::detail
