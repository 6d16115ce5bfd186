// `meterlo status`: the usage for status bars and scripts, read from the
// running program over the session bus (com.meterlo.so.Usage1), or, when
// none gives it (not running, not answering within 5 s, or an older
// program without the interface), from the usage history it recorded
// (marked as last known, saying which). It starts no GTK, no tray and no
// windows process, and never causes a provider request.
//
// With --watch it prints a line at start and one whenever the text would
// read differently: a change the program sends, or the clock's (a
// countdown's minute, a reset passing); never the same line twice. When
// the program quits it prints the last line marked as last known and waits
// for the program to come back; a program that holds the name but gives no
// usage is asked again every 30 seconds. It ends only when its output is
// closed or it is killed.
//
// Exit codes: 0 printed; 2 bad options (the usage on stderr) or a
// --profile that names no profile; 3 no program gives the usage and the
// history holds nothing.
//
// Threads: the calling (main) thread only; runs its own main loop.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "glance/glance_texts.h"
#include "resident/command_line.h"
#include "settings/settings.h"

namespace meterlo::status {

inline constexpr const char* kStatusWord = "status";

// The exit code when the program does not run and the history holds nothing.
inline constexpr int kExitNothingRecorded = 3;

// The settings' language's texts, read the first time they are asked for.
using TextsSource = std::function<const glance::GlanceTexts&()>;

// What the command prints when no program answers: the usage the history
// recorded (recorded_usage.h), or nullopt when it holds none. Called on the
// calling thread, once per one-shot run and at most once per disappearance
// of the program with --watch.
using RecordedReader =
    std::function<std::optional<std::string>(const settings::Settings& settings, const TextsSource& texts)>;

// `argv[0]` is the subcommand's word ("status").
int run_status_command(int argc, char** argv, const RecordedReader& read_recorded);

// What `meterlo` answers before any of the program starts, the same in the
// launcher and in the resident: `meterlo status`, --help, --version and an
// option it does not know, printed here. The exit code when it answered;
// nullopt, with `line` filled, when the program is to start.
std::optional<int> answer_before_start(int argc, char** argv, shell::CommandLine& line,
                                       const RecordedReader& read_recorded);

}  // namespace meterlo::status
