// When the main window may map: once its page shows what the user should
// see first (the dashboard with the last known usage, sized to it), so that
// the first frame is never a blank window, loading cards or a window that
// collapses and grows back. A show asked before that waits for the page's
// word, or for a deadline, after which the window shows as it is (a page
// that never says it is ready must not keep the window away). No GTK here,
// so the rules are tested without a display.
//
// Threads: any, one at a time (the GTK thread in the windows process).
#pragma once

#include <optional>
#include <string>

namespace meterlo::shell {

// How long a show waits for the page before the window shows anyway.
inline constexpr int kShowWaitMs = 4000;

class ShowGate {
 public:
  // A show to carry out: bring the window forward and focus it (a tray
  // click, a launch, the tray menu) or only show it (the start-up), with
  // the start-up notification id of the launch that asked, if any.
  struct Show {
    bool focus = false;
    std::string startup_id;
    bool operator==(const Show&) const = default;
  };

  // Joins `show` into `into`: focused if either asked for the focus, with
  // the newer launch's id.
  static void join(Show& into, const Show& show);

  enum class Step {
    show_now,       // carry out the show at once
    wait_started,   // the show waits: start the deadline
    still_waiting,  // joined a show already waiting
  };

  // A show is asked for: carried out at once once the page is ready; before,
  // it waits, joined with one already waiting (focused if either asked for
  // the focus, with the newer launch's id).
  Step ask(const Show& show);
  // The show that waits, if any.
  const std::optional<Show>& waiting() const { return waiting_; }
  // A hide asked while a show waits drops it; whether one was dropped (stop
  // the deadline).
  bool cancel();
  // The page says it is ready: the show that waited, to carry out now.
  std::optional<Show> page_ready();
  // A page starts loading (the first, a reload after the web process
  // ended): shows wait again until it says it is ready.
  void page_started() { ready_ = false; }
  // The deadline passed: the show that waited, to carry out now as the page is.
  std::optional<Show> waited_out();
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
  std::optional<Show> waiting_;
};

}  // namespace meterlo::shell
