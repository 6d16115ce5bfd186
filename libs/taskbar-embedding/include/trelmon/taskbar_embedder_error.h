// The one error type of the taskbar-embedding library, shared by the
// embedder and the layout watcher. Its texts are what callers show and log.
#pragma once

#include <string>
#include <string_view>

namespace trelmon {

// The operations a Win32Failed error names.
namespace operation {
inline constexpr std::string_view kSetParent = "SetParent";
inline constexpr std::string_view kRefreshBeforeAttach = "refresh_layout before attach";
inline constexpr std::string_view kGetWindowThreadProcessId = "GetWindowThreadProcessId";
inline constexpr std::string_view kSetWinEventHook = "SetWinEventHook";
inline constexpr std::string_view kWatcherStateLock = "TaskbarLayoutEventWatcher state lock";
inline constexpr std::string_view kWatcherProcessMismatch = "TaskbarLayoutEventWatcher target process mismatch";
inline constexpr std::string_view kWatcherThreadSpawn = "TaskbarLayoutEventWatcher thread spawn";
inline constexpr std::string_view kWatcherThreadReceive = "TaskbarLayoutEventWatcher thread receive";
}  // namespace operation

class TaskbarEmbedderError {
 public:
  enum class Kind {
    InvalidHostedWindow,  // "hosted window handle is invalid"
    TaskbarNotFound,      // "Windows taskbar window was not found"
    BoundsUnavailable,    // name + " window bounds are unavailable"
    Win32Failed,          // operation + " failed"
  };

  static TaskbarEmbedderError invalid_hosted_window() { return {Kind::InvalidHostedWindow, {}}; }
  static TaskbarEmbedderError taskbar_not_found() { return {Kind::TaskbarNotFound, {}}; }
  static TaskbarEmbedderError bounds_unavailable(std::string_view name) { return {Kind::BoundsUnavailable, name}; }
  static TaskbarEmbedderError win32_failed(std::string_view operation) { return {Kind::Win32Failed, operation}; }

  Kind kind() const { return kind_; }
  // The window name of BoundsUnavailable or the operation of Win32Failed;
  // empty otherwise.
  const std::string& detail() const { return detail_; }

  std::string to_string() const;

  friend bool operator==(const TaskbarEmbedderError&, const TaskbarEmbedderError&) = default;

 private:
  TaskbarEmbedderError(Kind kind, std::string_view detail) : kind_(kind), detail_(detail) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace trelmon
