#include "desktop/linux_desktop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "temp_dir.h"

namespace {

TEST(DesktopExecQuoteTest, QuotesReservedCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/meterlo", "/usr/bin/meterlo"},
      {"/opt/My Apps/meterlo", "\"/opt/My Apps/meterlo\""},
      {"/tmp/a\"b$c`d\\e", "\"/tmp/a\\\"b\\$c\\`d\\\\e\""},
      {"/tmp/100%", "/tmp/100%%"},
      {"", "\"\""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(meterlo::desktop::desktop_exec_quote(input), expected) << input;
}

class AutoStartTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }
  void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
  meterlo::testing::TempDir dir_;
};

TEST_F(AutoStartTest, EnableDisableAndHiddenEntries) {
  meterlo::desktop::XdgAutoStart auto_start("meterlo", "Meterlo", "/opt/Meter lo/meterlo");
  EXPECT_EQ(auto_start.entry_path(), dir_ / "autostart" / "meterlo.desktop");
  EXPECT_FALSE(*auto_start.is_enabled());
  ASSERT_TRUE(auto_start.set_enabled(true));
  EXPECT_TRUE(*auto_start.is_enabled());
  std::ifstream in(auto_start.entry_path());
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Exec=\"/opt/Meter lo/meterlo\"\n"), std::string::npos) << text;

  // A user who disabled it in the desktop's settings keeps it disabled.
  std::ofstream(auto_start.entry_path()) << "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n";
  EXPECT_FALSE(*auto_start.is_enabled());
  std::ofstream(auto_start.entry_path()) << "[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n";
  EXPECT_FALSE(*auto_start.is_enabled());

  ASSERT_TRUE(auto_start.set_enabled(false));
  EXPECT_FALSE(std::filesystem::exists(auto_start.entry_path()));
  EXPECT_TRUE(auto_start.set_enabled(false)) << "disabling twice is fine";
}

TEST(OpenerTest, RefusesWhatIsNeitherWebAddressNorPath) {
  for (const char* target : {"file:///etc/passwd", "javascript:alert(1)", "relative/path", "ftp://x", ""}) {
    EXPECT_FALSE(meterlo::desktop::open_with_default_program(target)) << target;
  }
}

}  // namespace
