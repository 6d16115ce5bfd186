// The resident's end of its connection to one windows process (the messages
// are in messages.h). It awaits the windows process's hello, answers its
// pages' calls through the handlers, and sends it events and requests.
//
// Threads: make and drop it on the thread that runs its owner's context (the
// thread-default main context at construction: the resident's main loop);
// every handler is called there. The senders may be called from any thread
// while the end exists; what is sent before the hello is through waits for
// it, in order.
#pragma once

#include <chrono>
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

class ResidentEnd {
 public:
  // Each may be empty. None is called once the end is dropped.
  struct Handlers {
    // The windows process said hello with this build's version.
    std::function<void()> ready;
    // It said hello with another version (`peer_version`): nothing more
    // crosses; the owner ends that process and starts a new one.
    std::function<void(const std::string& peer_version)> refused;
    // A page's call; `reply` answers it now or later, from any thread.
    std::function<void(Invoke call, Reply reply)> invoke;
    std::function<void(const Activity& activity)> activity;
    std::function<void(const std::string& label, const std::string& place_json)> place;
    std::function<void(const LogLine& line)> log;
    // The connection ended (the process ended, crashed or was killed, or the
    // socket failed): called once, also after `refused`; calls still
    // waiting for an answer get an error.
    std::function<void()> closed;
  };

  // Starts on `fd`, a connected stream socket (make_socket_pair's resident
  // end). `version`: this build's version.
  ResidentEnd(UniqueFd fd, std::string version, Handlers handlers);
  // Signals still waiting are sent, calls still waiting dropped (their
  // `done` is never called), and the connection closes once what was sent
  // has gone out; the windows process then ends by itself.
  ~ResidentEnd();
  ResidentEnd(const ResidentEnd&) = delete;
  ResidentEnd& operator=(const ResidentEnd&) = delete;

  void send_event(std::string_view name, std::string_view payload_json);
  // Asks the windows process to show, bring forward, toggle or hide a
  // window. `done` (may be empty) gets on the owner's context nothing once
  // the process has carried it out, else why not: no answer within
  // `answer_wait` of the request going out (the hello through), or the
  // connection closed or was refused first.
  void request_window(const WindowRequest& request, std::chrono::milliseconds answer_wait,
                      std::function<void(meterlo::Result<void, CallFailure>)> done);
  // `done` gets the answer on the owner's context: the operation's, or the
  // error text when the connection closes or was refused first.
  void call_window(const WindowCall& call, std::function<void(Answer)> done);
  void send_place(std::string_view label, std::string_view place_json);
  void quit();

 private:
  std::shared_ptr<detail::Link> link_;
};

}  // namespace meterlo::connection
