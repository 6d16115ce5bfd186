/*
 * Turns argv into a CommandLine. parse_command_line declares its three flags and hands them to
 * parse_options, which runs one GLib option pass over a copy of argv and returns the outcome, the
 * leftover words and the help text. The order of checks sets precedence: a parse error wins over
 * --help, which wins over --version. Only when none of these ends the process does
 * show_main_window carry through, and leftover words are never looked at.
 */
#include "resident/command_line.h"

#include <glib.h>

#include <memory>
#include <vector>

namespace meterlo::shell {

CommandLine parse_command_line(int argc, char** argv, const std::string& version_line) {
  CommandLine line;
  gboolean help = FALSE;
  gboolean version = FALSE;
  gboolean show_main_window = FALSE;
  // The build fails if this long name drifts from the argument a restarted program is given.
  static_assert(kShowMainWindowArgument == "--show-main-window");
  // The zeroed last entry ends the list for GLib.
  GOptionEntry entries[] = {{"help", 'h', 0, G_OPTION_ARG_NONE, &help, "Show this help and exit", nullptr},
                            {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Show the version and exit", nullptr},
                            {"show-main-window", 0, 0, G_OPTION_ARG_NONE, &show_main_window,
                             "Show the main window at start (a running program shows it)", nullptr},
                            {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  const auto options = parse_options(
      argc, argv, entries, "Shows how much of your AI usage limits you have left, from the notification area.",
      "Commands:\n  status    Print the usage for status bars and scripts (meterlo status --help)\n");
  if (!options.parsed) {
    line.exit = true;
    // An unknown option gives exit 2, with GLib's message followed by the full usage on stderr.
    line.exit_code = 2;
    line.err = "meterlo: " + options.error + "\n\n" + options.usage;
    return line;
  }
  if (help) {
    line.exit = true;
    line.out = options.usage;
    return line;
  }
  if (version) {
    line.exit = true;
    line.out = version_line + "\n";
    return line;
  }
  line.show_main_window = show_main_window;
  return line;
}

ParsedOptions parse_options(int argc, char** argv, const GOptionEntry* entries, const char* summary,
                            const char* description, const char* program) {
  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(g_option_context_new(nullptr),
                                                                            &g_option_context_free);
  g_option_context_set_summary(context.get(), summary);
  g_option_context_set_description(context.get(), description);
  g_option_context_set_help_enabled(context.get(), FALSE);
  g_option_context_add_main_entries(context.get(), entries, nullptr);

  // The parse removes what it takes from this copy.
  std::vector<char*> words(argv, argv + argc);
  // program_word keeps the replacement name alive as writable storage for words[0] until the parse
  // ends; with no program, argv[0] stays and GLib's prgname is left alone.
  std::string program_word = program != nullptr ? program : "";
  if (program != nullptr) {
    if (!words.empty()) words[0] = program_word.data();
    g_set_prgname(program);
  }
  int count = static_cast<int>(words.size());
  char** left = words.data();
  ParsedOptions out;
  GError* error = nullptr;
  // The parse rewrites the array in words and updates count to what it did not consume, leaving
  // the caller's argv array as it was.
  out.parsed = g_option_context_parse(context.get(), &count, &left, &error);
  if (!out.parsed) {
    // A failure without a GError still gets a message for the caller.
    out.error = error != nullptr ? error->message : "unreadable arguments";
    g_clear_error(&error);
  }
  for (int i = 0; i < count; ++i) out.left.emplace_back(left[i]);
  // The help text is built even after a failed parse, because the error path prints it after the
  // message.
  std::unique_ptr<gchar, decltype(&g_free)> text(g_option_context_get_help(context.get(), TRUE, nullptr), &g_free);
  out.usage = text.get();
  return out;
}

}  // namespace meterlo::shell
