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

  // Switched off, the entry is kept hidden, which also overrides a
  // system-wide entry of the same name; switched on again it shows.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(auto_start.set_enabled(false)) << "disabling twice is fine";
    ASSERT_TRUE(std::filesystem::exists(auto_start.entry_path()));
    std::ifstream hidden(auto_start.entry_path());
    std::string hidden_text((std::istreambuf_iterator<char>(hidden)), std::istreambuf_iterator<char>());
    EXPECT_NE(hidden_text.find("\nHidden=true\n"), std::string::npos) << hidden_text;
    EXPECT_NE(hidden_text.find("Exec=\"/opt/Meter lo/meterlo\"\n"), std::string::npos) << hidden_text;
    EXPECT_FALSE(*auto_start.is_enabled());
  }
  ASSERT_TRUE(auto_start.set_enabled(true));
  EXPECT_TRUE(*auto_start.is_enabled());
}

TEST(OpenerTest, RefusesWhatIsNeitherWebAddressNorPath) {
  for (const char* target : {"file:///etc/passwd", "javascript:alert(1)", "relative/path", "ftp://x", ""}) {
    EXPECT_FALSE(meterlo::desktop::open_with_default_program(target)) << target;
  }
}

TEST(CurrentExecutableTest, AppImageOnlyWhenRunningFromItsMount) {
  struct Case {
    const char* appimage;
    const char* appdir;
    const char* running;
    const char* expected;
  };
  const Case cases[] = {
      // Started from the AppImage: its file, not the mount's binary.
      {"/home/u/Meterlo.AppImage", "/tmp/.mount_Meter1", "/tmp/.mount_Meter1/usr/bin/meterlo",
       "/home/u/Meterlo.AppImage"},
      {"/home/u/Meterlo.AppImage", "/tmp/.mount_Meter1/", "/tmp/.mount_Meter1/usr/bin/meterlo",
       "/home/u/Meterlo.AppImage"},
      // Inherited from another AppImage that started us: our own file.
      {"/home/u/Other.AppImage", "/tmp/.mount_Other9", "/usr/bin/meterlo", "/usr/bin/meterlo"},
      {"/home/u/Other.AppImage", "/tmp/.mount_Other9", "/tmp/.mount_Other99/usr/bin/meterlo",
       "/tmp/.mount_Other99/usr/bin/meterlo"},
      {"/home/u/Other.AppImage", "/tmp/.mount_Other9", "/tmp/.mount_Other9/../x/meterlo", "/tmp/.mount_Other9/../x/meterlo"},
      {"/home/u/Meterlo.AppImage", nullptr, "/usr/bin/meterlo", "/usr/bin/meterlo"},
      {nullptr, "/tmp/.mount_Meter1", "/tmp/.mount_Meter1/usr/bin/meterlo", "/tmp/.mount_Meter1/usr/bin/meterlo"},
      {"Meterlo.AppImage", "/tmp/.mount_Meter1", "/tmp/.mount_Meter1/usr/bin/meterlo",
       "/tmp/.mount_Meter1/usr/bin/meterlo"},
      {"/home/u/Meterlo.AppImage", "relative", "/usr/bin/meterlo", "/usr/bin/meterlo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meterlo::desktop::executable_from(c.appimage, c.appdir, c.running), std::filesystem::path(c.expected))
        << (c.appimage ? c.appimage : "-") << " " << (c.appdir ? c.appdir : "-") << " " << c.running;
  }
}

TEST(CurrentExecutableTest, StaleAppImageVariablesAreIgnored) {
  meterlo::testing::TempDir dir;
  ::setenv("APPIMAGE", (dir / "Other.AppImage").c_str(), 1);
  ::setenv("APPDIR", (dir / "mount").c_str(), 1);
  const auto found = meterlo::desktop::current_executable();
  ::unsetenv("APPIMAGE");
  ::unsetenv("APPDIR");
  EXPECT_EQ(found, std::filesystem::read_symlink("/proc/self/exe"));
}

}  // namespace
