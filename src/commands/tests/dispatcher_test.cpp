/*
 * Tests the command dispatcher: handlers are registered by name with a run mode (sync, task or
 * ordered), argument text is parsed as one JSON object read through typed Args readers, and invoke
 * reports whether a name is known. Reader failures become errors naming the argument and the
 * command. Ordered commands pass through a shared order queue one at a time in arrival order, and
 * a task can enter that queue for one step through context.order.run while the rest of it runs
 * beside. The tests pause the queue with OrderHold, count queued work with order().waiting() and
 * drain everything with wait_idle.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "command_test.h"

namespace {

using meterlo::commands::Args;
using meterlo::commands::CommandContext;
using meterlo::commands::CommandResult;
using meterlo::commands::RunMode;

// Three commands: echo_text reads a required and an optional text, typed reads a boolean, a u32
// and a number, and which_thread reports a hash of the thread it ran on.
class DispatcherTest : public meterlo::testing::CommandTest {
 protected:
  DispatcherTest() {
    dispatcher_.add("echo_text", RunMode::sync, [](CommandContext&, const Args& args) -> CommandResult {
      auto text = args.text("value");
      if (!text) return meterlo::fail(text.error());
      auto optional = args.optional_text("other");
      if (!optional) return meterlo::fail(optional.error());
      // "a" with other "b" answers "a+b"; a null other reads as missing.
      return "\"" + *text + (optional->has_value() ? "+" + **optional : "") + "\"";
    });
    dispatcher_.add("typed", RunMode::sync, [](CommandContext&, const Args& args) -> CommandResult {
      auto flag = args.boolean("flag");
      if (!flag) return meterlo::fail(flag.error());
      auto line = args.unsigned32("line");
      if (!line) return meterlo::fail(line.error());
      auto x = args.number("x");
      if (!x) return meterlo::fail(x.error());
      return std::string("null");
    });
    dispatcher_.add("which_thread", RunMode::task, [](CommandContext&, const Args&) -> CommandResult {
      // Registered as a task so the answer can be compared with the caller's thread.
      return std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
    });
  }
};

TEST_F(DispatcherTest, ArgumentErrorsNameTheArgumentAndCommand) {
  EXPECT_EQ(*call("echo_text", R"({"value":"a"})"), "\"a\"");
  EXPECT_EQ(*call("echo_text", R"({"value":"a","other":null})"), "\"a\"");
  EXPECT_EQ(*call("echo_text", R"({"value":"a","other":"b"})"), "\"a+b\"");
  // Each message is "invalid args `<key>` for command `<name>`: " followed by the reader's detail.
  const std::pair<std::string, std::string> cases[] = {
      {R"({})", "invalid args `value` for command `echo_text`: command echo_text missing required key value"},
      {R"({"value":5})", "invalid args `value` for command `echo_text`: invalid type: integer `5`, expected a string"},
      {R"({"value":null})", "invalid args `value` for command `echo_text`: invalid type: null, expected a string"},
      {R"({"value":"a","other":[1]})",
       "invalid args `other` for command `echo_text`: invalid type: sequence, expected a string"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(call("echo_text", args).error(), text) << args;

  EXPECT_TRUE(call("typed", R"({"flag":true,"line":7,"x":1})"));
  EXPECT_EQ(call("typed", R"({"flag":"yes","line":7,"x":1})").error(),
            "invalid args `flag` for command `typed`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(call("typed", R"({"flag":true,"line":-1,"x":1})").error(),
            "invalid args `line` for command `typed`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(call("typed", R"({"flag":true,"line":1.5,"x":1})").error(),
            "invalid args `line` for command `typed`: invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(call("typed", R"({"flag":true,"line":1,"x":"1"})").error(),
            "invalid args `x` for command `typed`: invalid type: string \"1\", expected f64");
  // Argument text that is not an object, or not JSON at all, is refused.
  EXPECT_FALSE(call("typed", "[1]"));
  EXPECT_FALSE(call("typed", "{not json"));
}

TEST_F(DispatcherTest, UnknownCommandsAreNotHandledAndTasksRunElsewhere) {
  // An unregistered name returns false and never calls back; the lookup is case-sensitive.
  EXPECT_FALSE(dispatcher_.invoke("nope", "{}", [](CommandResult) { FAIL() << "answered an unknown command"; }));
  EXPECT_FALSE(dispatcher_.invoke("Echo_Text", "{}", [](CommandResult) { FAIL(); }));
  const auto here = std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
  // A different thread hash shows the task ran off the calling thread.
  EXPECT_NE(*call("which_thread", "{}"), here);
}

}  // namespace

namespace {

using namespace std::string_literals;

// Argument text is read whole by the strict rule; a member given twice keeps
// the later value, as the argument readers expect.
TEST_F(DispatcherTest, ArgumentTextIsReadWhole) {
  // A refusal of the whole text names no argument, only the command.
  const std::string refused = "invalid args for command `echo_text`: the arguments must be a JSON object";
  // Refused: a trailing NUL, a second object after a NUL, trailing text, and a member nested 128
  // arrays deep.
  for (const std::string& args :
       {R"({"value":"a"})"s + "\0"s, R"({"value":"a"})"s + "\0{\"value\":\"b\"}"s, R"({"value":"a"} x)"s,
        R"({"value":"a","deep":)"s + std::string(128, '[') + std::string(128, ']') + "}"}) {
    const CommandResult result = call("echo_text", args);
    ASSERT_FALSE(result) << ::testing::PrintToString(args);
    EXPECT_EQ(result.error(), refused);
  }
  // The key given twice keeps its later value, so "c" pairs with "b".
  EXPECT_EQ(*call("echo_text", R"({"value":"a","other":"b","value":"c"})"), "\"c+b\"");
}

}  // namespace

namespace {

// Ordered commands run one at a time in the order they were sent, even when
// the first one is still busy when the second arrives; plain tasks do not
// wait for each other.
TEST_F(DispatcherTest, OrderedCommandsRunOneAtATimeInArrivalOrder) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> finished;
  // running counts handlers in progress under the mutex; most_at_once keeps its peak.
  int running = 0;
  int most_at_once = 0;
  bool all_sent = false;
  dispatcher_.add("ordered_step", RunMode::ordered, [&](CommandContext&, const Args& args) -> CommandResult {
    auto name = args.text("name");
    if (!name) return meterlo::fail(name.error());
    std::unique_lock<std::mutex> lock(mutex);
    most_at_once = std::max(most_at_once, ++running);
    // The first call holds on until every call has been sent, so a second
    // worker would be free to overtake it.
    if (*name == "first") changed.wait_for(lock, std::chrono::seconds(30), [&] { return all_sent; });
    finished.push_back(*name);
    --running;
    changed.notify_all();
    return meterlo::commands::null_answer();
  });
  const std::vector<std::string> names = {"first", "second", "third", "fourth"};
  for (const auto& name : names) {
    // invoke returns true for a registered name; the answers are not needed here.
    ASSERT_TRUE(dispatcher_.invoke("ordered_step", R"({"name":")" + name + R"("})", [](CommandResult) {}));
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    all_sent = true;
    changed.notify_all();
    // Setting all_sent frees "first"; the wait then lasts until all four have finished.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return finished.size() == names.size(); }));
  }
  EXPECT_EQ(finished, names);
  // A peak of 1 shows no second handler ran while "first" was blocked.
  EXPECT_EQ(most_at_once, 1);
  // The queue starts again after it ran dry.
  EXPECT_TRUE(call("ordered_step", R"({"name":"later"})"));
  EXPECT_EQ(finished.back(), "later");
}

// A task's step run through the order waits for the ordered calls queued
// before it, and the ordered calls queued after it wait for the step, while
// the rest of the task runs beside them.
TEST_F(DispatcherTest, ATaskStepTakesItsPlaceAmongTheOrderedCalls) {
  std::mutex mutex;
  std::vector<std::string> ran;
  auto note = [&](std::string what) {
    std::lock_guard<std::mutex> guard(mutex);
    ran.push_back(std::move(what));
  };
  dispatcher_.add("ordered_note", RunMode::ordered, [&](CommandContext&, const Args& args) -> CommandResult {
    note(args.text("name").value());
    return meterlo::commands::null_answer();
  });
  dispatcher_.add("task_with_step", RunMode::task, [&](CommandContext& context, const Args&) -> CommandResult {
    note("task before its step");
    context.order.run([&] { note("step"); });
    note("task after its step");
    return meterlo::commands::null_answer();
  });

  // While held, "sent before" queues first and the task's step queues second, giving waiting() ==
  // 2; "sent after" then queues behind the step.
  meterlo::testing::OrderHold hold(dispatcher_);
  auto before = send("ordered_note", {{"name", "sent before"}});
  auto task = send("task_with_step", Json::object());
  ASSERT_TRUE(meterlo::testing::poll_until([&] { return dispatcher_.order().waiting() == 2; }));
  auto after = send("ordered_note", {{"name", "sent after"}});
  // The task is still blocked inside its step.
  EXPECT_FALSE(answered(task));
  hold.release();
  dispatcher_.wait_idle();
  ASSERT_TRUE(answered(before) && answered(task) && answered(after));
  // The task goes on beside the ordered call sent after its step.
  const auto goes_on = std::find(ran.begin(), ran.end(), "task after its step");
  ASSERT_NE(goes_on, ran.end());
  // "task after its step" must follow the step, but its place beside "sent after" is not fixed, so
  // it is removed before the order is compared.
  EXPECT_GT(goes_on - std::find(ran.begin(), ran.end(), "step"), 0);
  ran.erase(goes_on);
  EXPECT_EQ(ran, (std::vector<std::string>{"task before its step", "sent before", "step", "sent after"}));
}

}  // namespace
