// The program's memory over a long run of get_usage: its RSS after a
// warm-up and after a run of calls through the whole native path
// (dispatcher, settings read, credential from the Secret Service, the
// request to a loopback fake Z.ai server, mapping, analytics record), one
// call at a time (each a full fetch: only another window's poll shares an
// answer).
//
// It needs a Secret Service on the session bus; run it on a throw-away one
// as scripts/test does (dbus-run-session with an unlocked gnome-keyring in a
// temporary XDG_DATA_HOME).
//
//   usage_memory_bench [CALLS] [--read-keyring-each-call]
//
// CALLS (10000 unless given) after 500 warm-up calls. With
// --read-keyring-each-call the credential is read from the Secret Service on
// every call, without the program's in-memory copy.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "haspel/chunked_credential_store.h"
#include "usage_bench_setup.h"

namespace {

constexpr int kWarmUpCalls = 500;

// VmRSS of this process in kB.
long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10000;
  bool read_each_call = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--read-keyring-each-call") == 0) {
      read_each_call = true;
    } else {
      calls = std::atoi(argv[i]);
    }
  }
  if (calls <= 0) {
    std::fprintf(stderr, "usage: usage_memory_bench [CALLS] [--read-keyring-each-call]\n");
    return 2;
  }
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
    std::fprintf(stderr, "no session bus: run it where a Secret Service answers (see the header)\n");
    return 2;
  }

  auto auth = read_each_call ? std::make_shared<meterlo::auth::ProviderAuthService>(meterlo::commands::kProductName,
                                                                                    haspel::secret_service_backend())
                             : std::make_shared<meterlo::auth::ProviderAuthService>(meterlo::commands::kProductName);
  bench::UsageBenchSetup setup("meterlo-memory-bench", auth);
  if (!setup.add_profile()) {
    std::fprintf(stderr, "setup failed (is a Secret Service running and unlocked?)\n");
    return 1;
  }

  long warm_rss = 0;
  const int checkpoint = std::max(1, calls / 5);
  std::printf("calls: %d after %d warm-up calls; credential read from the Secret Service %s\n", calls, kWarmUpCalls,
              read_each_call ? "on every call" : "once, then kept in memory");
  for (int i = 0; i < kWarmUpCalls + calls; ++i) {
    auto result = setup.get_usage();
    if (!result) {
      std::fprintf(stderr, "get_usage failed: %s\n", result.error().c_str());
      return 1;
    }
    const int done = i + 1 - kWarmUpCalls;
    if (done == 0) {
      warm_rss = rss_kb();
      std::printf("RSS after warm-up:      %8ld kB\n", warm_rss);
    } else if (done > 0 && done % checkpoint == 0) {
      std::printf("RSS after %6d calls: %8ld kB (%+ld kB)\n", done, rss_kb(), rss_kb() - warm_rss);
    }
  }
  const long end_rss = rss_kb();
  std::printf("growth over %d calls:  %8ld kB, %.0f bytes per call\n", calls, end_rss - warm_rss,
              (end_rss - warm_rss) * 1024.0 / calls);

  return 0;
}
