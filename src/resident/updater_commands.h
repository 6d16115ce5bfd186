// The updater's shell commands:
//
//   plugin:updater|check                 → null, {"version", "currentVersion", "rid"},
//                                          or {"updatesOff": "no-key" | "package-manager" | "read-only"}
//   plugin:updater|download_and_install  {rid, channel} → never answers on success
//
// "updatesOff" is the answer of a copy that never takes an update: a file
// the system's package manager installed (with an update key or without), a
// build without an update key, or a file of either program this user may
// not replace (installed into a folder such as /usr/local). The feed is not asked; the
// page stops its automatic checks and says so once.
//
// Both run on a worker, never on the GTK thread. The download's progress
// reaches the page as the event "app-update-progress" with
// {"channel", "event": "Started" | "Progress" | "Finished", "data"}. Once the
// new pair of programs is in place (update/updater.h) the GTK thread starts
// the new resident in this process's place (no exit event runs); if that
// fails the old program goes on and the call answers the error. `download` and `install` stay unsupported.
//
// A template over the shell's window type, so the commands are tested with
// a stand-in window and no display.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "logger_setup/log.h"
#include "meterlo/json_text.h"
#include "meterlo/result.h"
#include "connection/main_thread.h"
#include "connection/shell_command_table.h"
#include "update/updater.h"

namespace meterlo::shell {

inline constexpr std::string_view kAppUpdateProgressEvent = "app-update-progress";

struct UpdaterHooks {
  // Runs `work` on a worker thread. Any thread.
  std::function<void(std::function<void()> work)> run_on_worker;
  // Sends an event to every page. Any thread.
  std::function<void(std::string_view event, const std::string& payload_json)> emit;
  // Starts `program` in this process's place; returns only when that
  // failed, with why. GTK thread.
  std::function<meterlo::Result<void, std::string>(const std::filesystem::path& program)> hand_over;
};

// The payload of one progress event on `channel`.
inline std::string progress_event_json(std::uint64_t channel, const update::DownloadEvent& event) {
  std::string name, data = "{}";
  switch (event.kind) {
    case update::DownloadEvent::Kind::Started:
      name = "Started";
      if (event.content_length) data = "{\"contentLength\":" + std::to_string(*event.content_length) + "}";
      break;
    case update::DownloadEvent::Kind::Progress:
      name = "Progress";
      data = "{\"chunkLength\":" + std::to_string(event.chunk_length) + "}";
      break;
    case update::DownloadEvent::Kind::Finished:
      name = "Finished";
      break;
  }
  return "{\"channel\":" + std::to_string(channel) + ",\"event\":" + json::string_text(name) + ",\"data\":" + data +
         "}";
}

// The check's answer: null, or the update with its handle.
inline std::string found_update_json(const std::optional<update::FoundUpdate>& found) {
  if (!found) return "null";
  return "{\"version\":" + json::string_text(found->version) +
         ",\"currentVersion\":" + json::string_text(found->current_version) + ",\"rid\":" + std::to_string(found->rid) +
         "}";
}

// The check's answer for a copy that takes no updates.
inline std::string updates_off_json(update::UpdatesOff off) {
  switch (off) {
    case update::UpdatesOff::no_key:
      return R"({"updatesOff":"no-key"})";
    case update::UpdatesOff::package_manager:
      return R"({"updatesOff":"package-manager"})";
    case update::UpdatesOff::read_only:
      return R"({"updatesOff":"read-only"})";
  }
  return "null";
}

// The log's words for why a copy takes no updates.
inline const char* updates_off_reason(update::UpdatesOff off) {
  switch (off) {
    case update::UpdatesOff::no_key:
      return "no update key";
    case update::UpdatesOff::package_manager:
      return "package manager install";
    case update::UpdatesOff::read_only:
      return "read-only install";
  }
  return "unknown";
}

template <class Window>
void add_updater_commands(ShellCommandTable<Window>& table, update::Updater& updater, UpdaterHooks hooks) {
  auto shared = std::make_shared<UpdaterHooks>(std::move(hooks));
  table.add("plugin:updater|check", [&updater, shared](ShellCall<Window>& call) {
    auto reply = std::make_shared<BridgeReply>(std::move(call.reply));
    shared->run_on_worker([&updater, reply] {
      if (const auto off = updater.updates_off()) {
        METERLO_LOG_INFO("check", "App updates are off(reason: {})", updates_off_reason(*off));
        return reply->ok(updates_off_json(*off));
      }
      auto found = updater.check();
      if (!found) return reply->error(found.error());
      reply->ok(found_update_json(*found));
    });
  });
  table.add("plugin:updater|download_and_install", [&updater, shared](ShellCall<Window>& call) {
    const auto rid = call.args.find("rid"), channel = call.args.find("channel");
    if (rid == call.args.end() || !rid->is_number_unsigned() || channel == call.args.end() ||
        !channel->is_number_unsigned()) {
      return call.reply.error("download_and_install needs a rid and a channel");
    }
    auto reply = std::make_shared<BridgeReply>(std::move(call.reply));
    shared->run_on_worker([&updater, shared, reply, rid = rid->template get<std::uint64_t>(),
                           channel = channel->template get<std::uint64_t>()] {
      auto installed = updater.download_and_install(rid, [&](const update::DownloadEvent& event) {
        shared->emit(kAppUpdateProgressEvent, progress_event_json(channel, event));
      });
      if (!installed) return reply->error(installed.error());
      post_to_main([shared, reply, program = std::move(installed).value()] {
        // Returns only when the new program could not be started.
        auto started = shared->hand_over(program);
        reply->error(started ? std::string("the updated program did not start") : started.error());
      });
    });
  });
}

}  // namespace meterlo::shell
