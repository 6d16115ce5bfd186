// The program's command line: what it was asked to do before anything of
// it starts. --help and --version answer and end the process without
// touching the data folder, the single instance or the display; an option
// it does not know is an error (exit 2). Other words are ignored, as a
// desktop launcher may pass some.
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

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

// One pass of GLib's option parser over a copy of `argv` (the caller's stays
// whole), with GLib's own --help off: it would print and exit inside the
// parse, and our commands answer --help like their other options.
struct ParsedOptions {
  bool parsed = false;
  std::string error;              // GLib's words when not parsed
  std::vector<std::string> left;  // what the parse left, argv[0] first
  std::string usage;              // the whole --help text
};
// `entries` ends with an empty entry. `program`, when given, is the name the
// usage line shows in place of argv[0]'s ("meterlo status").
ParsedOptions parse_options(int argc, char** argv, const GOptionEntry* entries, const char* summary,
                            const char* description, const char* program = nullptr);

}  // namespace meterlo::shell
