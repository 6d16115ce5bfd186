// How the main window shows: only once its page shows the dashboard at its
// size (show_gate.h), and with that page as its first frame.
//
// A window started hidden has a page that loads, lays out and runs while
// the window is unmapped (it is realized at once, so the page has the
// window's size), but WebKit paints a view only while it is mapped: right
// after the map the view has no picture yet, and the window would show
// black or the bare background until the web process has painted. So the
// first show of each loaded page takes a snapshot of the page (which WebKit
// paints for a hidden view too) and paints it over the view until the page
// says it has painted itself ("painted", two frames after it became
// visible), or at most kCoverHoldMs. Later shows of the same page show the
// view's own picture at once.
//
// A show asked while the page is not ready waits for its "ready", or
// kShowWaitMs (test builds: METERLO_TEST_SHOW_WAIT_MS), after which the
// window shows as it is and the log says so.
//
// Threads: GTK thread only.
#pragma once

#include <functional>
#include <memory>

#include "windows_process/shell_window.h"
#include "windows_process/show_gate.h"

namespace meterlo::shell {

// How long a snapshot stays over the view at most after the map, should
// the page's "painted" never come.
inline constexpr int kCoverHoldMs = 1500;
// How long a show waits for the page's snapshot at most.
inline constexpr int kSnapshotWaitMs = 2000;

class MainWindowShow {
 public:
  // Carries out a show: puts the window where it belongs and shows it, or
  // brings it forward and focuses it.
  using CarryOut = std::function<void(const ShowGate::Show& show)>;

  // `window` (the main window, its view in it) must outlive this.
  MainWindowShow(ShellWindow& window, CarryOut carry_out);
  ~MainWindowShow();
  MainWindowShow(const MainWindowShow&) = delete;
  MainWindowShow& operator=(const MainWindowShow&) = delete;

  // A show or a focus is asked for: carried out now, or once the page is ready.
  void ask(const ShowGate::Show& show);
  // The window is to hide: a show that waits (for the page or its snapshot) is dropped.
  void hide();
  // The page says it is ready: a show that waited is carried out.
  void page_ready();
  // The page has painted since it became visible: the snapshot goes.
  void page_painted();

  // What the window's signal handlers and timers share with this.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace meterlo::shell
