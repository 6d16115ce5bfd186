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
#include <httplib.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "app/headless_shell.h"
#include "auth/keyring.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "haspel/chunked_credential_store.h"
#include "meterlo/endpoints_testing.h"
#include "settings/settings_store.h"

namespace {

constexpr int kWarmUpCalls = 500;

constexpr const char* kQuota =
    R"({"code":200,"success":true,"data":{"limits":[)"
    R"({"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":42,"nextResetTime":1738342800000},)"
    R"({"type":"TOKENS_LIMIT","unit":6,"number":1,"percentage":12,"nextResetTime":1738942800000},)"
    R"({"type":"TIME_LIMIT","unit":5,"number":1,"percentage":3,"nextResetTime":1740000000000}],"level":"pro"}})";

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

  const auto root = std::filesystem::temp_directory_path() / ("meterlo-memory-bench-" + std::to_string(::getpid()));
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
  meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::z_ai_api,
                                            "http://127.0.0.1:" + std::to_string(port));

  auto auth = read_each_call ? std::make_shared<meterlo::auth::ProviderAuthService>(meterlo::commands::kProductName,
                                                                                    haspel::secret_service_backend())
                             : std::make_shared<meterlo::auth::ProviderAuthService>(meterlo::commands::kProductName);
  meterlo::commands::AppState state(auth);
  meterlo::app::HeadlessShell shell([](std::string_view, std::string_view) {});
  meterlo::commands::Dispatcher dispatcher(shell, state);
  meterlo::commands::register_all_commands(dispatcher);

  auto settings = meterlo::settings::Settings::defaults();
  const auto profile = meterlo::settings::new_provider_profile(tessun::ProviderKind::z_ai);
  settings.provider_profiles.push_back(profile);
  const tessun::AuthCredential credential{
      tessun::ProviderKind::z_ai, tessun::AuthCredentialType::api_key, "bench.key", "", 0, std::nullopt};
  if (!meterlo::settings::persist_settings(shell, settings) ||
      !meterlo::auth::keyring::save(auth->keyring(), profile.id, credential)) {
    std::fprintf(stderr, "setup failed (is a Secret Service running and unlocked?)\n");
    return 1;
  }
  const std::string args = R"({"providerProfileId":")" + profile.id + R"("})";

  long warm_rss = 0;
  const int checkpoint = std::max(1, calls / 5);
  std::printf("calls: %d after %d warm-up calls; credential read from the Secret Service %s\n", calls, kWarmUpCalls,
              read_each_call ? "on every call" : "once, then kept in memory");
  for (int i = 0; i < kWarmUpCalls + calls; ++i) {
    std::promise<meterlo::commands::CommandResult> answer;
    dispatcher.invoke("get_usage", args, [&](meterlo::commands::CommandResult r) { answer.set_value(std::move(r)); });
    auto result = answer.get_future().get();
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

  (void)meterlo::auth::keyring::remove(auth->keyring(), profile.id);
  server.stop();
  serving.join();
  std::filesystem::remove_all(root);
  return 0;
}
