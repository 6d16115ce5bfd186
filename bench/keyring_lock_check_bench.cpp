// The keyring's lock check, which every user action starts with and which
// tells a poll's failure caused by the keyring from the others: method
// calls to the Secret Service and time per check, with 2, 20 and 200 items
// of the program's schema in the keyring.
//
// It writes items into the keyring it finds, so it runs only on a
// throw-away one, as the tests do:
//
//   bash tests/support/with_private_keyring.sh build/bench/keyring_lock_check_bench [CHECKS]
//
// CHECKS (50 unless given) per item count, after one unmeasured check. The
// calls are counted on the process's own bus connection (libsecret's), by
// destination: the Secret Service, and the bus itself (name lookups and
// match rules that libsecret's proxies add).
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "haspel/chunked_credential_store.h"
#include "secret_service_call_counter.h"

namespace {

constexpr const char* kService = "Meterlo.auth";

using CallCounter = haspel::testing::SecretServiceCallCounter;

std::string target(int i) {
  return "auth-bench-" + std::to_string(i / 2) + (i % 2 == 0 ? "-meta." : "-chunk-0.") + kService;
}

}  // namespace

int main(int argc, char** argv) {
  const int checks = argc > 1 ? std::atoi(argv[1]) : 50;
  if (checks <= 0 || argc > 2) {
    std::fprintf(stderr, "usage: keyring_lock_check_bench [CHECKS]\n");
    return 2;
  }
  const char* keyring = std::getenv("METERLO_TEST_SECRET_SERVICE");
  if (keyring == nullptr) {
    std::fprintf(stderr,
                 "it writes into the keyring it finds: run it on a throw-away one,\n"
                 "  bash tests/support/with_private_keyring.sh build/bench/keyring_lock_check_bench\n");
    return 2;
  }
  auto backend = haspel::secret_service_backend();
  auto store = haspel::ChunkedCredentialStore::create(backend, kService, 900, 64);
  CallCounter counter;
  if (!store || !counter.connected()) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }

  std::printf("lock check of the %s store, %d checks per row (one unmeasured before)\n", kService, checks);
  std::printf("%6s %22s %14s %16s %16s\n", "items", "Secret Service calls", "bus calls", "median ms", "mean ms");
  int stored = 0;
  for (const int items : {2, 20, 200}) {
    for (; stored < items; ++stored) {
      auto written = backend->write_in_service(kService, target(stored), target(stored), "", "x");
      if (!written) {
        std::fprintf(stderr, "could not store an item: %s\n", written.error().to_string().c_str());
        return 1;
      }
    }
    auto first = store->lock_state();
    if (!first) {
      std::fprintf(stderr, "the check failed: %s\n", first.error().to_string().c_str());
      return 1;
    }
    counter.reset();
    std::vector<double> ms;
    for (int i = 0; i < checks; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto state = store->lock_state();
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!state) {
        std::fprintf(stderr, "the check failed: %s\n", state.error().to_string().c_str());
        return 1;
      }
    }
    double total = 0;
    for (double m : ms) total += m;
    std::sort(ms.begin(), ms.end());
    std::printf("%6d %22.1f %14.1f %16.2f %16.2f\n", items, static_cast<double>(counter.secret_service()) / checks,
                static_cast<double>(counter.bus_calls()) / checks, ms[ms.size() / 2], total / checks);
    std::fflush(stdout);
  }
  for (int i = 0; i < stored; ++i) (void)backend->remove(target(i));
  return 0;
}
