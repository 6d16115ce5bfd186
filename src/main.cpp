// Start-up: everything that must exist before any window, in order, then
// the event loop.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "app/big_stack_context.h"
#include "commands/app_state.h"
#include "config_watcher/config_watcher.h"
#include "logger_setup/log.h"
#include "logger_setup/logger.h"
#include "meterlo/write_atomic.h"
#include "msix/legacy_data.h"
#include "relay/analytics_crash.h"
#include "resident/application.h"
#include "resident/command_line.h"
#include "resident/inherited_children.h"
#include "resident/single_instance.h"
#include "settings/app_config.h"
#include "settings/paths.h"
#include "status/recorded_usage.h"
#include "status/status_command.h"
#include "update/updater.h"

int main(int argc, char** argv) {
  // `meterlo status` (for a status bar), the help, the version and an
  // unknown option are answered before any of the program starts (no single
  // instance, no display). A resident updated where no launcher stands in
  // front of it still answers them itself.
  meterlo::shell::CommandLine command_line;
  if (auto answered = meterlo::status::answer_before_start(argc, argv, command_line,
                                                           meterlo::status::recorded_usage_document)) {
    return *answered;
  }

  // Temporary files last written before this moment belong to no running
  // write of this program (see the removals below).
  const auto process_start = std::filesystem::file_time_type::clock::now();
  meterlo::relay::analytics::install_panic_hook();

  // One program per user. Checked before the data folder is touched, so a
  // second launch never rolls the running program's log.
  auto instance = meterlo::shell::SingleInstance::acquire("com.meterlo.so");
  if (!instance) return 0;

  // Files of an earlier install, before anything reads the data folder.
  // Logging does not exist yet: the move reports on stderr.
  const auto data_dir = meterlo::settings::data_dir();
  meterlo::msix::remove_interrupted_moves(data_dir, process_start, std::cerr);
  meterlo::msix::migrate_legacy_data(
      data_dir, meterlo::msix::legacy_data_candidates(meterlo::msix::LegacyKind::Local, data_dir), "app-config.yaml");
  meterlo::msix::migrate_legacy_data(
      data_dir, meterlo::msix::legacy_data_candidates(meterlo::msix::LegacyKind::Roaming, data_dir), "settings.json");

  const meterlo::settings::AppConfig config = meterlo::settings::load_or_create_app_config();

  meterlo::logger::LoggerSettings logger_settings(meterlo::settings::log_file_path(),
                                                  meterlo::settings::log_backup_pattern());
  logger_settings.level = config.logger.level;
  logger_settings.max_backup_files = config.logger.max_backup_files;
  logger_settings.enable_stdout = config.logger.enable_stdout;
  bool logger_ok = true;
  if (auto installed = meterlo::logger::init_logger(logger_settings); !installed) {
    std::fprintf(stderr, "Failed to initialize logger(error: %s)\n", installed.error().to_string().c_str());
    logger_ok = false;
  }
  // Before this program starts any child: whatever children it has came
  // from the program that ran in this process before it.
  meterlo::shell::reap_inherited_children();

  // An update download or install cut off by the end of an earlier run (up
  // to 1 GiB), beside the program, beside its windows program and beside
  // its launcher. An install cut off between its renames is finished (or
  // undone) first, from its record beside the program, which may name only
  // these files; what a record left for a later start names stays.
  const meterlo::update::ProgramFiles programs = meterlo::shell::program_files_for_update();
  const auto installs = meterlo::update::finish_interrupted_installs(programs, process_start);
  std::vector<std::filesystem::path> swept;
  for (const auto& file : {programs.resident, programs.windows, programs.launcher}) {
    if (file.empty() || std::find(swept.begin(), swept.end(), file.parent_path()) != swept.end()) continue;
    swept.push_back(file.parent_path());
    meterlo::update::remove_interrupted_downloads(file.parent_path(), process_start, installs.pending);
  }
  // Saves of the data folder's files cut off the same way.
  for (const auto& file : {meterlo::settings::settings_path(), meterlo::settings::app_config_path(),
                           meterlo::settings::widget_place_path()}) {
    for (const auto& removed : meterlo::remove_interrupted_writes(file, process_start)) {
      METERLO_LOG_INFO("main", "Removed an interrupted file write(path: {})", removed.string());
    }
  }

  std::optional<meterlo::config_watcher::WatcherHandle> watcher;
  if (config.watcher.enabled) {
    auto started =
        meterlo::config_watcher::start(meterlo::settings::app_config_path(), config.watcher.interval_secs, logger_ok);
    if (started) {
      METERLO_LOG_INFO("main", "Config file watcher started(intervalSeconds: {})", config.watcher.interval_secs);
      watcher.emplace(std::move(started).value());
    } else {
      METERLO_LOG_ERROR("main", "Failed to start config file watcher(error: {})", started.error());
    }
  }

  const meterlo::app::AppContext context = meterlo::shell::build_context_on_big_stack();
  meterlo::commands::AppState state;
  state.keep_history(meterlo::history::HistoryStore::open(meterlo::settings::history_path()));
  meterlo::shell::ApplicationOptions options;
  options.windows_grace = std::chrono::seconds(config.windows.grace_secs);
  options.show_main_window = command_line.show_main_window;
  return meterlo::shell::run_application(context, state, instance.get(), options);
}
