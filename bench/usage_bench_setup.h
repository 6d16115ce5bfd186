// What the get_usage benchmarks share: a loopback fake Z.ai quota server,
// the whole native command path over a temporary data folder, and one Z.ai
// profile whose key is in the given credential store.
#pragma once

#include <httplib.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/headless_shell.h"
#include "auth/keyring.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "meterlo/endpoints_testing.h"
#include "settings/settings_store.h"

namespace bench {

constexpr const char* kQuota =
    R"({"code":200,"success":true,"data":{"limits":[)"
    R"({"type":"TOKENS_LIMIT","unit":3,"number":5,"percentage":42,"nextResetTime":1738342800000},)"
    R"({"type":"TOKENS_LIMIT","unit":6,"number":1,"percentage":12,"nextResetTime":1738942800000},)"
    R"({"type":"TIME_LIMIT","unit":5,"number":1,"percentage":3,"nextResetTime":1740000000000}],"level":"pro"}})";

class UsageBenchSetup {
 public:
  // `name` names the temporary data folder; `auth` holds the credentials.
  UsageBenchSetup(const std::string& name, std::shared_ptr<meterlo::auth::ProviderAuthService> auth)
      : root_(make_root(name)),
        auth_(std::move(auth)),
        state_(auth_),
        shell_([](std::string_view, std::string_view) {}),
        dispatcher_(shell_, state_) {
    server_.set_socket_options([](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    server_.set_keep_alive_max_count(1000000);
    server_.Get("/api/monitor/usage/quota/limit",
                [](const httplib::Request&, httplib::Response& r) { r.set_content(kQuota, "application/json"); });
    const int port = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base_ = "http://127.0.0.1:" + std::to_string(port);
    meterlo::endpoints::testing::set_base_url(meterlo::endpoints::Endpoint::z_ai_api, base_);

    meterlo::commands::register_all_commands(dispatcher_);
  }

  UsageBenchSetup(const UsageBenchSetup&) = delete;
  UsageBenchSetup& operator=(const UsageBenchSetup&) = delete;

  ~UsageBenchSetup() {
    if (!profile_id_.empty()) (void)auth_->remove_auth(profile_id_);
    server_.stop();
    serving_.join();
    std::filesystem::remove_all(root_);
  }

  // Saves the settings with one Z.ai profile and its key; false on failure.
  bool add_profile() {
    auto settings = meterlo::settings::Settings::defaults();
    const auto profile = meterlo::settings::new_provider_profile(tessun::ProviderKind::z_ai);
    settings.provider_profiles.push_back(profile);
    const tessun::AuthCredential credential{
        tessun::ProviderKind::z_ai, tessun::AuthCredentialType::api_key, "bench.key", "", 0, std::nullopt};
    if (!meterlo::settings::persist_settings(shell_, settings) ||
        !auth_->save_auth(profile.id, credential)) {
      return false;
    }
    profile_id_ = profile.id;
    return true;
  }

  // One get_usage of the profile through the dispatcher, waited for.
  meterlo::commands::CommandResult get_usage() {
    const std::string args = R"({"providerProfileId":")" + profile_id_ + R"("})";
    std::promise<meterlo::commands::CommandResult> answer;
    dispatcher_.invoke("get_usage", args, [&](meterlo::commands::CommandResult r) { answer.set_value(std::move(r)); });
    return answer.get_future().get();
  }

  // The fake's address.
  const std::string& base() const { return base_; }

 private:
  // The data folder, in place before anything of the program reads it.
  static std::filesystem::path make_root(const std::string& name) {
    auto root = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("USERPROFILE", root.c_str(), 1);
    return root;
  }

  const std::filesystem::path root_;
  const std::shared_ptr<meterlo::auth::ProviderAuthService> auth_;
  meterlo::commands::AppState state_;
  meterlo::app::HeadlessShell shell_;
  meterlo::commands::Dispatcher dispatcher_;
  httplib::Server server_;
  std::thread serving_;
  std::string base_;
  std::string profile_id_;
};

}  // namespace bench
