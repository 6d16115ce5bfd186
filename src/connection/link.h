// The GDBus connection under both ends (resident_end.h, windows_end.h): the
// handshake on the socket, the hello, what is sent before it, and the
// close. Internal to src/connection.
//
// Threads: made, shut down and called back on its owner's context, the
// thread-default main context of the thread that makes it; emit and call may
// come from any thread while the Link lives.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection/messages.h"
#include "connection/unique_fd.h"
#include "meterlo/result.h"

namespace meterlo::connection::detail {

// Runs `body` and returns its result; an exception ends the program here,
// never unwinding through GLib's C frames (it is a bug). Any thread.
template <class F>
decltype(auto) guarded(F&& body) noexcept {
  try {
    return std::forward<F>(body)();
  } catch (...) {
    std::terminate();
  }
}

// `text` as a D-Bus string can hold it: each invalid UTF-8 sequence and
// each NUL byte becomes U+FFFD.
std::string dbus_text(std::string_view text);

// One owned GVariant reference.
class Variant {
 public:
  Variant() = default;
  // Sinks a floating value, or adds a reference to a borrowed one.
  explicit Variant(GVariant* value) : value_(value != nullptr ? g_variant_ref_sink(value) : nullptr) {}
  // Takes a full reference (a call's answer).
  static Variant adopt(GVariant* value) {
    Variant v;
    v.value_ = value;
    return v;
  }
  Variant(const Variant& other) : value_(other.value_ != nullptr ? g_variant_ref(other.value_) : nullptr) {}
  Variant(Variant&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Variant& operator=(Variant other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~Variant() {
    if (value_ != nullptr) g_variant_unref(value_);
  }

  GVariant* get() const { return value_; }

 private:
  GVariant* value_ = nullptr;
};

// What the ends read from the parameters of a message.
//
// Whether `parameters` are of the D-Bus `type` ("(ss)"); a message of
// another type is dropped with a log line.
bool has_type(GVariant* parameters, const char* type, std::string_view name);
// The strings of an "as" value.
std::vector<std::string> texts(GVariant* array);
// The level a "u" carries, or nullopt outside the known ones.
std::optional<logger::Level> log_level(guint32 value);
guint32 log_level_value(logger::Level level);

enum class Role {
  resident,  // the D-Bus server; awaits the hello
  windows,   // the client; says the hello
};

// What a Link reports to its end, on the owner's context.
struct LinkEvents {
  std::function<void()> ready;
  std::function<void(const std::string& peer_version)> refused;
  // A call of the other end after the hello, of a method the end's
  // interface declares with these parameter types; `invocation` is a full
  // reference, the end's to answer.
  std::function<void(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation)> method;
  // A signal of the other end after the hello; its parameter types are the
  // end's to check.
  std::function<void(std::string_view signal, GVariant* parameters)> signal;
  std::function<void()> closed;
};

// Why a call has no answer value: the connection's failure, or the other
// end's error (`failure` empty), with the text for the caller.
struct CallError {
  std::optional<CallFailure> failure;
  std::string text;
};

// A call's answer: its value, or why there is none.
using CallResult = meterlo::Result<Variant, CallError>;

// The answer a call's "(bs)" reply carries, or its error text.
Answer answer_of(const CallResult& result);

class Link : public std::enable_shared_from_this<Link> {
 public:
  // Starts the handshake on `fd` (a connected stream socket). A socket that
  // cannot carry the connection reports `closed`.
  static std::shared_ptr<Link> start(UniqueFd fd, Role role, std::string version, LinkEvents events);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Sends the signal `name` of this end's interface once the hello is
  // through. `parameters` is sunk here. Any thread.
  void emit(const char* name, GVariant* parameters);
  // Calls `method` of the other end's interface once the hello is through;
  // `done` gets its answer of `reply_type` on the owner's context, or why
  // there is none: the connection closed or was refused first, or no answer
  // came within `answer_wait` of the call going out (a hung process). `done`
  // is never called once the Link is shut down. Any thread.
  void call(const char* method, GVariant* parameters, const GVariantType* reply_type,
            std::function<void(CallResult)> done, std::chrono::milliseconds answer_wait = kNoAnswerWait);

  // No time limit: a sign-in waits for the user's browser.
  static constexpr std::chrono::milliseconds kNoAnswerWait{G_MAXINT};
  // Stops every report and closes the connection once what was sent has
  // gone out; signals still waiting go first, calls still waiting are
  // dropped. Owner's context.
  void shut_down();

 private:
  enum class State { connecting, hello, ready, refused, closed };

  // Something to send once the hello is through, or to fail.
  struct Outgoing {
    bool signal = false;
    std::function<void(GDBusConnection*)> send;
    std::function<void(CallFailure)> fail;  // for calls
  };

  Link(Role role, std::string version, LinkEvents events);
  void connect(UniqueFd fd);
  void connected(GDBusConnection* connection);
  void post(Outgoing outgoing);
  void on_owner(std::function<void(Link&)> work);
  void drain();
  void become_ready();
  void refuse(const std::string& peer_version);
  void report_closed();
  void hello_received(GVariant* parameters, GDBusMethodInvocation* invocation);
  void hello_answered(GVariant* answer, const GError* error);
  void method_received(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation);
  void signal_received(std::string_view name, GVariant* parameters);
  const char* own_interface() const;
  const char* peer_interface() const;

  static void on_made(GObject* source, GAsyncResult* result, gpointer data);
  static void on_hello_answer(GObject* source, GAsyncResult* result, gpointer data);
  static void on_call_answer(GObject* source, GAsyncResult* result, gpointer data);
  static void on_closed(GDBusConnection* connection, gboolean remote_peer_vanished, GError* error, gpointer data);
  static void on_method(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                        const gchar* interface_name, const gchar* method_name, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data);
  static void on_signal(GDBusConnection* connection, const gchar* sender, const gchar* object_path,
                        const gchar* interface_name, const gchar* signal_name, GVariant* parameters, gpointer data);

  const Role role_;
  const std::string version_;
  LinkEvents events_;
  GMainContext* owner_;
  GCancellable* cancellable_;

  // The owner's context only.
  State state_ = State::connecting;
  bool shut_down_ = false;
  GDBusConnection* connection_ = nullptr;
  gulong closed_handler_ = 0;
  guint registration_ = 0;
  guint subscription_ = 0;
  // The windows end's messages that came before the answer to its hello:
  // signals, and calls (`invocation` set, a full reference to answer).
  struct Early {
    std::string name;
    Variant parameters;
    GDBusMethodInvocation* invocation = nullptr;
  };
  std::vector<Early> early_;
  // Answers each early call with an error and forgets every early message.
  void drop_early();

  // What waits to be sent; posted from any thread.
  std::mutex mutex_;
  std::deque<Outgoing> outbox_;
  bool drain_posted_ = false;
};

}  // namespace meterlo::connection::detail
