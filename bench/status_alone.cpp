// `meterlo status` built alone: the same code as the program's subcommand,
// linked without the program's own libraries (GTK, libcurl, TLS, the
// updater's archive support). status_bench.py times it beside the program's
// subcommand and `gdbus call`, to tell what the program's libraries cost a
// start from what the subcommand itself does.
#include "status/recorded_usage.h"
#include "status/status_command.h"

int main(int argc, char** argv) {
  // Its own name stands where the subcommand's word would.
  return meterlo::status::run_status_command(argc, argv, meterlo::status::recorded_usage_document);
}
