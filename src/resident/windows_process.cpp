#include "resident/windows_process.h"

#include <csignal>
#include <cstring>
#include <system_error>

#include "connection/resident_end.h"
#include "logger_setup/forwarded_log.h"
#include "logger_setup/log.h"
#include "connection/main_thread.h"

namespace meterlo::shell {
namespace {

constexpr std::string_view kWindowsProgramName = "meterlo-windows";
using connection::kTrayHostEvent;
// A window asked to show (or a process just started) reports itself shown
// once it has started and handled the request; until its next report the
// process is given at least this long, whatever the grace period says.
constexpr std::chrono::seconds kRequestGrace{30};
// A process asked to end that has not ended by then is killed.
constexpr std::chrono::seconds kEndingWait{5};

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
  WindowsProcess* owner = nullptr;
};

WindowsProcess::WindowsProcess(Options options, Hooks hooks)
    : options_(std::move(options)), hooks_(std::move(hooks)) {}

WindowsProcess::~WindowsProcess() {
  stop_grace_timer();
  quit();
  // Processes still ending are killed as their ChildProcess goes.
  for (auto& [id, ending] : ending_) {
    if (ending.kill_timer != 0) g_source_remove(ending.kill_timer);
  }
}

std::vector<std::string> WindowsProcess::shown_windows() const {
  return session_ ? session_->activity.shown_windows : std::vector<std::string>();
}

bool WindowsProcess::ensure_running() {
  if (!session_) start();
  return session_ != nullptr;
}

void WindowsProcess::start() {
  if (options_.program.empty()) {
    METERLO_LOG_ERROR("WindowsProcess::start",
                      "No windows program was found beside the program; no window can show(expected: {})",
                      std::string(kWindowsProgramName));
    return;
  }
  auto pair = connection::make_socket_pair();
  if (!pair) {
    METERLO_LOG_ERROR("WindowsProcess::start", "Failed to start the windows program(error: {})", pair.error());
    return;
  }
  auto child = connection::spawn_child({options_.program.string()}, std::move(pair->child));
  if (!child) {
    METERLO_LOG_ERROR("WindowsProcess::start", "Failed to start the windows program(path: {}, error: {})",
                      options_.program.string(), child.error());
    return;
  }
  auto session = std::make_shared<Session>();
  session->id = next_id_++;
  session->owner = this;
  session->not_before_us = g_get_monotonic_time() + std::chrono::microseconds(kRequestGrace).count();
  METERLO_LOG_INFO("WindowsProcess::start", "Started the windows program(path: {}, pid: {})",
                   options_.program.string(), child->pid());
  const std::uint64_t id = session->id;
  child->on_exit([this, id](const connection::ChildExit& exit) { on_exit(id, exit); });
  session->child.emplace(std::move(child).value());

  std::weak_ptr<Session> weak = session;
  connection::ResidentEnd::Handlers handlers;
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
    // The process reports each change: the requests sent before have been
    // carried out, and the grace period counts from now.
    s->not_before_us = 0;
    activity_changed();
  };
  handlers.place = [this](const std::string& label, const std::string& place_json) { places_[label] = place_json; };
  // Its lines are marked as its own, cut and limited to a rate (one count
  // per process, written when it goes).
  handlers.log = [log = std::make_shared<logger::ForwardedLog>("windows")](const connection::LogLine& line) {
    log->write(line.level, line.target, line.message);
  };
  handlers.closed = [this, weak] {
    if (auto s = weak.lock(); s && s == session_) on_closed(s);
  };
  session->end = std::make_unique<connection::ResidentEnd>(std::move(pair->parent), options_.version,
                                                           std::move(handlers));
  session_ = session;

  // What the new process needs before anything else.
  if (tray_host_payload_) session_->end->send_event(kTrayHostEvent, *tray_host_payload_);
  if (hooks_.starting) hooks_.starting(*this);
  for (const auto& [label, place] : places_) session_->end->send_place(label, place);
  activity_changed();
}

void WindowsProcess::request(const connection::WindowRequest& request) {
  if (!ensure_running()) return;
  session_->not_before_us = g_get_monotonic_time() + std::chrono::microseconds(kRequestGrace).count();
  if (request.action != connection::WindowAction::hide) session_->window_asked = true;
  session_->end->request_window(request);
  activity_changed();
}

void WindowsProcess::call(const connection::WindowCall& call, std::function<void(connection::Answer)> done) {
  if (!session_) {
    done(meterlo::fail(std::string("no window is open")));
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
  if (session_) retire(session_, "the program ends it");
}

void WindowsProcess::on_closed(const std::shared_ptr<Session>& session) {
  // Its exit, with the reason, is logged once the process has ended.
  session_.reset();
  stop_grace_timer();
  if (session->child) {
    ending_.emplace(session->id, Ending{std::move(*session->child), 0});
    session->child.reset();
  }
}

void WindowsProcess::on_exit(std::uint64_t id, const connection::ChildExit& exit) {
  if (session_ && session_->id == id) {
    // Ended before its connection's close was seen.
    METERLO_LOG_WARN("WindowsProcess", "The windows process ended(reason: {})", windows_exit_text(exit));
    auto session = session_;
    session_.reset();
    stop_grace_timer();
    session->child.reset();  // it has ended: nothing to kill
    return;
  }
  auto ending = ending_.find(id);
  if (ending == ending_.end()) return;
  if (ending->second.kill_timer != 0) g_source_remove(ending->second.kill_timer);
  ending_.erase(ending);
  if (exit.exit_code && *exit.exit_code == 0) {
    METERLO_LOG_INFO("WindowsProcess", "The windows process ended");
  } else {
    METERLO_LOG_WARN("WindowsProcess", "The windows process ended(reason: {})", windows_exit_text(exit));
  }
}

void WindowsProcess::retire(std::shared_ptr<Session> session, std::string_view why) {
  if (session == session_) {
    session_.reset();
    stop_grace_timer();
  }
  METERLO_LOG_INFO("WindowsProcess::retire", "Ending the windows process(reason: {})", why);
  session->end->quit();
  session->end.reset();  // the quit goes out, then the connection closes
  if (!session->child) return;
  const std::uint64_t id = session->id;
  auto& ending = ending_.emplace(id, Ending{std::move(*session->child), 0}).first->second;
  session->child.reset();
  ending.kill_timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(kEndingWait.count()),
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<std::pair<WindowsProcess*, std::uint64_t>*>(data);
        auto& all = job->first->ending_;
        if (auto it = all.find(job->second); it != all.end()) {
          it->second.kill_timer = 0;
          METERLO_LOG_WARN("WindowsProcess", "The windows process did not end when asked; killing it");
          it->second.child.kill();
        }
        return G_SOURCE_REMOVE;
      },
      new std::pair<WindowsProcess*, std::uint64_t>(this, id),
      +[](gpointer data) { delete static_cast<std::pair<WindowsProcess*, std::uint64_t>*>(data); });
}

void WindowsProcess::set_kept(bool kept) {
  kept_ = kept;
  activity_changed();
}

void WindowsProcess::activity_changed() {
  if (!session_ || kept_ || !session_->activity.shown_windows.empty() || session_->waiting > 0) {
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
  if (!session_ || kept_) return;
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
