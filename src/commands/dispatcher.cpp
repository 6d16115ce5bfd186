/*
 * Turns a command call into a handler run. invoke parses the argument text into a JSON object, and
 * invoke_parsed looks the name up and either answers at once (sync) or packs the call into a
 * closure for the task runner or the CommandOrder queue. Args reads named members of that object
 * and builds the shared error texts, using describe_value to name a wrong value. CommandOrder
 * keeps a deque under a mutex and posts at most one drain job at a time to the runner, which keeps
 * ordered calls serial.
 */
#include "commands/dispatcher.h"

#include <cmath>
#include <future>
#include <limits>
#include <memory>

#include "meterlo/json_text.h"
#include "meterlo/strict_json.h"
#include "meterlo/utf8.h"

namespace meterlo::commands {

// Names a value as a type word plus its text; a string goes through string_text, and arrays and
// objects give only the word sequence or map, never their contents.
std::string describe_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + meterlo::json::number_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + meterlo::json::string_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary:
    case Json::value_t::discarded: break;
  }
  // Binary and discarded values fall through to the plain word value.
  return "value";
}

// A holder that is not an object reads as having no members, so every required argument then
// reports as missing.
const Json* Args::find(std::string_view name) const {
  if (!object_->is_object()) return nullptr;
  auto it = object_->find(name);
  return it == object_->end() ? nullptr : &*it;
}

std::string Args::invalid(std::string_view name, std::string_view message) const {
  return "invalid args `" + std::string(name) + "` for command `" + command_ + "`: " + std::string(message);
}

// The name appears twice: a missing days for get_limit_summary gives invalid args `days` for
// command `get_limit_summary`: command get_limit_summary missing required key days.
std::string Args::missing(std::string_view name) const {
  return invalid(name, "command " + command_ + " missing required key " + std::string(name));
}

meterlo::Result<std::string, std::string> Args::text(std::string_view name) const {
  return custom<std::string>(name, [](const Json& v) -> meterlo::Result<std::string, std::string> {
    if (!v.is_string()) return meterlo::fail("invalid type: " + describe_value(v) + ", expected a string");
    return v.get<std::string>();
  });
}

// Unlike custom, a JSON null counts as absent here, so a null member and no member both give an
// empty optional.
meterlo::Result<std::optional<std::string>, std::string> Args::optional_text(std::string_view name) const {
  const Json* value = find(name);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return meterlo::fail(invalid(name, "invalid type: " + describe_value(*value) + ", expected a string"));
  }
  return std::optional<std::string>(value->get<std::string>());
}

// Any JSON number, integer or float, is accepted and converted to double.
meterlo::Result<double, std::string> Args::number(std::string_view name) const {
  return custom<double>(name, [](const Json& v) -> meterlo::Result<double, std::string> {
    if (!v.is_number()) return meterlo::fail("invalid type: " + describe_value(v) + ", expected f64");
    return v.get<double>();
  });
}

meterlo::Result<std::uint32_t, std::string> Args::unsigned32(std::string_view name) const {
  return custom<std::uint32_t>(name, [](const Json& v) -> meterlo::Result<std::uint32_t, std::string> {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return meterlo::fail("invalid value: " + describe_value(v) + ", expected u32");
    return meterlo::fail("invalid type: " + describe_value(v) + ", expected u32");
  });
}

meterlo::Result<bool, std::string> Args::boolean(std::string_view name) const {
  return custom<bool>(name, [](const Json& v) -> meterlo::Result<bool, std::string> {
    if (!v.is_boolean()) return meterlo::fail("invalid type: " + describe_value(v) + ", expected a boolean");
    return v.get<bool>();
  });
}

// The context holds references to the shell, the state and this dispatcher's own order_, which is
// declared before context_ and so already exists here.
Dispatcher::Dispatcher(app::ShellServices& shell, AppState& state) : context_{shell, state, order_} {}

// A name added twice keeps only the last mode and handler.
void Dispatcher::add(std::string name, RunMode mode, Handler handler) {
  table_[std::move(name)] = Entry{mode, std::move(handler)};
}

bool Dispatcher::has(std::string_view name) const { return table_.find(name) != table_.end(); }

// Empty text stands for no arguments and becomes an empty object; otherwise the text passes
// through to_valid_utf8 before parsing, and a syntax error or a non-object top level is answered
// at once while invoke still returns true.
bool Dispatcher::invoke(std::string_view name, std::string_view args_json, std::function<void(CommandResult)> answer) {
  if (!has(name)) return false;
  Json args = Json::object();
  if (!args_json.empty()) {
    // The strict rule, but a member given twice keeps the later value: the
    // readers of arguments (Settings::from_value among them) take a value
    // with such members already merged.
    auto parsed = meterlo::json::parse_strict(meterlo::to_valid_utf8(args_json), meterlo::json::Duplicates::keep_last);
    if (!parsed || !parsed->is_object()) {
      answer(meterlo::fail("invalid args for command `" + std::string(name) +
                           "`: the arguments must be a JSON object"));
      return true;
    }
    args = std::move(parsed).value();
  }
  return invoke_parsed(name, std::move(args), std::move(answer));
}

bool Dispatcher::invoke_parsed(std::string_view name, Json args, std::function<void(CommandResult)> answer,
                               std::string window) {
  auto it = table_.find(name);
  if (it == table_.end()) return false;
  const std::string command(name);
  const Entry& entry = it->second;
  // Args keeps only a pointer to the JSON, so the local args must outlive the handler, which this
  // synchronous call ensures.
  if (entry.mode == RunMode::sync) {
    answer(entry.handler(context_, Args(command, args, std::move(window))));
    return true;
  }
  // The closure owns copies of the handler and window and the moved arguments, so it outlives this
  // frame and the table entry; it reaches context_ through this, so the dispatcher must outlive
  // every queued call.
  auto call = [this, handler = entry.handler, command, args = std::move(args), answer = std::move(answer),
               window = std::move(window)] { answer(handler(context_, Args(command, args, window))); };
  if (entry.mode == RunMode::ordered) {
    order_.post(std::move(call));
  } else {
    runner_.post(std::move(call));
  }
  return true;
}

// Appending and testing draining_ happen under one lock, so only one drain job is posted while the
// queue is busy: a second post during a drain only appends.
void CommandOrder::post(std::function<void()> call) {
  std::lock_guard<std::mutex> guard(mutex_);
  calls_.push_back(std::move(call));
  if (draining_) return;
  draining_ = true;
  // The drain takes one call at a time under the lock and runs it unlocked, so a running call may
  // post again; draining_ is cleared under the same lock that finds the deque empty, so a later
  // post starts a fresh drain.
  runner_.post([this] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (calls_.empty()) {
          draining_ = false;
          return;
        }
        next = std::move(calls_.front());
        calls_.pop_front();
      }
      next();
    }
  });
}

void CommandOrder::run(std::function<void()> step) {
  // The queue drains on another worker (the runner starts one when all are
  // busy). The queued call owns the promise, which must outlive its set_value.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // step is captured by reference, which holds because run does not return until the queued call
  // has finished with it.
  post([&step, done] {
    step();
    done->set_value();
  });
  finished.wait();
}

std::size_t CommandOrder::waiting() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_.size();
}

}  // namespace meterlo::commands
