/*
 * Carries both ends of a private D-Bus connection over one socket. Link::start wraps the
 * descriptor in a GSocket and makes the GDBusConnection asynchronously, with the resident as the
 * authenticating server and windows as the client. on_made then hands the connection to connected,
 * which registers the object, subscribes to the peer's signals and starts message processing; the
 * windows end then says Hello. State runs connecting → hello → ready, refused or closed. Sends
 * from any thread queue in outbox_ under mutex_ and drain on the owner's context once the hello is
 * through. Each GLib callback holds only a heap WeakLink, so it does nothing once the Link is gone
 * or shut down.
 */
#include "connection/link.h"

#include <algorithm>
#include <cstring>

#include "logger_setup/log.h"
#include "meterlo/utf8.h"

namespace meterlo::connection::detail {
namespace {

// Both ends register and call at this one path; the interface name tells which end a message
// belongs to.
constexpr const char* kObjectPath = "/com/meterlo/Connection";
constexpr const char* kResidentInterface = "com.meterlo.Resident";
constexpr const char* kWindowsInterface = "com.meterlo.Windows";
// The resident's answer to a hello of another version; its message is the
// resident's version.
constexpr const char* kOtherVersionError = "com.meterlo.Connection.OtherVersion";
// The answer to a Hello outside the hello state, and to a call that arrives before the hello is
// through.
constexpr const char* kNoHelloError = "com.meterlo.Connection.NoHello";
// The answer to calls that reach an end that is shutting down or gone, and to early calls that are
// dropped.
constexpr const char* kEndingError = "com.meterlo.Connection.Ending";

// The methods each end answers, with their types: GDBus refuses a call of
// another method or with other parameters before it reaches us. The
// signals are listed for the reader; their types are checked on receipt.
constexpr const char* kInterfaces = R"(<node>
  <interface name='com.meterlo.Resident'>
    <method name='Hello'>
      <arg name='version' type='s' direction='in'/>
      <arg name='resident_version' type='s' direction='out'/>
    </method>
    <method name='Invoke'>
      <arg name='window' type='s' direction='in'/>
      <arg name='command' type='s' direction='in'/>
      <arg name='args' type='s' direction='in'/>
      <arg name='ok' type='b' direction='out'/>
      <arg name='answer' type='s' direction='out'/>
    </method>
    <signal name='Event'><arg name='name' type='s'/><arg name='payload' type='s'/></signal>
    <signal name='Place'><arg name='label' type='s'/><arg name='place' type='s'/></signal>
    <signal name='Quit'/>
  </interface>
  <interface name='com.meterlo.Windows'>
    <method name='Window'>
      <arg name='label' type='s' direction='in'/>
      <arg name='action' type='s' direction='in'/>
      <arg name='startup_id' type='s' direction='in'/>
    </method>
    <method name='WindowCall'>
      <arg name='label' type='s' direction='in'/>
      <arg name='operation' type='s' direction='in'/>
      <arg name='args' type='s' direction='in'/>
      <arg name='ok' type='b' direction='out'/>
      <arg name='answer' type='s' direction='out'/>
    </method>
    <signal name='Activity'><arg name='shown' type='as'/><arg name='holds' type='as'/></signal>
    <signal name='Place'><arg name='label' type='s'/><arg name='place' type='s'/></signal>
    <signal name='Log'><arg name='level' type='u'/><arg name='target' type='s'/><arg name='message' type='s'/></signal>
  </interface>
</node>)";

// Parsed once and kept for the process's life.
GDBusNodeInfo* interfaces() {
  // A function-local static is initialised once, even under concurrent first calls.
  static GDBusNodeInfo* const info = [] {
    GDBusNodeInfo* parsed = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
    if (parsed == nullptr) std::terminate();  // the text above is broken
    return parsed;
  }();
  return info;
}

// Each call overwrites the single static table's callback; the only caller passes
// &Link::on_method, so every registration sees the same table.
const GDBusInterfaceVTable* method_table(GDBusInterfaceMethodCallFunc method_call) {
  static GDBusInterfaceVTable table{};
  table.method_call = method_call;
  return &table;
}

// The owner of one GError.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (error_ != nullptr) g_error_free(error_);
  }
  // GLib needs the slot to be NULL before a call that may set it, so one Error serves one call.
  GError** out() { return &error_; }
  GError* get() const { return error_; }
  // Gives "" when there is no error, so log lines can print it unconditionally.
  const char* message() const { return error_ != nullptr ? error_->message : ""; }

 private:
  GError* error_ = nullptr;
};

// The data of a GLib callback that must not keep a Link alive.
using WeakLink = std::weak_ptr<Link>;

// The destroy notifier paired with each `new WeakLink(weak_from_this())` handed to GLib.
void free_weak_link(gpointer data) { delete static_cast<WeakLink*>(data); }

// Gives null once the Link is destroyed; each callback tests this before touching the Link.
std::shared_ptr<Link> lock(gpointer data) { return static_cast<WeakLink*>(data)->lock(); }

// shut_down cancels cancellable_, so pending operations finish with this error; callers then
// return silently.
bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

CallError failure_of(CallFailure failure) {
  return CallError{failure, call_failure_text(failure)};
}

// A call waiting for its answer.
struct PendingCall {
  // Weak, so a call waiting for its answer does not keep the Link alive.
  WeakLink link;
  std::function<void(CallResult)> done;
};

}  // namespace

// to_valid_utf8 replaces invalid sequences first; the fast path returns when there is no NUL byte.
// Example: "a\0b" becomes a, EF BF BD, b (5 bytes). Each NUL grows the text by two bytes.
std::string dbus_text(std::string_view text) {
  std::string valid = meterlo::to_valid_utf8(text);
  if (valid.find('\0') == std::string::npos) return valid;
  std::string out;
  out.reserve(valid.size() + 8);
  for (const char c : valid) {
    if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  return out;
}

// Logs the actual type string, so a peer sending mismatched parameters shows up in the log.
bool has_type(GVariant* parameters, const char* type, std::string_view name) {
  if (g_variant_is_of_type(parameters, G_VARIANT_TYPE(type))) return true;
  METERLO_LOG_WARN("has_type", "Dropped a message of the wrong type(name: {}, type: {})", name,
                   g_variant_get_type_string(parameters));
  return false;
}

// Expects an "as" value. "&s" borrows strings owned by `array`, so each is copied before
// returning.
std::vector<std::string> texts(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
  return out;
}

// Values from 0 up to Trace's value are cast back; anything larger from the peer gives nullopt.
std::optional<logger::Level> log_level(guint32 value) {
  if (value > static_cast<guint32>(logger::Level::Trace)) return std::nullopt;
  return static_cast<logger::Level>(value);
}

guint32 log_level_value(logger::Level level) { return static_cast<guint32>(level); }

// A connection failure gives its text. Otherwise the value is read as "(bs)": ok false makes the
// text an error, and ok true makes it the answer.
Answer answer_of(const CallResult& result) {
  if (!result) return meterlo::fail(result.error().text);
  gboolean ok = FALSE;
  const gchar* text = nullptr;
  g_variant_get(result->get(), "(b&s)", &ok, &text);
  if (ok == FALSE) return meterlo::fail(std::string(text));
  return std::string(text);
}

// owner_ is the thread-default context of the constructing thread; every on_owner job is attached
// there.
Link::Link(Role role, std::string version, LinkEvents events)
    : role_(role),
      version_(std::move(version)),
      events_(std::move(events)),
      owner_(g_main_context_ref_thread_default()),
      cancellable_(g_cancellable_new()) {}

// shut_down runs first, because it cancels cancellable_ and releases connection_, so both must
// still be alive.
Link::~Link() {
  shut_down();
  g_object_unref(cancellable_);
  g_main_context_unref(owner_);
}

// The Link must already be held by a shared_ptr before connect runs, since connect calls
// weak_from_this, which would be empty inside the constructor.
std::shared_ptr<Link> Link::start(UniqueFd fd, Role role, std::string version, LinkEvents events) {
  std::shared_ptr<Link> link(new Link(role, std::move(version), std::move(events)));
  link->connect(std::move(fd));
  return link;
}

const char* Link::own_interface() const { return role_ == Role::resident ? kResidentInterface : kWindowsInterface; }

const char* Link::peer_interface() const { return role_ == Role::resident ? kWindowsInterface : kResidentInterface; }

void Link::connect(UniqueFd fd) {
  Error error;
  // fd is not released yet, so on failure the UniqueFd still closes the descriptor.
  GSocket* socket = g_socket_new_from_fd(fd.get(), error.out());
  if (socket == nullptr) {
    METERLO_LOG_ERROR("Link::connect", "The connection's socket is unusable(error: {})", error.message());
    // Reported like any other end of the connection, from the owner's loop.
    on_owner([](Link& link) { link.report_closed(); });
    return;
  }
  // Released only after success; from here the GSocket closes the descriptor.
  fd.release();  // the socket's now
  GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  // Delayed processing: no incoming message is dispatched until connected has registered the
  // object and the subscription, so no early call finds nothing to answer it.
  const auto flags = static_cast<GDBusConnectionFlags>(
      G_DBUS_CONNECTION_FLAGS_DELAY_MESSAGE_PROCESSING |
      (role_ == Role::resident
           ? G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_SERVER | G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_REQUIRE_SAME_USER
           : G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT));
  // The server side of the handshake needs a GUID; the client passes null.
  gchar* guid = role_ == Role::resident ? g_dbus_generate_guid() : nullptr;
  // Asynchronous: both ends may live on one thread (the tests), and each
  // handshake needs the other.
  g_dbus_connection_new(G_IO_STREAM(stream), guid, flags, nullptr, cancellable_, &Link::on_made,
                        new WeakLink(weak_from_this()));
  g_free(guid);
  g_object_unref(stream);
}

// The unique_ptr frees the WeakLink on every path. A connection finished after the Link was
// dropped or shut down is closed, so the socket does not stay open.
void Link::on_made(GObject*, GAsyncResult* result, gpointer data) {
  guarded([&] {
    const std::unique_ptr<WeakLink> weak(static_cast<WeakLink*>(data));
    Error error;
    GDBusConnection* connection = g_dbus_connection_new_finish(result, error.out());
    const auto link = weak->lock();
    if (link == nullptr || link->shut_down_) {
      if (connection != nullptr) {
        g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
        g_object_unref(connection);
      }
      return;
    }
    // The handshake failed; this is reported like any other end of the connection.
    if (connection == nullptr) {
      METERLO_LOG_WARN("Link::on_made", "The connection could not be made(error: {})", error.message());
      link->report_closed();
      return;
    }
    link->connected(connection);
  });
}

// Order matters: closed handler, then registration, then subscription, then state hello, then
// message processing, so every message delivered has a handler and sees the hello state.
void Link::connected(GDBusConnection* connection) {
  connection_ = connection;
  // The connection reports its end in the context it was made in: ours.
  closed_handler_ = g_signal_connect_data(connection_, "closed", G_CALLBACK(&Link::on_closed),
                                          new WeakLink(weak_from_this()),
                                          [](gpointer data, GClosure*) { free_weak_link(data); }, GConnectFlags(0));
  Error error;
  registration_ = g_dbus_connection_register_object(
      connection_, kObjectPath, g_dbus_node_info_lookup_interface(interfaces(), own_interface()),
      method_table(&Link::on_method), new WeakLink(weak_from_this()), &free_weak_link, error.out());
  // The closed handler is already attached; report_closed sets closed first, so a later on_closed
  // returns early.
  if (registration_ == 0) {
    METERLO_LOG_ERROR("Link::connected", "Cannot answer calls on the connection(error: {})", error.message());
    g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
    report_closed();
    return;
  }
  subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, peer_interface(), nullptr, kObjectPath,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Link::on_signal,
                                                     new WeakLink(weak_from_this()), &free_weak_link);
  state_ = State::hello;
  g_dbus_connection_start_message_processing(connection_);
  // Only the windows end says the hello. G_MAXINT is GDBus's no-timeout value.
  if (role_ == Role::windows) {
    g_dbus_connection_call(connection_, nullptr, kObjectPath, kResidentInterface, "Hello",
                           g_variant_new("(s)", dbus_text(version_).c_str()), G_VARIANT_TYPE("(s)"),
                           G_DBUS_CALL_FLAGS_NONE, G_MAXINT, cancellable_, &Link::on_hello_answer,
                           new WeakLink(weak_from_this()));
  }
}

// Schedules `work` on owner_ from any thread through an idle source. The Job holds only a weak
// reference, and the work is skipped if the Link is gone or shut down. The destroy notifier
// deletes the Job whether or not it ran.
void Link::on_owner(std::function<void(Link&)> work) {
  struct Job {
    WeakLink link;
    std::function<void(Link&)> work;
  };
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        return guarded([&] {
          auto& job = *static_cast<Job*>(data);
          if (const auto link = job.link.lock(); link != nullptr && !link->shut_down_) job.work(*link);
          return G_SOURCE_REMOVE;
        });
      },
      new Job{weak_from_this(), std::move(work)}, +[](gpointer data) { delete static_cast<Job*>(data); });
  // Attached to owner_ rather than the caller's context, because post may run on another thread.
  g_source_attach(source, owner_);
  g_source_unref(source);
}

// drain_posted_ coalesces requests. Example: three emits from a worker before the drain runs
// schedule one idle job, which sends all three in order.
void Link::post(Outgoing outgoing) {
  {
    std::lock_guard lock(mutex_);
    outbox_.push_back(std::move(outgoing));
    if (drain_posted_) return;
    drain_posted_ = true;
  }
  on_owner([](Link& link) { link.drain(); });
}

// Clearing drain_posted_ under the lock first means a post racing with this drain schedules
// another. In connecting or hello the outbox stays put; become_ready, refuse and report_closed
// drain it later.
void Link::drain() {
  std::deque<Outgoing> batch;
  {
    std::lock_guard lock(mutex_);
    drain_posted_ = false;
    // Before the hello is through, everything waits for it.
    if (state_ == State::connecting || state_ == State::hello) return;
    batch.swap(outbox_);
  }
  for (auto& outgoing : batch) {
    if (shut_down_) return;  // the owner is gone: nobody waits for these
    if (state_ == State::ready) {
      outgoing.send(connection_);
    } else if (outgoing.fail) {
      outgoing.fail(state_ == State::refused ? CallFailure::refused : CallFailure::closed);
    }
  }
}

// Variant sinks `parameters` on the calling thread, so the value outlives the caller. A failed
// emission is logged only at debug level.
void Link::emit(const char* name, GVariant* parameters) {
  Variant value(parameters);
  post(Outgoing{true,
                [this, name, value](GDBusConnection* connection) {
                  Error error;
                  if (!g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, own_interface(), name,
                                                     value.get(), error.out())) {
                    METERLO_LOG_DEBUG("Link::emit", "A message was not sent(name: {}, error: {})", name,
                                      error.message());
                  }
                },
                {}});
}

// `done` sits in a shared_ptr because both the send and fail functions need it; drain runs only
// one of them per entry.
void Link::call(const char* method, GVariant* parameters, const GVariantType* reply_type,
                std::function<void(CallResult)> done, std::chrono::milliseconds answer_wait) {
  Variant value(parameters);
  auto shared_done = std::make_shared<std::function<void(CallResult)>>(std::move(done));
  // Clamped to [1, G_MAXINT] ms, so GDBus never receives -1 (its default timeout) or 0. Example: a
  // wait of 0 becomes 1 ms, and kNoAnswerWait passes unchanged as no timeout.
  const int timeout_ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(answer_wait.count(), 1, G_MAXINT));
  post(Outgoing{false,
                [this, method, value, reply_type, shared_done, timeout_ms](GDBusConnection* connection) {
                  g_dbus_connection_call(connection, nullptr, kObjectPath, peer_interface(), method, value.get(),
                                         reply_type, G_DBUS_CALL_FLAGS_NONE, timeout_ms, cancellable_,
                                         &Link::on_call_answer,
                                         new PendingCall{weak_from_this(), std::move(*shared_done)});
                },
                [shared_done](CallFailure failure) {
                  if (*shared_done) (*shared_done)(meterlo::fail(failure_of(failure)));
                }});
}

// adopt, since call_finish returns a full reference.
void Link::on_call_answer(GObject* source, GAsyncResult* result, gpointer data) {
  guarded([&] {
    const std::unique_ptr<PendingCall> pending(static_cast<PendingCall*>(data));
    Error error;
    const Variant answer = Variant::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    const auto link = pending->link.lock();
    // An answer for a caller that is gone goes nowhere.
    if (link == nullptr || link->shut_down_ || cancelled(error.get()) || !pending->done) return;
    // Checks run in order: gone, shut down or cancelled is silent; a value goes to `done`; then
    // closed, then timed out; any other error is the peer's, with `failure` left empty.
    if (answer.get() != nullptr) return pending->done(answer);
    if (link->state_ == State::closed || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CLOSED)) {
      return pending->done(meterlo::fail(failure_of(CallFailure::closed)));
    }
    // The owner says what it does about it (ends a hung process).
    if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      return pending->done(meterlo::fail(failure_of(CallFailure::no_answer)));
    }
    // Strips the remote error name, leaving the peer's message text.
    g_dbus_error_strip_remote_error(error.get());
    METERLO_LOG_WARN("Link::on_call_answer", "A call failed on the connection(error: {})", error.message());
    pending->done(meterlo::fail(CallError{std::nullopt, std::string(error.message())}));
  });
}

void Link::on_hello_answer(GObject* source, GAsyncResult* result, gpointer data) {
  guarded([&] {
    const std::unique_ptr<WeakLink> weak(static_cast<WeakLink*>(data));
    Error error;
    const Variant answer = Variant::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    const auto link = weak->lock();
    if (link == nullptr || link->shut_down_ || cancelled(error.get())) return;
    link->hello_answered(answer.get(), error.get());
  });
}

// A kOtherVersionError reply carries the resident's version as its message, and leads to refusal.
// Any other error closes the connection. A successful answer with a different version is refused
// too.
void Link::hello_answered(GVariant* answer, const GError* error) {
  if (state_ != State::hello) return;  // closed meanwhile
  if (answer == nullptr) {
    gchar* remote = g_dbus_error_get_remote_error(error);
    const bool other_version = remote != nullptr && std::strcmp(remote, kOtherVersionError) == 0;
    g_free(remote);
    // Copied because `error` is const and stripping changes it.
    GError* plain = g_error_copy(error);
    g_dbus_error_strip_remote_error(plain);
    const std::string message = plain->message;
    g_error_free(plain);
    if (other_version) {
      METERLO_LOG_WARN("Link::hello_answered", "The resident is of another version(version: {}, ours: {})", message,
                       version_);
      return refuse(message);
    }
    METERLO_LOG_WARN("Link::hello_answered", "The hello was not answered(error: {})", message);
    g_dbus_connection_close(connection_, nullptr, nullptr, nullptr);
    return report_closed();
  }
  const gchar* resident_version = nullptr;
  g_variant_get(answer, "(&s)", &resident_version);
  if (version_ != resident_version) return refuse(resident_version);
  become_ready();
}

// Reached only on the resident, since only com.meterlo.Resident declares Hello; a second hello
// gets kNoHelloError.
void Link::hello_received(GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (state_ != State::hello) {
    g_dbus_method_invocation_return_dbus_error(invocation, kNoHelloError, "the hello was said already");
    return;
  }
  const gchar* peer_version = nullptr;
  g_variant_get(parameters, "(&s)", &peer_version);
  const std::string peer = peer_version;
  if (peer != version_) {
    METERLO_LOG_WARN("Link::hello_received", "Refused a windows process of another version(version: {}, ours: {})",
                     peer, version_);
    // The resident sends its own version inside the error so the windows end can log both
    // versions, then refuses on its side too.
    g_dbus_method_invocation_return_dbus_error(invocation, kOtherVersionError, dbus_text(version_).c_str());
    return refuse(peer);
  }
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", dbus_text(version_).c_str()));
  become_ready();
}

// `ready` fires before the replay. Early messages replay in arrival order, and the outbox drains
// last.
void Link::become_ready() {
  state_ = State::ready;
  if (events_.ready) events_.ready();
  // Messages of the resident that came before the answer to the hello (a
  // reply and a message reach the loop by different roads), in their order.
  auto early = std::move(early_);
  // A moved-from vector is only unspecified, so it is cleared before the handlers may append to
  // it.
  early_.clear();
  for (auto it = early.begin(); it != early.end(); ++it) {
    // A replayed handler may shut down or close the Link. The rest go back into early_ so
    // drop_early answers their calls with kEndingError.
    if (shut_down_ || state_ != State::ready) {
      // The rest are answered as too late.
      early_.insert(early_.end(), std::make_move_iterator(it), std::make_move_iterator(early.end()));
      drop_early();
      return;
    }
    if (it->invocation != nullptr) {
      // exchange passes the invocation's reference on, so the Early no longer answers it.
      method_received(it->name, it->parameters.get(), std::exchange(it->invocation, nullptr));
    } else if (events_.signal) {
      events_.signal(it->name, it->parameters.get());
    }
  }
  if (!shut_down_) drain();
}

// Early signals are simply discarded; each early call is answered with an error, which uses up its
// reference.
void Link::drop_early() {
  auto early = std::move(early_);
  early_.clear();
  for (auto& message : early) {
    if (message.invocation != nullptr) {
      g_dbus_method_invocation_return_dbus_error(std::exchange(message.invocation, nullptr), kEndingError,
                                                 "this end of the connection is closing");
    }
  }
}

// The connection stays open. The drain fails each queued call with `refused` and drops each queued
// signal.
void Link::refuse(const std::string& peer_version) {
  state_ = State::refused;
  drop_early();
  if (events_.refused) events_.refused(peer_version);
  if (!shut_down_) drain();
}

// Idempotent. Queued calls fail with `closed` before the closed event fires.
void Link::report_closed() {
  if (state_ == State::closed) return;
  state_ = State::closed;
  drop_early();
  drain();
  if (!shut_down_ && events_.closed) events_.closed();
}

void Link::on_closed(GDBusConnection*, gboolean remote_peer_vanished, GError* error, gpointer data) {
  guarded([&] {
    const auto link = lock(data);
    if (link == nullptr || link->shut_down_) return;
    // The owner says why in the log (the other process's exit, say).
    METERLO_LOG_DEBUG("Link::on_closed", "The connection closed(peerVanished: {}, error: {})",
                     remote_peer_vanished != FALSE, error != nullptr ? error->message : "none");
    link->report_closed();
  });
}

// GDBus has already checked the method and its signature against kInterfaces. Even a gone Link
// must answer the invocation.
void Link::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method_name,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  guarded([&] {
    const auto link = lock(data);
    if (link == nullptr || link->shut_down_) {
      g_dbus_method_invocation_return_dbus_error(invocation, kEndingError, "this end of the connection is closing");
      return;
    }
    link->method_received(method_name, parameters, invocation);
  });
}

// Hello is routed in every state. On the windows end, calls before the hello answer are queued; on
// the resident they get kNoHelloError.
void Link::method_received(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  if (method == "Hello") return hello_received(parameters, invocation);
  if (state_ == State::hello && role_ == Role::windows) {
    early_.push_back(Early{std::string(method), Variant(parameters), invocation});
    return;
  }
  if (state_ != State::ready || !events_.method) {
    g_dbus_method_invocation_return_dbus_error(invocation, kNoHelloError, "no hello was said");
    return;
  }
  events_.method(method, parameters, invocation);
}

void Link::on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal_name,
                     GVariant* parameters, gpointer data) {
  guarded([&] {
    const auto link = lock(data);
    if (link == nullptr || link->shut_down_) return;
    link->signal_received(signal_name, parameters);
  });
}

// The resident drops signals received before the hello, and both ends drop them once refused or
// closed.
void Link::signal_received(std::string_view name, GVariant* parameters) {
  if (state_ == State::ready) {
    if (events_.signal) events_.signal(name, parameters);
  } else if (state_ == State::hello && role_ == Role::windows) {
    early_.push_back(Early{std::string(name), Variant(parameters), nullptr});
  } else {
    METERLO_LOG_WARN("Link::signal_received", "Dropped a message sent before the hello(name: {})", name);
  }
}

// Idempotent. Only queued signals are sent; queued calls are discarded without `fail`, so their
// `done` never runs. Signals go out before shut_down_ is set, because drain-like paths check it.
void Link::shut_down() {
  if (shut_down_) return;
  std::deque<Outgoing> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(outbox_);
  }
  // Signals still waiting go out first: a quit sent just before the end is
  // dropped still arrives.
  if (state_ == State::ready) {
    for (auto& outgoing : batch) {
      if (outgoing.signal) outgoing.send(connection_);
    }
  }
  shut_down_ = true;
  drop_early();
  g_cancellable_cancel(cancellable_);
  // No connection yet: the cancel above makes a pending g_dbus_connection_new end in on_made,
  // which closes any late connection.
  if (connection_ == nullptr) return;
  // Handlers are removed before the flush and close, so the close reports nothing to a shut-down
  // Link.
  if (closed_handler_ != 0) g_signal_handler_disconnect(connection_, closed_handler_);
  if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  // What was sent goes out before the socket closes.
  g_dbus_connection_flush(
      connection_, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        guarded([&] {
          g_dbus_connection_flush_finish(G_DBUS_CONNECTION(source), result, nullptr);
          g_dbus_connection_close(G_DBUS_CONNECTION(source), nullptr, nullptr, nullptr);
        });
      },
      nullptr);
  g_object_unref(std::exchange(connection_, nullptr));
}

}  // namespace meterlo::connection::detail
