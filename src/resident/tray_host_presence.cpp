/*
 * Implements a GLib-timeout one-shot timer and the presence tracker that debounces the icon's
 * shown state. MainLoopTimer holds one timeout source and its pending callback. TrayHostPresence
 * reports a host as there at once when the icon shows. It reports the host gone only when the
 * timer, started at the first hidden report, fires before a shown report cancels it.
 */
#include "resident/tray_host_presence.h"

#include <glib.h>

#include <utility>

#include "connection/c_boundary.h"

namespace meterlo::shell {
namespace {

class MainLoopTimer final : public OneShotTimer {
 public:
  ~MainLoopTimer() override { cancel(); }

  void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    // A second start replaces a pending one, so at most one timeout is live.
    cancel();
    fire_ = std::move(fire);
    source_ = g_timeout_add(
        static_cast<guint>(delay.count()),
        +[](gpointer data) -> gboolean {
          return guard_c_callback([&]() -> gboolean {
            auto* self = static_cast<MainLoopTimer*>(data);
            // Zeroed before `fire` runs because returning G_SOURCE_REMOVE ends this source, so a
            // cancel() from inside `fire` must not remove it again. Moving `fire_` out lets `fire`
            // call start() without destroying the function while it runs.
            self->source_ = 0;
            auto due = std::exchange(self->fire_, nullptr);
            due();
            return G_SOURCE_REMOVE;
          });
        },
        this);
  }

  void cancel() override {
    if (source_ != 0) g_source_remove(std::exchange(source_, 0));
    fire_ = nullptr;
  }

 private:
  guint source_ = 0;
  std::function<void()> fire_;
};

}  // namespace

std::unique_ptr<OneShotTimer> make_main_loop_timer() {
  return std::make_unique<MainLoopTimer>();
}

TrayHostPresence::TrayHostPresence(std::chrono::milliseconds settle, std::unique_ptr<OneShotTimer> timer,
                                   std::function<void(bool)> changed)
    : settle_(settle), timer_(std::move(timer)), changed_(std::move(changed)) {}

void TrayHostPresence::icon_shown(bool shown) {
  if (shown) {
    if (settling_) {
      settling_ = false;
      timer_->cancel();
    }
    if (!present_) {
      present_ = true;
      changed_(true);
    }
    return;
  }
  // Counted from the first moment without a host, not from the latest news of it.
  if (!present_ || settling_) return;
  // Example with a settle time of 3 s: hidden at 0 s and again at 1 s keeps the timer from 0 s,
  // which reports the host gone at 3 s unless a shown report comes first.
  settling_ = true;
  timer_->start(settle_, [this] {
    settling_ = false;
    present_ = false;
    changed_(false);
  });
}

}  // namespace meterlo::shell
