// Times the OpenAI usage read (usage + reset credits, two GETs) against a
// loopback fake server, beside plain libcurl fetching the same two
// endpoints on one reused handle, and prints medians and their ratio.
//
//   openai_usage_bench [ITERATIONS]
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "meterlo/endpoints_testing.h"
#include "tessun/openai/usage.h"

namespace {

// The fake serves this body unchanged for every usage request, so each iteration parses the same
// document with the main windows and one additional rate limit.
constexpr const char* kUsage = R"({"plan_type":"plus","rate_limit":{
  "primary_window":{"used_percent":42.5,"limit_window_seconds":18000,"reset_at":1738342800},
  "secondary_window":{"used_percent":12,"limit_window_seconds":604800,"reset_at":1738942800}},
  "additional_rate_limits":[{"metered_feature":"codex_bengalfox","rate_limit":{
  "primary_window":{"used_percent":3,"limit_window_seconds":18000,"reset_at":0}}}]})";
// The fake serves this body for the reset-credits path, the second of the two GETs.
constexpr const char* kCredits =
    R"({"credits":[{"id":"cr_1","title":"Usage reset","expires_at":"2026-02-01T00:00:00Z"}],"available_count":1})";

using Clock = std::chrono::steady_clock;

// Takes the vector by value and sorts that copy. With an even count it returns the upper of the
// two middle values: samples 1, 2, 3, 4 give 3.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A libcurl write callback that appends spaces of the same length instead of the bytes. Returning
// size * count tells libcurl that every byte was taken, since a smaller return ends the transfer
// with a write error.
std::size_t discard(char*, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(size * count, ' ');
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 300. atoi yields 0 for text that is not a number.
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 300;
  httplib::Server server;
  server.Get("/backend-api/wham/usage",
             [](const httplib::Request&, httplib::Response& r) { r.set_content(kUsage, "application/json"); });
  server.Get("/backend-api/wham/rate-limit-reset-credits",
             [](const httplib::Request&, httplib::Response& r) { r.set_content(kCredits, "application/json"); });
  // Without TCP_NODELAY the answer's two writes meet delayed ACKs and every
  // request takes ~40 ms, which would hide what we measure.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  // Raises the keep-alive limit so the kept-alive connections of both clients are not closed after
  // a handful of requests, which would add connection setup to the timings.
  server.set_keep_alive_max_count(1000000);
  // Binds to a free loopback port first, so the port is known before the listening thread starts.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Points the library's OpenAI backend at the fake, so fetch_openai_usage reaches this server.
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::openai_backend, base);

  // The token and account here match the two headers sent by the plain libcurl side, so both
  // clients send the same authorization.
  const tessun::AuthCredential credential{tessun::ProviderKind::openai, tessun::AuthCredentialType::oauth, "token", "",
                                          0, "acct"};
  std::vector<double> library, raw;
  // One handle is reused for every iteration, so libcurl keeps its connection open between
  // requests.
  CURL* handle = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer token");
  headers = curl_slist_append(headers, "ChatGPT-Account-Id: acct");
  // The first 20 rounds are warm-up and are dropped before timing.
  for (int i = 0; i < iterations + 20; ++i) {
    // Alternate the two so that machine noise hits both alike.
    const auto t0 = Clock::now();
    auto usage = tessun::openai::fetch_openai_usage(credential);
    const auto t1 = Clock::now();
    if (!usage) {
      std::fprintf(stderr, "usage read failed: %s\n", usage.error().to_string().c_str());
      return 1;
    }
    for (const char* path : {"/backend-api/wham/usage", "/backend-api/wham/rate-limit-reset-credits"}) {
      std::string body;
      const std::string url = base + path;
      curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
      curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
      if (curl_easy_perform(handle) != CURLE_OK) return 1;
    }
    const auto t2 = Clock::now();
    if (i < 20) continue;  // warm-up
    // t1 - t0 covers the library's read, and t2 - t1 covers the two raw GETs of the same round.
    library.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    raw.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(handle);
  server.stop();
  serving.join();

  const double lib_median = median(library);
  const double curl_median = median(raw);
  std::printf("iterations: %d\n", iterations);
  std::printf("fetch_openai_usage median: %.1f us\n", lib_median);
  std::printf("libcurl two GETs median:   %.1f us\n", curl_median);
  // Above 1 means the library is slower. For example, 240 us against 200 us gives 1.20, exactly
  // the target.
  std::printf("ratio (library / curl):    %.2f (target <= 1.20)\n", lib_median / curl_median);
  return 0;
}
