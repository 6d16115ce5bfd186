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
  static_assert(kShowMainWindowArgument == "--show-main-window");
  GOptionEntry entries[] = {{"help", 'h', 0, G_OPTION_ARG_NONE, &help, "Show this help and exit", nullptr},
                            {"version", 0, 0, G_OPTION_ARG_NONE, &version, "Show the version and exit", nullptr},
                            {"show-main-window", 0, 0, G_OPTION_ARG_NONE, &show_main_window,
                             "Show the main window at start (a running program shows it)", nullptr},
                            {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> context(g_option_context_new(nullptr),
                                                                            &g_option_context_free);
  g_option_context_set_summary(context.get(),
                               "Shows how much of your AI usage limits you have left, from the notification area.");
  g_option_context_set_description(context.get(),
                                   "Commands:\n  status    Print the usage for status bars and scripts (meterlo status "
                                   "--help)\n");
  // GLib's own --help would print and exit inside the parse; ours answers
  // like the other options.
  g_option_context_set_help_enabled(context.get(), FALSE);
  g_option_context_add_main_entries(context.get(), entries, nullptr);

  // The parse removes what it takes from a copy; the caller's stays whole.
  std::vector<char*> words(argv, argv + argc);
  int count = argc;
  char** left = words.data();
  GError* error = nullptr;
  const bool parsed = g_option_context_parse(context.get(), &count, &left, &error);
  auto usage = [&] {
    std::unique_ptr<gchar, decltype(&g_free)> text(g_option_context_get_help(context.get(), TRUE, nullptr), &g_free);
    return std::string(text.get());
  };
  if (!parsed) {
    line.exit = true;
    line.exit_code = 2;
    line.err = "meterlo: " + std::string(error != nullptr ? error->message : "unreadable arguments") + "\n\n" + usage();
    g_clear_error(&error);
    return line;
  }
  if (help) {
    line.exit = true;
    line.out = usage();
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

}  // namespace meterlo::shell
