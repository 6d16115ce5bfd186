#include "desktop/linux_desktop.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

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

TEST(DesktopStringEscapeTest, EscapesWhatAStringValueCannotHold) {
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/bin/meterlo", "/usr/bin/meterlo"},
      {"/opt/My Apps/meterlo", "/opt/My Apps/meterlo"},
      {"/tmp/a\\b", "/tmp/a\\\\b"},
      {"/tmp/a\nb\tc\rd", "/tmp/a\\nb\\tc\\rd"},
      {" lead", "\\slead"},
      {"/tmp/100%\"$`", "/tmp/100%\"$`"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(meterlo::desktop::desktop_string_escape(input), expected) << input;
  }
}

// The file's text.
std::string read_entry(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A string key of the entry as GLib reads desktop entries (escapes undone);
// nullopt when it is missing or unreadable.
std::optional<std::string> glib_string(const std::filesystem::path& entry, const char* key) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::string> value;
  if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (gchar* text = g_key_file_get_string(file, "Desktop Entry", key, nullptr); text != nullptr) {
      value = text;
      g_free(text);
    }
  }
  g_key_file_free(file);
  return value;
}

// The arguments of an Exec value: its quoting undone (the rules GLib's
// shell parser also follows), then "%%" read as "%".
std::vector<std::string> exec_arguments(const std::string& exec) {
  gint count = 0;
  gchar** words = nullptr;
  std::vector<std::string> arguments;
  if (!g_shell_parse_argv(exec.c_str(), &count, &words, nullptr)) return arguments;
  for (gint i = 0; i < count; ++i) {
    std::string word = words[i];
    for (auto at = word.find("%%"); at != std::string::npos; at = word.find("%%", at + 1)) word.erase(at, 1);
    arguments.push_back(std::move(word));
  }
  g_strfreev(words);
  return arguments;
}

// The entry names the program twice: Exec starts it, and TryExec lets the
// session skip the entry once the program is gone (it stays in the home
// after the program's removal). Both read back as the program's path, odd
// characters included, shown or hidden.
TEST_F(AutoStartTest, ExecAndTryExecNameTheProgramAsDesktopsReadThem) {
  for (const char* folder : {"plain", "My Apps", "a\"b$c`d\\e", "100%", "tab\there"}) {
    const std::filesystem::path program = dir_ / folder / "meterlo";
    SCOPED_TRACE(program.string());
    meterlo::desktop::XdgAutoStart auto_start("meterlo", "Meterlo", program);
    for (bool enabled : {true, false}) {
      ASSERT_TRUE(auto_start.set_enabled(enabled));
      EXPECT_EQ(*auto_start.is_enabled(), enabled);
      EXPECT_EQ(glib_string(auto_start.entry_path(), "TryExec"), program.string())
          << read_entry(auto_start.entry_path());
      const auto exec = glib_string(auto_start.entry_path(), "Exec");
      ASSERT_TRUE(exec) << read_entry(auto_start.entry_path());
      EXPECT_EQ(exec_arguments(*exec), std::vector<std::string>{program.string()}) << *exec;
    }
  }
}

// An entry an earlier version wrote (no TryExec) gets the line at start-up,
// right after its Exec, with everything else as it was: its state, and keys
// the desktop or the user added. Entries for another program, entries that
// have it, and a missing entry stay as they are.
TEST_F(AutoStartTest, AnEarlierEntryForThisProgramGetsItsTryExec) {
  meterlo::desktop::XdgAutoStart auto_start("meterlo", "Meterlo", "/opt/Meter lo/meterlo");
  EXPECT_FALSE(*auto_start.add_missing_try_exec());
  EXPECT_FALSE(std::filesystem::exists(auto_start.entry_path()));
  std::filesystem::create_directories(auto_start.entry_path().parent_path());

  const std::string head = "[Desktop Entry]\nType=Application\nName=Meterlo\nExec=\"/opt/Meter lo/meterlo\"\n";
  const std::string added = "TryExec=/opt/Meter lo/meterlo\n";
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // nullopt: left as it was
  };
  const std::string shown_tail = "Terminal=false\nX-GNOME-Autostart-enabled=true\nX-GNOME-Autostart-Delay=5\n";
  const std::string hidden_tail = "Terminal=false\nHidden=true\nX-GNOME-Autostart-enabled=false\n";
  const Case cases[] = {
      {"shown, with a key of the desktop's", head + shown_tail, head + added + shown_tail},
      {"hidden", head + hidden_tail, head + added + hidden_tail},
      {"Exec last, without a newline", head.substr(0, head.size() - 1), head + added},
      {"another program", "[Desktop Entry]\nType=Application\nExec=/usr/bin/other\n", std::nullopt},
      {"TryExec already there", head + "TryExec=/elsewhere/meterlo\n" + shown_tail, std::nullopt},
      {"Exec of another group", "[Other]\nExec=\"/opt/Meter lo/meterlo\"\n[Desktop Entry]\nType=Application\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(auto_start.entry_path(), std::ios::binary | std::ios::trunc) << c.before;
    auto changed = auto_start.add_missing_try_exec();
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(*changed, c.after.has_value());
    EXPECT_EQ(read_entry(auto_start.entry_path()), c.after.value_or(c.before));
    EXPECT_FALSE(*auto_start.add_missing_try_exec()) << "only once";
  }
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
