/*
 * Runs discovery, the embedder and the layout watcher against the default platform of a system
 * with no taskbar, and checks that each one stops at discovery with the same not-found error.
 */
#include <gtest/gtest.h>

#include "trelmon/platform.h"
#include "trelmon/taskbar_discovery.h"
#include "trelmon/taskbar_embedder.h"
#include "trelmon/taskbar_layout_event_watcher.h"
#include "trelmon/testing/fake_clock.h"

namespace trelmon {
namespace {

// This system has no Windows taskbar: everything stops at finding one.
TEST(NoTaskbarPlatformTest, NothingFindsATaskbar) {
  const Platform& platform = default_platform();
  EXPECT_EQ(find_taskbar_window(*platform.windows, std::nullopt), std::nullopt);
  EXPECT_EQ(find_taskbar_window(*platform.windows, "HDMI-1"), std::nullopt);

  TaskbarEmbedder embedder(platform.windows, std::nullopt, 230, WindowHandle{1});
  auto attached = embedder.attach();
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().to_string(), "Windows taskbar window was not found");

  auto clock = std::make_shared<testing::FakeClock>();
  TaskbarLayoutEventWatcher watcher(platform.windows, platform.layout_events, clock);
  auto guard = watcher.start_layout_watcher(std::nullopt, [](std::uint32_t) {});
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().to_string(), "Windows taskbar window was not found");
  // The watcher fails before it spawns its events thread, so none was ever started.
  EXPECT_EQ(clock->threads_started("trelmon-layout-events"), 0u);
}

}  // namespace
}  // namespace trelmon
