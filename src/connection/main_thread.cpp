/*
 * Tracks the GTK thread through an atomic thread id and hands work to GLib's default main context,
 * boxing each function on the heap so that run_posted calls it once and free_posted deletes it.
 */
#include "connection/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

#include "connection/c_boundary.h"

namespace meterlo::shell {
namespace {

std::atomic<std::thread::id> main_thread_id{};

gboolean run_posted(gpointer data) {
  return guard_c_callback([data] {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  });
}

void free_posted(gpointer data) {
  guard_c_callback([data] { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

void mark_main_thread() { main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
  // A null context means the default one, and GLib may run the work before returning when this
  // thread owns it.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                             free_posted);
}

}  // namespace meterlo::shell
