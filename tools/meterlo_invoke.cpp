// meterlo-invoke: runs commands through the application's dispatcher
// against the data folder of the current environment, without windows.
//
//   meterlo-invoke COMMAND [JSON_ARGS]
//     The answer's JSON on stdout and exit 0, or the error text as a JSON
//     string on stdout and exit 1.
//   meterlo-invoke --session
//     Reads JSON lines {"id": ANY, "command": NAME, "args": {...}} from
//     stdin and starts each at once; prints {"id": ..., "ok": ANSWER} or
//     {"id": ..., "error": TEXT} per finished command, in finishing order;
//     ends when stdin closes and every command has finished.
//
//   meterlo-invoke [--help]
//     The usage and the command names on stdout, exit 0; nothing else is
//     touched. Any other option, or too many arguments: the usage on stderr,
//     exit 2.
//   meterlo-invoke --version
//     "meterlo-invoke VERSION (build ID)" on stdout, exit 0; nothing else is
//     touched.
//
// Emitted events go to stderr as "event NAME PAYLOAD_JSON". The log file is
// written as the program writes it, but never to stdout and without the
// start-up roll; the configuration's "Config loaded" line goes to the log
// alone (its problems also to stderr). Scripts depend on this interface:
// keep it stable.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/build_id.h"
#include "app/headless_shell.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "desktop/linux_desktop.h"
#include "logger_setup/log.h"
#include "logger_setup/logger.h"
#include "meterlo/strict_json.h"
#include "settings/app_config.h"
#include "settings/paths.h"

namespace {

using meterlo::commands::CommandResult;

std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

constexpr const char* kUsage =
    "usage: meterlo-invoke COMMAND [JSON_ARGS]\n"
    "       meterlo-invoke --session\n"
    "       meterlo-invoke --help\n"
    "       meterlo-invoke --version\n";

// The usage, what the tool does, and the commands it knows.
void print_help(const std::vector<std::string>& commands) {
  std::cout << kUsage
            << "\n"
               "Runs a command of Meterlo against the data folder (.meterlo in USERPROFILE, else HOME)\n"
               "and prints its answer as JSON (exit 0), or its error text as a JSON string (exit 1).\n"
               "JSON_ARGS is the command's arguments as a JSON object. With --session, reads lines\n"
               "{\"id\": ANY, \"command\": NAME, \"args\": {...}} from stdin and answers each as it\n"
               "finishes. Emitted events go to stderr as \"event NAME PAYLOAD\". A malformed command\n"
               "line exits 2.\n"
               "\n"
               "Commands:\n";
  for (const std::string& name : commands) std::cout << "  " << name << "\n";
  std::cout.flush();
}

// The log as the program writes it. The configuration is read first (it
// sets the log's level), so what reading it had to say waits for the log:
// stdout carries the answers and stderr the events, and scripts read both.
void start_logging() {
  std::vector<meterlo::settings::AppConfigNote> notes;
  const auto config = meterlo::settings::load_or_create_app_config(meterlo::settings::app_config_path(), notes);
  meterlo::logger::LoggerSettings settings(meterlo::settings::log_file_path(),
                                           meterlo::settings::log_backup_pattern());
  settings.level = config.logger.level;
  settings.max_backup_files = config.logger.max_backup_files;
  settings.enable_stdout = false;  // stdout carries the answers
  // The running program's log: it rolls the file, at its start and by size.
  settings.startup_roll_min_size = std::numeric_limits<std::uint64_t>::max();
  settings.roll_max_size = std::numeric_limits<std::uint64_t>::max();
  auto installed = meterlo::logger::init_logger(settings);
  if (!installed) std::cerr << "Failed to initialize logger(error: " << installed.error().to_string() << ")\n";
  for (const auto& note : notes) {
    if (note.kind == meterlo::settings::AppConfigNote::Kind::loaded) {
      METERLO_LOG_INFO("start_logging", "{}", note.text);
    } else {
      // A broken configuration is worth a word where the caller looks.
      std::cerr << note.text << "\n";
      METERLO_LOG_WARN("start_logging", "{}", note.text);
    }
  }
}

std::string not_found(const std::string& command) { return "command " + command + " not found"; }

// The program an autostart entry written here starts: the one installed
// beside this tool (both in bin/), else the one of the build tree this tool
// was built in.
std::filesystem::path program_for_auto_start() {
  const std::filesystem::path folder = meterlo::desktop::current_executable().parent_path();
  std::error_code ec;
  for (const char* relative : {"meterlo", METERLO_PROGRAM_FROM_TOOL}) {
    const auto candidate = (folder / relative).lexically_normal();
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return folder / "meterlo";
}

int run_one(meterlo::commands::Dispatcher& dispatcher, const std::string& command, const std::string& args) {
  std::mutex mutex;
  std::optional<CommandResult> result;
  const bool known = dispatcher.invoke(command, args, [&](CommandResult r) {
    std::lock_guard<std::mutex> guard(mutex);
    result = std::move(r);
  });
  dispatcher.wait_idle();
  if (!known) result = meterlo::fail(not_found(command));
  if (result->has_value()) {
    std::cout << result->value() << std::endl;
    return 0;
  }
  std::cout << json_string(result->error()) << std::endl;
  return 1;
}

int run_session(meterlo::commands::Dispatcher& dispatcher) {
  std::mutex out_mutex;
  auto print = [&](const std::string& line) {
    std::lock_guard<std::mutex> guard(out_mutex);
    std::cout << line << std::endl;
  };
  auto finish = [&](const std::string& id, const CommandResult& result) {
    if (result) {
      print("{\"id\":" + id + ",\"ok\":" + result.value() + "}");
    } else {
      print("{\"id\":" + id + ",\"error\":" + json_string(result.error()) + "}");
    }
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // Read like the arguments: whole, and a member given twice keeps the later value.
    auto parsed = meterlo::json::parse_strict(line, meterlo::json::Duplicates::keep_last);
    const nlohmann::json request = parsed ? std::move(parsed).value() : nlohmann::json();
    if (request.is_discarded() || !request.is_object() || !request.contains("command") ||
        !request["command"].is_string()) {
      finish(request.is_object() && request.contains("id") ? request["id"].dump() : "null",
             meterlo::fail(std::string("a session line must be a JSON object with a \"command\" text")));
      continue;
    }
    const std::string id = request.contains("id") ? request["id"].dump() : "null";
    const std::string command = request["command"].get<std::string>();
    const std::string args = request.contains("args") ? request["args"].dump() : "{}";
    if (!dispatcher.invoke(command, args, [&finish, id](CommandResult r) { finish(id, r); })) {
      finish(id, meterlo::fail(not_found(command)));
    }
  }
  dispatcher.wait_idle();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool help = args.empty() || (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"));
  const bool session = args.size() == 1 && args[0] == "--session";
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << meterlo::app::version_line("meterlo-invoke") << "\n";
    return 0;
  }
  // No command starts with "-": anything else that does is an option this
  // tool does not have.
  if (!help && !session && (args.size() > 2 || args[0].starts_with("-"))) {
    std::cerr << kUsage;
    return 2;
  }
  if (help) {
    // The command table alone: no data folder, log or keyring is touched.
    meterlo::app::HeadlessShell shell;
    meterlo::commands::AppState state;
    meterlo::commands::Dispatcher dispatcher(shell, state);
    meterlo::commands::register_all_commands(dispatcher);
    print_help(dispatcher.names());
    return 0;
  }
  start_logging();
  meterlo::app::HeadlessShell shell({}, program_for_auto_start());
  meterlo::commands::AppState state;
  // The usage answers this tool gets go into the history as the program's do,
  // and it honours the request holds the program keeps there (and the other way round).
  state.keep_history(meterlo::history::HistoryStore::open(meterlo::settings::history_path()));
  meterlo::commands::Dispatcher dispatcher(shell, state);
  meterlo::commands::register_all_commands(dispatcher);
  if (session) return run_session(dispatcher);
  return run_one(dispatcher, args[0], args.size() == 2 ? args[1] : "");
}
