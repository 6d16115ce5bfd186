#include "relay/analytics_crash.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "logger_setup/log.h"
#include "meterlo/endpoints.h"
#include "relay/analytics_events.h"
#include "relay/analytics_logger.h"
#include "relay/analytics_sender.h"

namespace meterlo::relay::analytics {
namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Everything a signal handler touches is a lock-free atomic.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

std::atomic<bool> hook_installed{false};
// Set by the first crash of the process and never cleared: at most one
// crash event per process.
std::atomic<bool> crash_reported{false};
// The reporter's pipes: a crashing thread writes one byte to `wake_write_fd`,
// the reporter writes one byte to the other pipe, read at `done_read_fd`,
// when its send is over. -1 while no reporter runs.
std::atomic<int> wake_write_fd{-1};
std::atomic<int> done_read_fd{-1};
std::atomic<pid_t> reporter_tid{0};

std::terminate_handler previous_terminate = nullptr;

// Linux keeps 15 characters of a thread's name; longer names are cut for
// the kernel only.
void name_thread(pthread_t thread, std::string_view name) {
  const std::string kernel_name(name.substr(0, 15));
  ::pthread_setname_np(thread, kernel_name.c_str());
}

long long monotonic_milliseconds() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// What ended a crashing thread's wait for the reporter.
enum class WaitEnd { answered, timed_out, poll_failed };

std::string_view wait_end_name(WaitEnd end) noexcept {
  switch (end) {
    case WaitEnd::answered:
      return "answered";
    case WaitEnd::timed_out:
      return "timed-out";
    case WaitEnd::poll_failed:
      return "poll-failed";
  }
  return "unknown";
}

// Until `fd` is readable or kCrashReportWait has passed. Async-signal-safe.
WaitEnd wait_readable(int fd) noexcept {
  const long long deadline = monotonic_milliseconds() + kCrashReportWait.count();
  for (;;) {
    const long long left = deadline - monotonic_milliseconds();
    if (left <= 0) return WaitEnd::timed_out;
    pollfd ready{fd, POLLIN, 0};
    const int count = ::poll(&ready, 1, static_cast<int>(left));
    if (count > 0) return WaitEnd::answered;
    if (count < 0 && errno != EINTR) return WaitEnd::poll_failed;
  }
}

// Test builds with METERLO_TEST_TRACE_CRASH_WAIT set: a crashing thread
// writes "crash-report-wait: answered|timed-out|poll-failed MILLISECONDS" on
// standard error after its wait, so the tests can tell a send that ended by
// its 1-s time-out from the full 3-s wait without timing the whole process,
// whose start and exit a busy machine stretches. Read at install time: a
// signal handler may not call getenv.
std::atomic<bool> trace_wait{false};

// The whole line in one write(2), formatted without allocating: async-signal-safe.
void write_wait_trace(WaitEnd end, long long milliseconds) noexcept {
  std::array<char, 64> line{};
  char* at = line.data();
  for (std::string_view part : {std::string_view("crash-report-wait: "), wait_end_name(end), std::string_view(" ")}) {
    at = std::copy(part.begin(), part.end(), at);
  }
  at = std::to_chars(at, line.data() + line.size() - 1, milliseconds).ptr;
  *at++ = '\n';
  ssize_t written = 0;
  do {
    written = ::write(STDERR_FILENO, line.data(), static_cast<std::size_t>(at - line.data()));
  } while (written < 0 && errno == EINTR);
}

// The crash-reporter thread: sleeps until a crash wakes it, sends the crash
// event with a blocking client (1-s time-out) and says it is done. The result
// is dropped: the process is ending.
void crash_reporter_main(int wake_read_fd, int done_write_fd) {
  reporter_tid.store(::gettid());
  char byte = 0;
  ssize_t got = 0;
  do {
    got = ::read(wake_read_fd, &byte, 1);
  } while (got < 0 && errno == EINTR);
  if (got != 1) return;  // cannot happen while the write end is open
  (void)logger::log_app_exited_blocking(ExitReason::CRASH);
  const char done = 'd';
  while (::write(done_write_fd, &done, 1) < 0 && errno == EINTR) {
  }
}

// Creates both pipes and the reporter thread, and publishes the crashing
// side's ends. The reporter inherits a mask blocking the fatal signals, so a
// signal sent to the process never lands on it (it would wait for itself).
void start_crash_reporter() {
  int wake[2];
  int done[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) return;
  if (::pipe2(done, O_CLOEXEC) != 0) {
    ::close(wake[0]);
    ::close(wake[1]);
    return;
  }
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int signal_number : kFatalSignals) sigaddset(&fatal, signal_number);
  sigset_t previous_mask;
  ::pthread_sigmask(SIG_BLOCK, &fatal, &previous_mask);
  bool started = false;
  try {
    std::thread reporter(crash_reporter_main, wake[0], done[1]);
    // Named from here, so the name is in place when installing returns.
    name_thread(reporter.native_handle(), kCrashReporterThreadName);
    reporter.detach();
    started = true;
  } catch (const std::system_error&) {
    // No reporter: crashes go unreported, silently.
  }
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  if (!started) {
    for (int fd : {wake[0], wake[1], done[0], done[1]}) ::close(fd);
    return;
  }
  done_read_fd.store(done[0]);
  wake_write_fd.store(wake[1]);
}

// The send path's one-time set-up, done now while the process has one
// thread: curl's global initialisation and the relay's address.
void prepare_crash_send() {
  (void)sender::make_client();
  (void)meterlo::endpoints::base_url(meterlo::endpoints::Endpoint::relay);
}

// The alternate signal stack lives as long as the process. Only the kernel
// holds its address otherwise, so LeakSanitizer would report it at every
// exit: this pointer keeps it reachable. Volatile, since nothing reads it
// and the compiler would drop the store.
void* volatile alternate_stack = nullptr;

// A stack for the signal handlers, so an overflow of this thread's stack is
// still reported. Per thread; installed for the main thread only.
void install_alternate_stack() {
  const std::size_t size = std::max<std::size_t>(64 * 1024, static_cast<std::size_t>(SIGSTKSZ));
  void* memory = std::malloc(size);
  if (memory == nullptr) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = size;
  stack.ss_flags = 0;
  if (::sigaltstack(&stack, nullptr) != 0) {
    std::free(memory);
    return;
  }
  alternate_stack = memory;
}

// Reports, then lets the signal's default action end the process: the
// signal is raised again with the default disposition and, blocked while this
// handler runs, delivered as it returns (the faulting thread's registers are
// those of the fault, so a core dump still shows where it happened).
void on_fatal_signal(int signal_number, siginfo_t*, void*) {
  const int saved_errno = errno;
  logger::report_crash();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

// An exception nobody catches, in any thread, ends here (on the throwing
// thread's own stack). The previous handler prints the default report and
// aborts; the abort's SIGABRT is not reported again.
[[noreturn]] void on_terminate() noexcept {
  logger::report_crash();
  if (previous_terminate != nullptr) previous_terminate();
  std::abort();
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_sigaction = &on_fatal_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kFatalSignals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : kFatalSignals) ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

namespace logger {

void report_crash() noexcept {
  if (crash_reported.exchange(true)) return;
  const int wake = wake_write_fd.load();
  const int done = done_read_fd.load();
  if (wake < 0 || done < 0) return;
  // The reporter itself crashed: nobody is left to answer.
  if (::gettid() == reporter_tid.load()) return;
  const long long waiting_since = monotonic_milliseconds();
  const char byte = 'c';
  ssize_t written = 0;
  do {
    written = ::write(wake, &byte, 1);
  } while (written < 0 && errno == EINTR);
  if (written != 1) return;
  const WaitEnd end = wait_readable(done);
  if (trace_wait.load()) write_wait_trace(end, monotonic_milliseconds() - waiting_since);
}

}  // namespace logger

void install_panic_hook() {
  if (hook_installed.exchange(true)) return;
  // Without a relay there is nobody to tell: no reporter, no handlers, and
  // a crash ends the process the default way at once.
  if (!sender::relay_configured()) return;
  trace_wait.store(meterlo::endpoints::is_test_build() && std::getenv("METERLO_TEST_TRACE_CRASH_WAIT") != nullptr);
  install_alternate_stack();
  prepare_crash_send();
  start_crash_reporter();
  previous_terminate = std::set_terminate(&on_terminate);
  install_signal_handlers();
}

void on_finish_app() {
  // Said once at start (analytics::start); nothing to send, nothing to say.
  if (!sender::relay_configured()) return;
  if (crash_reported.load()) {
    // Another thread is crashing and will end the process within its wait.
    std::this_thread::sleep_for(kCrashReportWait + std::chrono::seconds(1));
    return;
  }
  AppExitedEvent event;
  event.common = logger::create_common(EventKind::APP_EXITED);
  event.exit_reason = ExitReason::NORMAL;
  auto sent = sender::send(event);
  if (!sent) METERLO_LOG_WARN("on_finish_app", "Failed to send app exited analytics log(error: {})", sent.error());
}

}  // namespace meterlo::relay::analytics
