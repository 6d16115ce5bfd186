// The program's command line: what it was asked to do before anything of
// it starts. --help and --version answer and end the process without
// touching the data folder, the single instance or the display; an option
// it does not know is an error (exit 2). Other words are ignored, as a
// desktop launcher may pass some.
#pragma once

#include <string>
#include <string_view>

namespace meterlo::shell {

// The argument a program started again in place gets when it is to show
// its main window at once (it replaced itself for a window the user asked
// for).
inline constexpr std::string_view kShowMainWindowArgument = "--show-main-window";

struct CommandLine {
  // Set when the process is to end at once with this code, printing `out`
  // on stdout and `err` on stderr.
  bool exit = false;
  int exit_code = 0;
  std::string out;
  std::string err;
  bool show_main_window = false;
};

// `version_line`: what --version prints ("meterlo 0.6.0 (build ...)").
CommandLine parse_command_line(int argc, char** argv, const std::string& version_line);

}  // namespace meterlo::shell
