// Times get_usage through the whole native path (dispatcher, settings read,
// credential read, the provider request, mapping, analytics record) against
// a loopback fake Z.ai server, beside the same request sent alone, so the
// native overhead shows. With a session bus the credential lives in the
// Secret Service (run it under the test keyring, as scripts/test does);
// without one, in memory.
//
//   get_usage_bench [ITERATIONS]
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "haspel/chunked_credential_store.h"
#include "usage_bench_setup.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  const bool secret_service = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  auto auth = secret_service ? std::make_shared<meterlo::auth::ProviderAuthService>(meterlo::commands::kProductName)
                             : std::make_shared<meterlo::auth::ProviderAuthService>(meterlo::commands::kProductName,
                                                                                    haspel::memory_backend());
  bench::UsageBenchSetup setup("meterlo-usage-bench", auth);
  if (!setup.add_profile()) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }

  CURL* handle = curl_easy_init();
  const std::string url = setup.base() + "/api/monitor/usage/quota/limit";
  std::vector<double> native, alone;
  for (int i = 0; i < iterations + 10; ++i) {
    const auto t0 = Clock::now();
    auto result = setup.get_usage();
    const auto t1 = Clock::now();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
    const CURLcode code = curl_easy_perform(handle);
    const auto t2 = Clock::now();
    if (!result || code != CURLE_OK) {
      std::fprintf(stderr, "get_usage failed: %s\n", result ? "curl" : result.error().c_str());
      return 1;
    }
    if (i < 10) continue;  // warm-up
    native.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    alone.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  curl_easy_cleanup(handle);

  std::printf("iterations: %d, credentials in %s\n", iterations, secret_service ? "the Secret Service" : "memory");
  std::printf("get_usage (whole native path) median: %.1f us\n", median(native));
  std::printf("the provider request alone median:    %.1f us\n", median(alone));
  std::printf("native overhead median:               %.1f us\n", median(native) - median(alone));
  return 0;
}
