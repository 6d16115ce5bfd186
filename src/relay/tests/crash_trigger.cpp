// Test builds only: installs the crash hook like the program's main does and
// then ends the way its argument says, so the tests can watch what reaches
// the relay (METERLO_ENDPOINTS_FILE names the fake one).
//
//   exit              prints its threads' kernel names, calls on_finish_app,
//                     prints "finish-app: MILLISECONDS" (how long that took), exits 0
//   throw-main        an exception nobody catches, on the main thread
//   throw-thread      the same on a std::thread
//   throw-task        the same inside a command task of the task runner
//   two-threads       two threads throw at the same moment
//   thread-then-exit  a thread throws while the main thread quits normally
//   abort             std::abort()
//   segv              a write through a null pointer on the main thread
//   segv-thread       the same on a std::thread
//   stack-overflow    unbounded recursion on the main thread
//
// CRASH_TRIGGER_RELAY, when set, is the relay's address before the hook is
// installed: any address, also one the endpoints file may not name (the
// reserved placeholder of a build without a relay).
#include <sys/prctl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "app/task_runner.h"
#include "meterlo/endpoints_testing.h"
#include "relay/analytics_crash.h"

namespace {

using meterlo::relay::analytics::install_panic_hook;
using meterlo::relay::analytics::on_finish_app;

// Crashing on purpose: no core files from the tests.
void no_core_dumps() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

[[noreturn]] void throw_now(const char* where) {
  throw std::runtime_error(std::string("crash trigger: ") + where);
}

// Read through a volatile, so the compiler cannot see the null and the write
// really reaches the memory system. Left out of the sanitizers of a sanitizer
// build: UBSan would stop the null store itself and exit, where the test
// wants the fault's SIGSEGV.
int* volatile null_target = nullptr;

[[gnu::no_sanitize("undefined", "address")]] void write_through_null() {
  *null_target = 1;
}

// Each frame keeps a buffer alive across the call, so the recursion cannot
// become a loop; the limit is never reached before the stack ends.
volatile int recursion_limit = 1 << 30;

[[gnu::noinline]] int recurse(int depth) {
  if (depth >= recursion_limit) return 0;
  volatile char frame[512];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  return recurse(depth + 1) + frame[(depth + 1) % sizeof frame];
}

void print_thread_names() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    std::cout << "thread " << name << "\n";
  }
  std::cout.flush();
}

int run(std::string_view mode) {
  if (mode == "exit") {
    print_thread_names();
    // Timed here rather than by the test around the whole process, whose
    // start and exit a busy machine stretches.
    const auto started = std::chrono::steady_clock::now();
    on_finish_app();
    const auto took = std::chrono::steady_clock::now() - started;
    std::cout << "finish-app: " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << "\n";
    std::cout.flush();
    return 0;
  }
  if (mode == "throw-main") throw_now("main thread");
  if (mode == "throw-thread") {
    std::thread([] { throw_now("thread"); }).join();
  } else if (mode == "throw-task") {
    meterlo::app::TaskRunner runner;
    runner.post([] { throw_now("task"); });
    runner.wait_idle();
  } else if (mode == "two-threads") {
    std::atomic<bool> go{false};
    auto body = [&go] {
      while (!go.load()) {
      }
      throw_now("one of two threads");
    };
    std::thread first(body);
    std::thread second(body);
    go.store(true);
    first.join();
    second.join();
  } else if (mode == "thread-then-exit") {
    std::atomic<bool> throwing{false};
    std::thread crashing([&throwing] {
      throwing.store(true);
      throw_now("thread while quitting");
    });
    // Quit once the crash report is surely under way.
    while (!throwing.load()) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    on_finish_app();
    crashing.join();
  } else if (mode == "abort") {
    std::abort();
  } else if (mode == "segv") {
    write_through_null();
  } else if (mode == "segv-thread") {
    std::thread(write_through_null).join();
  } else if (mode == "stack-overflow") {
    return recurse(0);
  } else {
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
  }
  std::cerr << "still alive after " << mode << "\n";
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  no_core_dumps();
  if (const char* relay = std::getenv("CRASH_TRIGGER_RELAY"); relay != nullptr) {
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::relay, relay);
  }
  install_panic_hook();
  if (argc != 2) {
    std::cerr << "usage: meterlo_crash_trigger MODE\n";
    return 2;
  }
  return run(argv[1]);
}
