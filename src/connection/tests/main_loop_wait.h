// Waiting in tests on the main context the connection's ends report on,
// with a bound and never a fixed sleep.
//
// The tests use GLib's global default context: sources that outlive a test
// (a connection's close, finishing after its end was dropped) stay reachable
// there, and find their end gone.
#pragma once

#include <glib.h>

#include <chrono>

namespace meterlo::connection::testing {

// Runs the default main context until `done()` holds or `bound` has
// passed; whether it holds.
template <class F>
bool run_until(F&& done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  GMainContext* context = g_main_context_default();
  bool expired = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(bound.count()));
  g_source_set_callback(
      timer,
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(timer, context);
  while (!done() && !expired) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return done();
}

// Runs what the default main context has ready now, without waiting.
inline void run_ready() {
  while (g_main_context_iteration(g_main_context_default(), FALSE)) {
  }
}

}  // namespace meterlo::connection::testing
