#include "resident/windows_process.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <set>
#include <system_error>

#include "connection/main_thread.h"
#include "connection/resident_end.h"
#include "logger_setup/forwarded_log.h"
#include "logger_setup/log.h"
#include "resident/tray_host_presence.h"

namespace meterlo::shell {
namespace {

constexpr std::string_view kWindowsProgramName = "meterlo-windows";
using connection::kTrayHostEvent;
// A window asked to show (or a process just started) reports itself shown
// once it has started and handled the request; until its next report the
// process is given at least this long, whatever the grace period says.
constexpr std::chrono::seconds kRequestGrace{30};
// A window's place is a few numbers and a monitor's name (an output's,
// such as "HDMI-1"): anything longer is not one.
constexpr std::size_t kPlaceTextLimit = 1024;
constexpr std::size_t kMonitorNameLimit = 128;
// A process that has ended is taken for gone once its connection closes, or
// after this long if the close never comes (a child of its holds the socket).
constexpr std::chrono::seconds kCloseAfterExitWait{2};

std::string seconds_text(std::chrono::milliseconds wait) {
  const auto count = wait.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s" : std::to_string(count) + " ms";
}

bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::optional<std::filesystem::path> find_windows_program(const std::filesystem::path& resident) {
  const auto folder = resident.parent_path();
  for (const auto& candidate :
       {folder / kWindowsProgramName, folder.parent_path() / "lib" / "meterlo" / kWindowsProgramName}) {
    if (is_file(candidate)) return candidate.lexically_normal();
  }
  return std::nullopt;
}

std::filesystem::path windows_program_for_update(const std::filesystem::path& resident) {
  return find_windows_program(resident).value_or(resident.parent_path() / kWindowsProgramName);
}

std::string windows_exit_text(const connection::ChildExit& exit) {
  if (exit.signal) {
    const char* name = sigdescr_np(*exit.signal);
    return "killed by signal " + std::to_string(*exit.signal) + (name != nullptr ? std::string(" (") + name + ")" : "");
  }
  if (!exit.exit_code) return "unknown";
  switch (*exit.exit_code) {
    case 0:
      return "exit code 0";
    case kWindowsExitNoDisplay:
      return "exit code 3: no display could be opened";
    case kWindowsExitBadStart:
      return "exit code 4: it could not start (see the lines before)";
    case 127:
      return "exit code 127: a library it needs is missing (its standard error names it)";
    default:
      return "exit code " + std::to_string(*exit.exit_code);
  }
}

struct WindowsProcess::Session {
  std::uint64_t id = 0;
  std::optional<connection::ChildProcess> child;
  std::unique_ptr<connection::ResidentEnd> end;
  connection::Activity activity;
  // Page calls and window calls not answered yet.
  int waiting = 0;
  // The grace period may end no sooner than this (a request just sent).
  gint64 not_before_us = 0;
  // A window was asked to show.
  bool window_asked = false;
  // Its hello is through.
  bool ready = false;
  // Taken for hung: it is being replaced.
  bool hung = false;
  // A place it sent was dropped (logged once per process).
  bool place_dropped = false;
  // Window requests sent and not answered yet, in their order.
  std::map<std::uint64_t, connection::WindowRequest> unanswered;
  // Requests it answered since its last Activity, in their order, only the
  // last that decides each window (keep_for_replay). An answer says a
  // request was taken, and the report of what it changed follows (a main
  // window that waits for its page shows seconds later): a process that
  // ends in between has shown it without saying so.
  std::vector<connection::WindowRequest> unreported;
  std::uint64_t next_request = 1;
  std::unique_ptr<OneShotTimer> hello_timer;
  // Runs from its exit until its connection's close is seen (see on_exit).
  std::unique_ptr<OneShotTimer> close_timer;
  WindowsProcess* owner = nullptr;
};

struct WindowsProcess::Ending {
  connection::ChildProcess child;
  std::unique_ptr<OneShotTimer> kill_timer;
  // The resident killed it: it hung (its hang was logged as a warning
  // already) or did not end when asked. Its end is no news.
  bool killed = false;
};

namespace {

// Adds `request` to `requests`, to be carried out again in order. A show,
// a present or a hide decides its window whatever came before it, so what
// came before for that window goes: requests that changed nothing (a
// present of a window already in front brings no report) do not pile up.
void keep_for_replay(std::vector<connection::WindowRequest>& requests, connection::WindowRequest request) {
  if (request.action != connection::WindowAction::toggle) {
    std::erase_if(requests, [&](const connection::WindowRequest& kept) { return kept.label == request.label; });
  }
  requests.push_back(std::move(request));
}

// What the process that replaces one that ended without being asked is
// asked to do: the requests the old one answered after its last report and
// those it had not answered, in their order (a hide among them keeps its
// meaning after a show), and before them a show of the main window when it
// was shown and none of those decides it. A window whose last request
// hides it is left out: a new process shows nothing by itself.
std::vector<connection::WindowRequest> shown_again(
    const connection::Activity& activity, const std::vector<connection::WindowRequest>& unreported,
    const std::map<std::uint64_t, connection::WindowRequest>& unanswered) {
  std::vector<connection::WindowRequest> again = unreported;
  for (const auto& [id, request] : unanswered) keep_for_replay(again, request);
  const bool main_asked = std::any_of(again.begin(), again.end(),
                                      [](const connection::WindowRequest& request) { return request.label == "main"; });
  const auto& shown = activity.shown_windows;
  if (!main_asked && std::find(shown.begin(), shown.end(), "main") != shown.end()) {
    again.insert(again.begin(), connection::WindowRequest{"main", connection::WindowAction::show, {}});
  }
  std::set<std::string> hidden_last;
  for (const auto& request : again) {
    if (request.action == connection::WindowAction::hide) {
      hidden_last.insert(request.label);
    } else {
      hidden_last.erase(request.label);
    }
  }
  std::erase_if(again, [&](const connection::WindowRequest& request) { return hidden_last.count(request.label) > 0; });
  return again;
}

}  // namespace

WindowsProcess::WindowsProcess(Options options, Hooks hooks) : options_(std::move(options)), hooks_(std::move(hooks)) {}

WindowsProcess::~WindowsProcess() {
  stop_grace_timer();
  quit();
  // Processes still ending are killed as their ChildProcess goes.
  ending_.clear();
}

std::vector<std::string> WindowsProcess::shown_windows() const {
  return session_ ? session_->activity.shown_windows : std::vector<std::string>();
}

std::size_t WindowsProcess::unanswered_requests() const {
  return session_ ? session_->unanswered.size() : 0;
}

bool WindowsProcess::ensure_running() {
  return begin_start();
}

bool WindowsProcess::begin_start() {
  if (session_) return true;
  // One windows process at a time: the next starts once the last has gone.
  if (!ending_.empty()) {
    start_waiting_ = true;
    return true;
  }
  spawn();
  return session_ != nullptr;
}

void WindowsProcess::spawn() {
  if (options_.program.empty()) {
    METERLO_LOG_ERROR("WindowsProcess::start",
                      "No windows program was found beside the program; no window can show(expected: {})",
                      std::string(kWindowsProgramName));
    return drop_queue();
  }
  auto pair = connection::make_socket_pair();
  if (!pair) {
    METERLO_LOG_ERROR("WindowsProcess::start", "Failed to start the windows program(error: {})", pair.error());
    return drop_queue();
  }
  auto child = connection::spawn_child({options_.program.string()}, std::move(pair->child));
  if (!child) {
    METERLO_LOG_ERROR("WindowsProcess::start", "Failed to start the windows program(path: {}, error: {})",
                      options_.program.string(), child.error());
    return drop_queue();
  }
  auto session = std::make_shared<Session>();
  session->id = next_id_++;
  session->owner = this;
  session->not_before_us = g_get_monotonic_time() + std::chrono::microseconds(kRequestGrace).count();
  METERLO_LOG_INFO("WindowsProcess::start", "Started the windows program(path: {}, pid: {})", options_.program.string(),
                   child->pid());
  const std::uint64_t id = session->id;
  child->on_exit([this, id](const connection::ChildExit& exit) { on_exit(id, exit); });
  session->child.emplace(std::move(child).value());

  std::weak_ptr<Session> weak = session;
  connection::ResidentEnd::Handlers handlers;
  handlers.ready = [weak] {
    if (auto s = weak.lock()) {
      s->ready = true;
      s->hello_timer.reset();
    }
  };
  handlers.refused = [this, weak](const std::string& peer_version) {
    auto s = weak.lock();
    if (!s || s != session_) return;
    METERLO_LOG_ERROR("WindowsProcess", "The windows program is of another version; ending it(version: {}, ours: {})",
                      peer_version, options_.version);
    const bool asked = s->window_asked;
    retire(std::move(s), "another version");
    if (hooks_.other_version) hooks_.other_version(peer_version, asked);
  };
  handlers.invoke = [this, weak](connection::Invoke call, connection::Reply reply) {
    auto s = weak.lock();
    if (!s) return;  // the reply answers that nobody took the call
    ++s->waiting;
    activity_changed();
    Hold hold(nullptr, [weak](void*) {
      post_to_main([weak] {
        if (auto alive = weak.lock()) {
          --alive->waiting;
          alive->owner->activity_changed();
        }
      });
    });
    if (hooks_.invoke) hooks_.invoke(std::move(call), std::move(reply), std::move(hold));
  };
  handlers.activity = [this, weak](const connection::Activity& activity) {
    auto s = weak.lock();
    if (!s) return;
    s->activity = activity;
    s->unreported.clear();
    // The process reports each change: the requests sent before have been
    // carried out, and the grace period counts from now.
    s->not_before_us = 0;
    activity_changed();
  };
  handlers.place = [this, weak](const std::string& label, const std::string& place_json) {
    if (auto s = weak.lock()) keep_place(*s, label, place_json);
  };
  // Its lines are marked as its own, cut and limited to a rate (one count
  // per process, written when it goes).
  handlers.log = [log = std::make_shared<logger::ForwardedLog>("windows")](const connection::LogLine& line) {
    log->write(line.level, line.target, line.message);
  };
  handlers.closed = [this, weak] {
    if (auto s = weak.lock(); s && s == session_) ended_unasked(s);
  };
  session->end =
      std::make_unique<connection::ResidentEnd>(std::move(pair->parent), options_.version, std::move(handlers));
  session->hello_timer = make_main_loop_timer();
  session->hello_timer->start(options_.hello_wait, [this, weak] {
    if (auto s = weak.lock(); s && !s->ready)
      hung(s, "did not say its hello within " + seconds_text(options_.hello_wait));
  });
  session_ = session;

  // What the new process needs before anything else.
  if (tray_host_payload_) session->end->send_event(kTrayHostEvent, *tray_host_payload_);
  if (hooks_.starting) hooks_.starting(*this);
  for (const auto& [label, place] : places_) session->end->send_place(label, kept_place_json(place));
  // Then what waited for it.
  auto requests = std::exchange(queued_requests_, {});
  auto calls = std::exchange(queued_calls_, {});
  for (const auto& request : requests) {
    if (request.action != connection::WindowAction::hide) session->window_asked = true;
    send_request(session, request);
  }
  for (auto& [call, done] : calls) this->call(call, std::move(done));
  activity_changed();
}

void WindowsProcess::send_request(const std::shared_ptr<Session>& session, const connection::WindowRequest& request) {
  const std::uint64_t id = session->next_request++;
  session->unanswered.emplace(id, request);
  std::weak_ptr<Session> weak = session;
  session->end->request_window(
      request, options_.answer_wait, [this, weak, id](meterlo::Result<void, connection::CallFailure> done) {
        auto s = weak.lock();
        if (!s) return;
        if (done) {
          if (auto found = s->unanswered.find(id); found != s->unanswered.end()) {
            keep_for_replay(s->unreported, std::move(found->second));
            s->unanswered.erase(found);
          }
        } else if (done.error() == connection::CallFailure::no_answer) {
          hung(s, "did not answer a request to show a window within " + seconds_text(options_.answer_wait));
        }
        // A closed connection: its close replaces the process.
      });
}

void WindowsProcess::request(const connection::WindowRequest& request) {
  if (!session_) {
    queued_requests_.push_back(request);
    begin_start();
    return;
  }
  session_->not_before_us = g_get_monotonic_time() + std::chrono::microseconds(kRequestGrace).count();
  if (request.action != connection::WindowAction::hide) session_->window_asked = true;
  send_request(session_, request);
  activity_changed();
}

void WindowsProcess::call(const connection::WindowCall& call, std::function<void(connection::Answer)> done) {
  if (!session_) {
    if (start_waiting_) {
      queued_calls_.emplace_back(call, std::move(done));
    } else {
      done(meterlo::fail(std::string("no window is open")));
    }
    return;
  }
  ++session_->waiting;
  activity_changed();
  std::weak_ptr<Session> weak = session_;
  session_->end->call_window(call, [weak, done = std::move(done)](connection::Answer answer) {
    if (auto s = weak.lock()) {
      --s->waiting;
      s->owner->activity_changed();
    }
    done(std::move(answer));
  });
}

void WindowsProcess::send_event(std::string_view name, std::string_view payload_json) {
  if (name == kTrayHostEvent) tray_host_payload_ = std::string(payload_json);
  if (session_) session_->end->send_event(name, payload_json);
}

void WindowsProcess::quit() {
  start_waiting_ = false;
  drop_queue();
  if (session_) retire(session_, "the program ends it");
}

void WindowsProcess::end_and_wait() {
  quit();
  const auto deadline = std::chrono::steady_clock::now() + options_.ending_wait;
  for (auto& [id, ending] : ending_) {
    ending->kill_timer.reset();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!ending->child.wait_for(std::max(left, std::chrono::milliseconds(0)))) {
      METERLO_LOG_WARN("WindowsProcess::end_and_wait", "The windows process did not end when asked; killing it");
      ending->child.kill();
      if (!ending->child.wait_for(options_.ending_wait)) {
        METERLO_LOG_ERROR("WindowsProcess::end_and_wait", "The windows process did not end when killed(pid: {})",
                          ending->child.pid());
        continue;
      }
    }
    METERLO_LOG_INFO("WindowsProcess::end_and_wait", "The windows process ended");
  }
  // Their exits were seen here: the watches that would report them go.
  ending_.clear();
}

void WindowsProcess::drop_queue() {
  queued_requests_.clear();
  auto calls = std::exchange(queued_calls_, {});
  for (auto& [call, done] : calls) done(meterlo::fail(std::string("no window is open")));
}

void WindowsProcess::hung(const std::shared_ptr<Session>& session, std::string_view what) {
  if (session != session_ || session->hung) return;
  session->hung = true;
  auto again = shown_again(session->activity, session->unreported, session->unanswered);
  const bool replacing = !again.empty();
  const pid_t pid = session->child ? session->child->pid() : 0;
  METERLO_LOG_WARN("WindowsProcess", "The windows process {}; ending it{}(pid: {})", what,
                   replacing ? " and starting a new one" : "", pid);
  retire(session, "it hangs", true);
  if (replacing) replace(std::move(again));
}

void WindowsProcess::ended_unasked(const std::shared_ptr<Session>& session) {
  // Its exit, with the reason, is logged once the process has ended.
  auto again = shown_again(session->activity, session->unreported, session->unanswered);
  session_.reset();
  stop_grace_timer();
  session->hello_timer.reset();
  session->close_timer.reset();
  if (session->child) {
    end_process(session->id, std::move(*session->child), false, false);
    session->child.reset();
  }
  if (!again.empty()) replace(std::move(again));
}

void WindowsProcess::replace(std::vector<connection::WindowRequest> requests) {
  const gint64 now = g_get_monotonic_time();
  const gint64 period_us = std::chrono::microseconds(kRestartPeriod).count();
  while (!replaced_at_.empty() && now - replaced_at_.front() >= period_us) replaced_at_.pop_front();
  if (replaced_at_.size() >= static_cast<std::size_t>(kRestartLimit)) {
    METERLO_LOG_ERROR("WindowsProcess",
                      "The windows process had to be replaced {} times within {} s; no new one starts until a "
                      "window is asked for",
                      kRestartLimit, kRestartPeriod.count());
    return;
  }
  replaced_at_.push_back(now);
  queued_requests_.insert(queued_requests_.begin(), requests.begin(), requests.end());
  begin_start();
}

void WindowsProcess::keep_place(Session& session, const std::string& label, const std::string& place_json) {
  const auto& labels = options_.window_labels;
  const bool own = std::find(labels.begin(), labels.end(), label) != labels.end();
  std::optional<KeptPlace> kept;
  if (own && place_json.size() <= kPlaceTextLimit) kept = read_kept_place(place_json);
  if (kept && kept->place.monitor_name.size() <= kMonitorNameLimit) {
    places_.insert_or_assign(label, std::move(*kept));
    return;
  }
  if (session.place_dropped) return;
  session.place_dropped = true;
  METERLO_LOG_WARN("WindowsProcess",
                   "Dropped a window place the windows process sent, and any more like it(window: {}, "
                   "bytes: {})",
                   own ? label : std::string("not one of the program's"), place_json.size());
}

void WindowsProcess::on_exit(std::uint64_t id, const connection::ChildExit& exit) {
  if (session_ && session_->id == id) {
    // Ended before its connection's close was seen. What it sent last (the
    // window it just showed, the requests it answered) may still wait to be
    // read: what replaces it is decided at the close, which comes after them.
    METERLO_LOG_WARN("WindowsProcess", "The windows process ended(reason: {})", windows_exit_text(exit));
    auto session = session_;
    session->child.reset();  // it has ended: nothing to kill
    std::weak_ptr<Session> weak = session;
    session->close_timer = make_main_loop_timer();
    session->close_timer->start(kCloseAfterExitWait, [this, weak] {
      if (auto s = weak.lock(); s && s == session_) ended_unasked(s);
    });
    return;
  }
  auto found = ending_.find(id);
  if (found == ending_.end()) return;
  const std::unique_ptr<Ending> ending = std::move(found->second);
  ending_.erase(found);
  if (exit.exit_code && *exit.exit_code == 0) {
    METERLO_LOG_INFO("WindowsProcess", "The windows process ended");
  } else if (ending->killed) {
    METERLO_LOG_INFO("WindowsProcess", "The windows process ended(reason: {})", windows_exit_text(exit));
  } else {
    METERLO_LOG_WARN("WindowsProcess", "The windows process ended(reason: {})", windows_exit_text(exit));
  }
  if (ending_.empty() && start_waiting_) {
    start_waiting_ = false;
    spawn();
  }
}

void WindowsProcess::retire(std::shared_ptr<Session> session, std::string_view why, bool hangs) {
  if (session == session_) {
    session_.reset();
    stop_grace_timer();
  }
  session->hello_timer.reset();
  session->close_timer.reset();
  METERLO_LOG_INFO("WindowsProcess::retire", "Ending the windows process(reason: {})", why);
  // One that hangs would read no Quit.
  if (!hangs) session->end->quit();
  session->end.reset();  // the quit goes out, then the connection closes
  if (!session->child) return;
  // Before its hello no Quit reaches it.
  end_process(session->id, std::move(*session->child), session->ready, hangs);
  session->child.reset();
}

void WindowsProcess::end_process(std::uint64_t id, connection::ChildProcess child, bool connected, bool hangs) {
  auto ending = std::make_unique<Ending>(Ending{std::move(child), make_main_loop_timer(), hangs});
  if (hangs) {
    // Stopped or stuck, it would answer neither Quit nor SIGTERM: waiting
    // for it would only keep the next process, and the windows, away.
    ending->child.kill();
  } else {
    // Without its connection no Quit reaches it; the windows program ends on
    // SIGTERM as on Quit.
    if (!connected) ending->child.terminate();
    ending->kill_timer->start(options_.ending_wait, [this, id] {
      const auto found = ending_.find(id);
      if (found == ending_.end()) return;
      METERLO_LOG_WARN("WindowsProcess", "The windows process did not end when asked; killing it");
      found->second->killed = true;
      found->second->child.kill();
    });
  }
  ending_.emplace(id, std::move(ending));
}

void WindowsProcess::activity_changed() {
  if (!session_ || !session_->activity.shown_windows.empty() || session_->waiting > 0) {
    stop_grace_timer();
    return;
  }
  if (grace_timer_ != 0) return;
  const gint64 now = g_get_monotonic_time();
  const gint64 grace_us = std::chrono::microseconds(options_.grace).count();
  const gint64 wait_us = std::max(grace_us, session_->not_before_us - now);
  grace_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<gint64>(0, wait_us / 1000)),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<WindowsProcess*>(data);
        self->grace_timer_ = 0;
        self->grace_elapsed();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void WindowsProcess::grace_elapsed() {
  if (!session_) return;
  if (!session_->activity.shown_windows.empty() || session_->waiting > 0) return;
  if (g_get_monotonic_time() < session_->not_before_us) {
    activity_changed();
    return;
  }
  retire(session_, "no window has shown for the grace period");
}

void WindowsProcess::stop_grace_timer() {
  if (grace_timer_ != 0) {
    g_source_remove(grace_timer_);
    grace_timer_ = 0;
  }
}

}  // namespace meterlo::shell
