// The native file and folder chooser behind "plugin:dialog|open"
// (docs/shell-bridge.md): a GtkFileChooserNative, which goes through the
// desktop portal where GTK uses one, modal on the calling window.
//
// Threads: GTK thread.
#pragma once

#include "connection/shell_command_table.h"
#include "windows_process/shell_window.h"

namespace meterlo::shell {

// Opens the chooser the call asks for and keeps its reply: the answer comes
// from the dialog's "response" signal (null when cancelled, a path, or a
// list of paths with `multiple`), so nothing waits on the GTK thread.
//
// Test builds: when METERLO_TEST_DIALOG_ANSWERS names a file, no chooser
// opens; the request goes to stderr as "dialog: " + its JSON and the
// file's first line answers (file_dialog_request.h).
void open_file_dialog(ShellCall<ShellWindow>& call);

}  // namespace meterlo::shell
