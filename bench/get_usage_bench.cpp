// Times get_usage through the whole native path (dispatcher, settings read,
// credential read, the provider request, mapping, analytics record) against
// a loopback fake Z.ai server, beside the same request sent alone, so the
// native overhead shows. With a session bus the credential lives in the
// Secret Service (run it under the test keyring, as scripts/test does);
// without one, in memory.
//
//   get_usage_bench [ITERATIONS]
#include <curl/curl.h>
#include <httplib.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/headless_shell.h"
#include "auth/keyring.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "haspel/chunked_credential_store.h"
#include "meterlo/endpoints_testing.h"
#include "settings/settings_store.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kQuota =
    R"({"code":200,"success":true,"data":{"limits":[)"
    R"({"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":42,"nextResetTime":1738342800000},)"
    R"({"type":"TOKENS_LIMIT","unit":6,"number":1,"percentage":12,"nextResetTime":1738942800000},)"
    R"({"type":"TIME_LIMIT","unit":5,"number":1,"percentage":3,"nextResetTime":1740000000000}],"level":"pro"}})";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::atoi(argv[1]) : 200;
  const auto root = std::filesystem::temp_directory_path() / ("meterlo-usage-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("USERPROFILE", root.c_str(), 1);

  httplib::Server server;
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  server.set_keep_alive_max_count(1000000);
  server.Get("/api/monitor/usage/quota/limit",
             [](const httplib::Request&, httplib::Response& r) { r.set_content(kQuota, "application/json"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::z_ai_api, base);

  const bool secret_service = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
  auto auth = secret_service ? std::make_shared<meterlo::auth::ProviderAuthService>(meterlo::commands::kProductName)
                             : std::make_shared<meterlo::auth::ProviderAuthService>(meterlo::commands::kProductName,
                                                                                  haspel::memory_backend());
  meterlo::commands::AppState state(auth);
  meterlo::app::HeadlessShell shell([](std::string_view, std::string_view) {});
  meterlo::commands::Dispatcher dispatcher(shell, state);
  meterlo::commands::register_all_commands(dispatcher);

  auto settings = meterlo::settings::Settings::defaults();
  const auto profile = meterlo::settings::new_provider_profile(tessun::ProviderKind::z_ai);
  settings.provider_profiles.push_back(profile);
  const tessun::AuthCredential credential{tessun::ProviderKind::z_ai, tessun::AuthCredentialType::api_key,
                                          "bench.key", "", 0, std::nullopt};
  if (!meterlo::settings::persist_settings(shell, settings) ||
      !meterlo::auth::keyring::save(auth->keyring(), profile.id, credential)) {
    std::fprintf(stderr, "setup failed\n");
    return 1;
  }
  const std::string args = R"({"providerProfileId":")" + profile.id + R"("})";

  CURL* handle = curl_easy_init();
  const std::string url = base + "/api/monitor/usage/quota/limit";
  std::vector<double> native, alone;
  for (int i = 0; i < iterations + 10; ++i) {
    std::promise<meterlo::commands::CommandResult> answer;
    const auto t0 = Clock::now();
    dispatcher.invoke("get_usage", args, [&](meterlo::commands::CommandResult r) { answer.set_value(std::move(r)); });
    auto result = answer.get_future().get();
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
  (void)meterlo::auth::keyring::remove(auth->keyring(), profile.id);
  server.stop();
  serving.join();
  std::filesystem::remove_all(root);

  std::printf("iterations: %d, credentials in %s\n", iterations, secret_service ? "the Secret Service" : "memory");
  std::printf("get_usage (whole native path) median: %.1f us\n", median(native));
  std::printf("the provider request alone median:    %.1f us\n", median(alone));
  std::printf("native overhead median:               %.1f us\n", median(native) - median(alone));
  return 0;
}
