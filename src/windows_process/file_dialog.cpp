/*
 * Opens a GTK native file or folder chooser for a page's dialog call and answers the page's reply
 * once the chooser responds. open_file_dialog reads and validates the request, then either answers
 * at once from a test answers file or builds the chooser with its title, mode, multi-select flag
 * and filters. The request, the reply and the dialog are bundled in a heap PendingChooser whose
 * ownership passes to the "response" handler. That handler sends the chosen paths as the answer
 * and deletes the bundle from an idle callback, and the bundle's destructor drops the dialog
 * reference.
 */
#include "windows_process/file_dialog.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "meterlo/endpoints.h"
#include "connection/c_boundary.h"
#include "windows_process/file_dialog_request.h"

namespace meterlo::shell {
namespace {

// One open chooser: the dialog and the page's reply, owned together from
// the chooser's opening until its answer.
struct PendingChooser {
  // Kept so the answer can be shaped by the request, as a single path or as a list when multiple
  // selection was asked for.
  FileDialogRequest request;
  BridgeReply reply;
  GtkFileChooserNative* dialog = nullptr;

  PendingChooser(FileDialogRequest r, BridgeReply b) : request(std::move(r)), reply(std::move(b)) {}
  // The dialog reference from gtk_file_chooser_native_new is held here and released with the
  // bundle.
  ~PendingChooser() {
    if (dialog != nullptr) g_object_unref(dialog);
  }
  PendingChooser(const PendingChooser&) = delete;
  PendingChooser& operator=(const PendingChooser&) = delete;
};

// Copies each filename into std::string, then frees the list and every name string it holds.
std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* entry = names; entry != nullptr; entry = entry->next) {
    paths.emplace_back(static_cast<const char*>(entry->data));
  }
  g_slist_free_full(names, g_free);
  return paths;
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  guard_c_callback([&] {
    auto* pending = static_cast<PendingChooser*>(data);
    // Answered once; the dialog is let go once its signal has finished.
    g_signal_handlers_disconnect_by_data(native, data);
    std::vector<std::string> paths;
    // Any response other than accept (cancel, close) leaves the list empty, which
    // file_dialog_answer turns into the null answer.
    if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(native));
    pending->reply.answer(file_dialog_answer(pending->request, paths));
    // The deletion is queued on the main loop, so the dialog's last reference is dropped only
    // after this signal emission has returned.
    g_idle_add(+[](gpointer owned) -> gboolean {
      return guard_c_callback([owned]() -> gboolean {
        delete static_cast<PendingChooser*>(owned);
        return G_SOURCE_REMOVE;
      });
    }, pending);
  });
}

// Test builds only: the answers file stands in for the user.
bool answer_from_test_file(const FileDialogRequest& request, BridgeReply& reply) {
  const char* file = std::getenv("METERLO_TEST_DIALOG_ANSWERS");
  // Only test builds read the variable; an unset or empty value opens the real chooser.
  if (!meterlo::endpoints::is_test_build() || file == nullptr || *file == '\0') return false;
  std::fprintf(stderr, "dialog: %s\n", file_dialog_request_json(request).c_str());
  std::fflush(stderr);
  // An unreadable answers file becomes an error reply; either way the call counts as answered, and
  // true tells the caller to open no chooser.
  auto paths = read_test_dialog_answer(file);
  if (!paths) {
    reply.error(paths.error());
  } else {
    reply.answer(file_dialog_answer(request, *paths));
  }
  return true;
}

}  // namespace

void open_file_dialog(ShellCall<ShellWindow>& call) {
  auto request = read_file_dialog_request(call.args);
  // A malformed request is answered with its error and no dialog is created.
  if (!request) return call.reply.error(request.error());
  if (answer_from_test_file(*request, call.reply)) return;

  // Without a target window the chooser opens with no parent.
  GtkWindow* parent = call.target != nullptr ? GTK_WINDOW(call.target->window) : nullptr;
  const GtkFileChooserAction action =
      request->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request->title ? request->title->c_str() : nullptr, parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request->multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& entry : request->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, entry.name.c_str());
    // Each extension becomes a glob pattern, so "png" gives "*.png".
    for (const auto& extension : entry.extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }

  // The reply moves into the bundle here, so after this line the page's answer comes only through
  // on_response.
  auto pending = std::make_unique<PendingChooser>(std::move(request).value(), std::move(call.reply));
  pending->dialog = dialog;
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.get());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // Ownership is released only after the handler is connected and the dialog shown; on_response
  // frees the bundle later.
  pending.release();  // on_response owns it from here
}

}  // namespace meterlo::shell
