// Writes the names of the application's command table as a JSON array, to
// the file named by the only argument or to stdout. The web UI's unit tests
// compare the page's command functions with this list.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "app/headless_shell.h"
#include "commands/app_state.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: print_command_names [FILE]\n";
    return 2;
  }
  meterlo::app::HeadlessShell shell;
  meterlo::commands::AppState state;
  meterlo::commands::Dispatcher dispatcher(shell, state);
  meterlo::commands::register_all_commands(dispatcher);
  const std::string text = nlohmann::json(dispatcher.names()).dump() + "\n";
  if (argc == 1) {
    std::cout << text;
    return std::cout ? 0 : 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
