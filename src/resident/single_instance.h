// One running program per user: the first launch owns the application's
// name on the session bus; a later launch hands over to it and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "meterlo/result.h"

namespace meterlo::shell {

class UsageBus;

class SingleInstance {
 public:
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Registers `app_id`. When another instance already holds it, asks that
  // one to bring its main window forward and answers null: this process
  // should end with exit code 0. Without a session bus the check is skipped
  // (a line on stderr says so) and this process runs. Main thread, before
  // the event loop.
  static std::unique_ptr<SingleInstance> acquire(const std::string& app_id);

  // Called on the GTK thread when a later launch hands over; its command
  // line and folder are ignored. `startup_id` is the launch's start-up
  // notification id (DESKTOP_STARTUP_ID), empty when it had none: the
  // window brought forward takes its time and ends the launch's feedback.
  void on_second_instance(std::function<void(const std::string& startup_id)> handler);

  // Gives the name back to the bus and waits for its answer, so that a new
  // program image of this process (a restart, an update) can take it at
  // once. take_name_back() asks for it again, for when that image could not
  // be started. Both do nothing when the check was skipped. GTK thread.
  meterlo::Result<void, std::string> release_name();
  meterlo::Result<void, std::string> take_name_back();

  // The usage interface on the bus (com.meterlo.so.Usage1 at the
  // application's object path), exported while this process holds the
  // name; null when the check was skipped or the export failed. GTK thread.
  UsageBus* usage_bus() const;

 private:
  SingleInstance() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace meterlo::shell
