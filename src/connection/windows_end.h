// The windows process's end of its connection to the resident (the
// messages are in messages.h). It says the hello, sends its pages' calls
// and reports its windows, and gets events and requests.
//
// Threads: make and drop it on the thread that runs its owner's context (the
// thread-default main context at construction: the GTK thread); every
// handler and every answer is called there. The senders may be called from
// any thread while the end exists; what is sent before the hello is through
// waits for it, in order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "connection/messages.h"
#include "connection/reply.h"
#include "connection/unique_fd.h"

namespace meterlo::connection {

namespace detail {
class Link;
}

class WindowsEnd {
 public:
  // Each may be empty. None is called once the end is dropped.
  struct Handlers {
    // The resident took the hello: it is of this build's version.
    std::function<void()> ready;
    // The resident is of another version (`resident_version`): nothing
    // more crosses; the process ends.
    std::function<void(const std::string& resident_version)> refused;
    std::function<void(const std::string& name, const std::string& payload_json)> event;
    // A request to show, bring forward, toggle or hide a window; the
    // resident learns it was carried out once this returns.
    std::function<void(const WindowRequest& request)> window;
    // An operation on a window; `reply` answers it now or later, from any thread.
    std::function<void(WindowCall call, Reply reply)> window_call;
    std::function<void(const std::string& label, const std::string& place_json)> place;
    std::function<void()> quit;
    // The connection ended (the resident ended, crashed or was killed, or the
    // socket failed): called once; calls still waiting get an error. The
    // process ends.
    std::function<void()> closed;
  };

  // Starts on `fd`, the connected stream socket the resident handed over
  // (connection_fd_from_args), and says the hello with `version`, this
  // build's version.
  WindowsEnd(UniqueFd fd, std::string version, Handlers handlers);
  // As ResidentEnd's: waiting signals go out, waiting calls are dropped.
  ~WindowsEnd();
  WindowsEnd(const WindowsEnd&) = delete;
  WindowsEnd& operator=(const WindowsEnd&) = delete;

  // `done` gets the answer on the owner's context: the command's JSON value
  // or error text, or the error text when the connection closes or was
  // refused first. Never called once the end is dropped.
  void invoke(const Invoke& call, std::function<void(Answer)> done);
  void report_activity(const Activity& activity);
  void send_place(std::string_view label, std::string_view place_json);
  void send_log(const LogLine& line);

 private:
  std::shared_ptr<detail::Link> link_;
};

}  // namespace meterlo::connection
