// The command table: one dispatcher maps a command name and the page's JSON
// argument object to a handler. The GTK shell and meterlo-invoke both
// deliver calls here.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell_services.h"
#include "app/task_runner.h"
#include "commands/app_state.h"
#include "meterlo/result.h"

namespace meterlo::commands {

using Json = nlohmann::json;

// A command's answer: JSON text, or the error text for the page.
using CommandResult = meterlo::Result<std::string, std::string>;

// The queue of the `ordered` calls: they run one at a time, in the order
// they were queued, on the task runner's workers.
class CommandOrder {
 public:
  explicit CommandOrder(app::TaskRunner& runner) : runner_(runner) {}
  CommandOrder(const CommandOrder&) = delete;
  CommandOrder& operator=(const CommandOrder&) = delete;

  // Queues `call`. Any thread.
  void post(std::function<void()> call);
  // Queues `step` and waits until it has run: for a task whose one part must
  // take its place among the ordered calls (a restore's changes among the
  // settings saves) while the rest of it runs beside them. Any thread but
  // an ordered call's own, which would wait for itself.
  void run(std::function<void()> step);
  // Calls queued and not started yet (for tests).
  std::size_t waiting() const;

 private:
  app::TaskRunner& runner_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> calls_;
  bool draining_ = false;
};

// What every command reaches besides its arguments.
struct CommandContext {
  app::ShellServices& shell;
  AppState& state;
  CommandOrder& order;
};

// The arguments of one call, read by name. A missing or unreadable
// argument gives the text "invalid args `NAME` for command `COMMAND`: ...",
// with which the call is refused before the command runs.
class Args {
 public:
  Args(std::string command, const Json& object, std::string window = {})
      : command_(std::move(command)), object_(&object), window_(std::move(window)) {}

  meterlo::Result<std::string, std::string> text(std::string_view name) const;
  meterlo::Result<std::optional<std::string>, std::string> optional_text(std::string_view name) const;
  meterlo::Result<double, std::string> number(std::string_view name) const;
  meterlo::Result<std::uint32_t, std::string> unsigned32(std::string_view name) const;
  meterlo::Result<bool, std::string> boolean(std::string_view name) const;
  // A required argument read by `read`, which gives its own message on failure.
  template <class T, class Read>
  meterlo::Result<T, std::string> custom(std::string_view name, Read&& read) const {
    const Json* value = find(name);
    if (value == nullptr) return meterlo::fail(missing(name));
    meterlo::Result<T, std::string> result = read(*value);
    if (!result) return meterlo::fail(invalid(name, result.error()));
    return result;
  }

  // An optional argument read by `read`: nullopt when it is missing or null.
  template <class T, class Read>
  meterlo::Result<std::optional<T>, std::string> optional_custom(std::string_view name, Read&& read) const {
    const Json* value = find(name);
    if (value == nullptr || value->is_null()) return std::optional<T>();
    meterlo::Result<T, std::string> result = read(*value);
    if (!result) return meterlo::fail(invalid(name, result.error()));
    return std::optional<T>(std::move(result).value());
  }

  const std::string& command() const { return command_; }
  // The label of the window whose page made the call ("main", "widget");
  // empty for calls from tools and tests.
  const std::string& window() const { return window_; }
  std::string invalid(std::string_view name, std::string_view message) const;

 private:
  const Json* find(std::string_view name) const;
  std::string missing(std::string_view name) const;

  std::string command_;
  const Json* object_;
  std::string window_;
};

// Serde-style description of a JSON value in an error message
// ("integer `5`", "string \"x\"", "sequence", ...).
std::string describe_value(const Json& value);

// "null" as a command's answer.
inline CommandResult null_answer() { return std::string("null"); }

using Handler = std::function<CommandResult(CommandContext&, const Args&)>;

enum class RunMode {
  sync,  // answered on the calling thread before invoke returns
  task,  // run on a worker thread
  // Run on a worker thread, one at a time and in the order the calls arrived
  // (among all commands of this mode): two saves sent back to back must
  // reach the file in the order they were sent.
  ordered,
};

class Dispatcher {
 public:
  Dispatcher(app::ShellServices& shell, AppState& state);

  void add(std::string name, RunMode mode, Handler handler);
  bool has(std::string_view name) const;
  // Every registered command name, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    out.reserve(table_.size());
    for (const auto& entry : table_) out.push_back(entry.first);
    return out;
  }

  // Delivers one call. Returns false for an unknown command (and never
  // answers it). Otherwise `answer` is called exactly once: before invoke
  // returns for sync commands and malformed arguments, on a worker thread
  // for tasks. Any thread.
  bool invoke(std::string_view name, std::string_view args_json, std::function<void(CommandResult)> answer);
  // The same with arguments already parsed (the page bridge reads them with
  // the rest of its message); `args` must be an object. `window` names the
  // window whose page made the call (see Args::window).
  bool invoke_parsed(std::string_view name, Json args, std::function<void(CommandResult)> answer,
                     std::string window = {});

  // Waits until no task runs (tools use it before exiting).
  void wait_idle() { runner_.wait_idle(); }
  // The queue of the ordered commands.
  CommandOrder& order() { return order_; }

 private:
  struct Entry {
    RunMode mode;
    Handler handler;
  };

  app::TaskRunner runner_;
  CommandOrder order_{runner_};
  CommandContext context_;
  std::map<std::string, Entry, std::less<>> table_;
};

}  // namespace meterlo::commands
