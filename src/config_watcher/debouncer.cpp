#include "config_watcher/debouncer.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>

namespace meterlo::config_watcher::detail {
namespace {

using TimePoint = DebounceClock::TimePoint;

// Every kind of change to an entry counts: editors save in place (modify,
// close-write) or by writing a temporary file and renaming it over the old
// one (moved-to), and a removal must be noticed too.
constexpr std::uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string errno_text(int error) {
  return std::generic_category().message(error);
}

// The events of one path waiting for their quiet time to run out.
struct Pending {
  std::filesystem::path path;
  std::vector<FileEvent> events;
  TimePoint deadline;
};

std::optional<TimePoint> earliest_deadline(const std::vector<Pending>& pending) {
  if (pending.empty()) return std::nullopt;
  return std::min_element(pending.begin(), pending.end(),
                          [](const Pending& a, const Pending& b) { return a.deadline < b.deadline; })
      ->deadline;
}

class SteadyDebounceClock final : public DebounceClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  int wait_ms(std::optional<TimePoint> deadline) override {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    // Long intervals are waited out in several polls.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left, 0, INT_MAX));
  }
};

}  // namespace

std::shared_ptr<DebounceClock> steady_debounce_clock() {
  return std::make_shared<SteadyDebounceClock>();
}

meterlo::Result<std::unique_ptr<Debouncer>, std::string> Debouncer::start(const std::filesystem::path& folder,
                                                                          std::chrono::milliseconds debounce,
                                                                          Handler handler,
                                                                          std::shared_ptr<DebounceClock> clock) {
  int inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd < 0) return meterlo::fail("inotify_init1 failed: " + errno_text(errno));
  if (::inotify_add_watch(inotify_fd, folder.c_str(), kWatchMask) < 0) {
    int error = errno;
    ::close(inotify_fd);
    return meterlo::fail("cannot watch " + folder.string() + ": " + errno_text(error));
  }
  int stop_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stop_fd < 0) {
    int error = errno;
    ::close(inotify_fd);
    return meterlo::fail("eventfd failed: " + errno_text(error));
  }
  // The constructor starts the thread; a failure there throws (a broken
  // system, not a configuration problem).
  return std::unique_ptr<Debouncer>(
      new Debouncer(inotify_fd, stop_fd, folder, debounce, std::move(handler), std::move(clock)));
}

Debouncer::Debouncer(int inotify_fd, int stop_fd, std::filesystem::path folder, std::chrono::milliseconds debounce,
                     Handler handler, std::shared_ptr<DebounceClock> clock)
    : inotify_fd_(inotify_fd),
      stop_fd_(stop_fd),
      folder_(std::move(folder)),
      debounce_(debounce),
      handler_(std::move(handler)),
      clock_(std::move(clock)),
      thread_([this] { run(); }) {}

Debouncer::~Debouncer() {
  std::uint64_t one = 1;
  // Cannot fail short of a closed descriptor: the counter is far from full.
  [[maybe_unused]] ssize_t written = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
  ::close(inotify_fd_);
}

void Debouncer::run() {
  ::pthread_setname_np(::pthread_self(), "config-watcher");
  std::vector<Pending> pending;
  // inotify's records are aligned for struct inotify_event.
  alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];

  for (;;) {
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    int ready = ::poll(fds, 2, clock_->wait_ms(earliest_deadline(pending)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      handler_(meterlo::fail("poll failed: " + errno_text(errno)));
      return;
    }
    if (fds[0].revents != 0) return;

    // One reading of the clock per round, taken before the events are read:
    // every event queued before it is read in this round, whatever woke the
    // poll, and its deadlines and the due check below agree.
    const TimePoint now = clock_->now();
    std::vector<EventBatch> failures;
    for (;;) {
      ssize_t length = ::read(inotify_fd_, buffer, sizeof buffer);
      if (length < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        handler_(meterlo::fail("reading inotify events failed: " + errno_text(errno)));
        return;
      }
      for (ssize_t offset = 0; offset < length;) {
        inotify_event header;
        std::memcpy(&header, buffer + offset, sizeof header);
        const char* name = buffer + offset + sizeof(inotify_event);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + header.len);

        if ((header.mask & IN_Q_OVERFLOW) != 0) {
          failures.emplace_back(
              meterlo::fail(std::string("inotify event queue overflowed; changes may have been missed")));
          continue;
        }
        if ((header.mask & IN_IGNORED) != 0) {
          // The kernel dropped the watch: the folder was removed or its
          // file system unmounted. Nothing more will arrive.
          failures.emplace_back(meterlo::fail("the watched folder " + folder_.string() + " is gone"));
          continue;
        }
        std::filesystem::path path = header.len > 0 ? folder_ / std::string(name) : folder_;
        auto entry = std::find_if(pending.begin(), pending.end(), [&](const Pending& p) { return p.path == path; });
        if (entry == pending.end()) {
          pending.push_back(Pending{path, {}, {}});
          entry = std::prev(pending.end());
        }
        entry->events.push_back(FileEvent{std::move(path), header.mask});
        entry->deadline = now + debounce_;
      }
    }

    for (const EventBatch& failure : failures) handler_(failure);

    // Hand over every path that has been quiet long enough, together.
    std::vector<FileEvent> due;
    auto quiet =
        std::stable_partition(pending.begin(), pending.end(), [&](const Pending& p) { return p.deadline > now; });
    for (auto it = quiet; it != pending.end(); ++it) {
      std::move(it->events.begin(), it->events.end(), std::back_inserter(due));
    }
    pending.erase(quiet, pending.end());
    if (!due.empty()) handler_(EventBatch(std::move(due)));
  }
}

}  // namespace meterlo::config_watcher::detail
