/*
 * Checks the message text of each TaskbarEmbedderError constructor, including every operation name
 * passed to win32_failed.
 */
#include "trelmon/taskbar_embedder_error.h"

#include <gtest/gtest.h>

namespace trelmon {
namespace {

TEST(TaskbarEmbedderErrorTest, EveryCaseHasItsText) {
  // win32_failed puts the operation's name before the word failed, and bounds_unavailable puts its
  // argument before the rest of the bounds text.
  const std::pair<TaskbarEmbedderError, const char*> cases[] = {
      {TaskbarEmbedderError::invalid_hosted_window(), "hosted window handle is invalid"},
      {TaskbarEmbedderError::taskbar_not_found(), "Windows taskbar window was not found"},
      {TaskbarEmbedderError::bounds_unavailable("taskbar"), "taskbar window bounds are unavailable"},
      {TaskbarEmbedderError::win32_failed(operation::kSetParent), "SetParent failed"},
      {TaskbarEmbedderError::win32_failed(operation::kRefreshBeforeAttach), "refresh_layout before attach failed"},
      {TaskbarEmbedderError::win32_failed(operation::kGetWindowThreadProcessId), "GetWindowThreadProcessId failed"},
      {TaskbarEmbedderError::win32_failed(operation::kSetWinEventHook), "SetWinEventHook failed"},
      {TaskbarEmbedderError::win32_failed(operation::kWatcherStateLock), "TaskbarLayoutEventWatcher state lock failed"},
      {TaskbarEmbedderError::win32_failed(operation::kWatcherProcessMismatch),
       "TaskbarLayoutEventWatcher target process mismatch failed"},
      {TaskbarEmbedderError::win32_failed(operation::kWatcherThreadSpawn),
       "TaskbarLayoutEventWatcher thread spawn failed"},
      {TaskbarEmbedderError::win32_failed(operation::kWatcherThreadReceive),
       "TaskbarLayoutEventWatcher thread receive failed"},
  };
  // The not-found text is the same one the embedder and the layout watcher report when discovery
  // fails.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_string(), text);
}

}  // namespace
}  // namespace trelmon
