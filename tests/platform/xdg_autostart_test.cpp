/*
 * Tests the building, reading and placing of an XDG autostart desktop entry. autostart_entry_text
 * builds the entry text from an executable path, and autostart_entry_state reads whether a session
 * would start an entry. XdgAutostart applies on or off to a file named after the id under the
 * configuration folder's autostart directory. The Name lines are taken once from a generated
 * entry, checked against the menu entry, and reused in every expected text. The Installed fixture
 * shows that a launcher link on the path replaces the program path and adds an icon. The last test
 * shows the entry's place following XDG_CONFIG_HOME, or HOME when that variable is relative.
 */
#include "platform/xdg_autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "platform/install_layout.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace mir::test {
namespace {

namespace fs = std::filesystem;

// The Name lines of a desktop entry's text, in order.
std::string entry_names(std::string_view text) {
  std::string names;
  std::size_t pos = 0;
  // Lines are split on '\n' only; a last line without a newline still counts because end falls
  // back to text.size(). For "Type=A\nName=X\nName[uk]=Y" the result is "Name=X\nName[uk]=Y\n".
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with("Name=") || line.starts_with("Name[")) names.append(line).append("\n");
    // Past the last line pos becomes text.size() + 1, which ends the loop.
    pos = end + 1;
  }
  return names;
}

// Built once when the test program starts and dereferenced unchecked; the tests splice it into
// expected entries so the translated names are not repeated in each one.
const std::string kEntryNames = entry_names(*autostart_entry_text("/usr/bin/mirelanta"));

TEST(AutostartEntry, NamedAsTheMenuEntryIsInEveryLanguage) {
  // The stream check prints the path when the menu entry cannot be opened.
  std::ifstream in(MIRELANTA_MENU_ENTRY);
  ASSERT_TRUE(in) << MIRELANTA_MENU_ENTRY;
  std::string menu((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Same Name lines in the same order, so a translation added to only one of the two entries fails
  // here.
  EXPECT_EQ(kEntryNames, entry_names(menu));
  EXPECT_NE(kEntryNames.find("Name=Mirelanto\n"), std::string::npos);
  EXPECT_NE(kEntryNames.find("Name[uk]=Міреланта\n"), std::string::npos);
}

TEST(AutostartEntry, ExecQuotesThePathAsDesktopEntriesRequire) {
  // Blank, double quote, dollar, back quote, backslash, percent and a tab.
  fs::path exe = "/opt/My \"Apps\" $HOME `x`/100% back\\slash/tab\there/Міреланта/mirelanta";
  auto text = autostart_entry_text(exe);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            "[Desktop Entry]\nType=Application\n" + kEntryNames +
            "TryExec=/opt/My \"Apps\" $HOME `x`/100% back\\\\slash/tab\\there/Міреланта/mirelanta\n"
            "Exec=\"/opt/My \\\\\"Apps\\\\\" \\\\$HOME \\\\`x\\\\`/100%% back\\\\\\\\slash/tab\\there/"
            "Міреланта/mirelanta\" --hidden\n"
            "X-GNOME-Autostart-enabled=true\n");
  // Even a plain path is quoted in Exec but not in TryExec.
  EXPECT_EQ(*autostart_entry_text("/usr/bin/mirelanta"),
            "[Desktop Entry]\nType=Application\n" + kEntryNames + "TryExec=/usr/bin/mirelanta\n"
            "Exec=\"/usr/bin/mirelanta\" --hidden\nX-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartEntry, APathAnEntryCannotCarryIsRefused) {
  // A byte sequence that is not UTF-8 cannot be written into the entry, so no text is produced.
  EXPECT_FALSE(autostart_entry_text("/opt/\xff\xfe/mirelanta").ok());
  // The literal is split after \x01 because "\x01b" would read b as a further hex digit; the
  // control byte is refused too.
  EXPECT_FALSE(autostart_entry_text("/opt/a\x01" "b/mirelanta").ok());
}

TEST(AutostartEntry, StateAsTheSessionReadsIt) {
  struct Case {
    const char* text;
    AutostartEntry state;
  } cases[] = {
      {"[Desktop Entry]\nExec=x\n", AutostartEntry::Enabled},
      {"[Desktop Entry]\nHidden=true\n", AutostartEntry::DisabledByUser},
      {"[Desktop Entry]\nHidden = true\r\n", AutostartEntry::DisabledByUser},
      {"[Desktop Entry]\nHidden=false\n", AutostartEntry::Enabled},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", AutostartEntry::DisabledByUser},
      {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", AutostartEntry::Enabled},
      {"[Desktop Entry]\n# Hidden=true\n", AutostartEntry::Enabled},
      {"[Desktop Action x]\nHidden=true\n[Desktop Entry]\n", AutostartEntry::Enabled},
      {"", AutostartEntry::Enabled},
  };
  // Only keys in the [Desktop Entry] group count, so a commented line or an action group's Hidden
  // leaves it Enabled. Blanks around '=' and a trailing \r are accepted. Empty text counts as
  // Enabled, because Absent comes only from a missing file, as read_entry shows below.
  for (const auto& c : cases) EXPECT_EQ(autostart_entry_state(c.text), c.state) << c.text;
}

struct Autostart : ::testing::Test {
  TempDir dir;
  fs::path config = dir / "config";
  // The blank in the folder name makes Exec need its quotes.
  fs::path exe = dir / "bin dir" / "mirelanta";
  XdgAutostart autostart{"media.tavimoro.mirelanta", config, exe};
  fs::path entry = config / "autostart" / "media.tavimoro.mirelanta.desktop";
};

TEST_F(Autostart, OnWritesTheWholeEntryAndOffRemovesIt) {
  ASSERT_TRUE(autostart.apply(true).ok());
  EXPECT_EQ(read_text(entry), *autostart_entry_text(exe));
  struct stat st{};
  ASSERT_EQ(::stat(entry.c_str(), &st), 0);
  // The entry is written with mode 0644, and no .tmp file is left beside it.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(config / "autostart" / "media.tavimoro.mirelanta.tmp"));
  EXPECT_EQ(*autostart.read_entry(), AutostartEntry::Enabled);

  ASSERT_TRUE(autostart.apply(false).ok());
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(*autostart.read_entry(), AutostartEntry::Absent);
  // Off without an entry: nothing to do, nothing made.
  ASSERT_TRUE(autostart.apply(false).ok());
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Autostart, AnEntryTheUserSwitchedOffStaysOffButOnSwitchesItOn) {
  fs::create_directories(entry.parent_path());
  const std::string user = "[Desktop Entry]\nExec=old\nX-GNOME-Autostart-enabled=false\n";
  write_text(entry, user);
  // Switching off keeps an entry that is already switched off byte for byte, even with a foreign
  // Exec. Switching on replaces it wholly with the generated text.
  ASSERT_TRUE(autostart.apply(false).ok());
  EXPECT_EQ(read_text(entry), user);

  ASSERT_TRUE(autostart.apply(true).ok());
  EXPECT_EQ(read_text(entry), *autostart_entry_text(exe));
}

TEST_F(Autostart, AFolderThatCannotBeWrittenIsReported) {
  fs::create_directories(config);
  // A regular file where the folder belongs makes the write fail, and the error must name the
  // folder.
  write_text(config / "autostart", "a file where the folder belongs");
  auto st = autostart.apply(true);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("autostart"), std::string::npos) << st.error();

  fs::remove(config / "autostart");
  fs::create_directories(entry.parent_path());
  {
    test::FileSizeLimit full(8);  // the entry cannot be written
    st = autostart.apply(true);
  }
  ASSERT_FALSE(st.ok());
  // A failed write leaves no partial entry behind.
  EXPECT_FALSE(fs::exists(entry));
}

TEST_F(Autostart, FailingToReadTheEntryWhileSwitchingOffIsReportedNotSuccess) {
  // A directory at the entry's path cannot be read, so switching off must report the path rather
  // than count the entry as gone, and must leave it in place.
  fs::create_directories(entry);  // cannot be read as an entry
  auto st = autostart.apply(false);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find(entry.string()), std::string::npos) << st.error();
  EXPECT_TRUE(fs::exists(entry));
}

// An installed tree as the install rules lay it out: the program in its own
// folder, a link to it on the path.
struct Installed : ::testing::Test {
  TempDir dir;
  fs::path program = dir / "usr" / "lib" / "mirelanta" / "mirelanta";
  fs::path launcher = dir / "usr" / "bin" / "mirelanta";
  void SetUp() override {
    write_text(program, "program");
    fs::create_directories(launcher.parent_path());
  }
};

TEST_F(Installed, TheLauncherCountsOnlyWhereItLeadsToTheProgram) {
  // The relative path from the program's folder, once normalised, must be the launcher in usr/bin.
  EXPECT_EQ((program.parent_path() / launcher_from_program_dir()).lexically_normal(), launcher);
  EXPECT_FALSE(installed_launcher(program));  // as in a build tree: no link
  write_text(dir / "usr" / "lib" / "other", "another program");
  fs::create_symlink("../lib/other", launcher);
  // A link that leads to another program does not count; only one that resolves to this program
  // does.
  EXPECT_FALSE(installed_launcher(program));
  fs::remove(launcher);
  fs::create_symlink("../lib/mirelanta/mirelanta", launcher);
  EXPECT_EQ(installed_launcher(program), launcher);
}

TEST_F(Installed, TheSessionStartsTheLinkOnThePathWithTheInstalledIcon) {
  fs::create_symlink("../lib/mirelanta/mirelanta", launcher);
  fs::path config = dir / "config";
  XdgAutostart autostart{"media.tavimoro.mirelanta", config, program};
  // With the launcher present, the entry runs the link rather than the program and gains an Icon
  // line named by the id.
  ASSERT_TRUE(autostart.apply(true).ok());
  EXPECT_EQ(read_text(config / "autostart" / "media.tavimoro.mirelanta.desktop"),
            "[Desktop Entry]\nType=Application\n" + kEntryNames + "TryExec=" + launcher.string() + "\n"
            "Exec=\"" + launcher.string() + "\" --hidden\nIcon=media.tavimoro.mirelanta\n"
            "X-GNOME-Autostart-enabled=true\n");
}

TEST(AutostartPlace, FollowsTheUsersConfigurationFolder) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "cfg").string());
  EXPECT_EQ(*XdgAutostart("media.tavimoro.mirelanta").entry_path(),
            dir / "cfg" / "autostart" / "media.tavimoro.mirelanta.desktop");
  // A relative XDG_CONFIG_HOME is passed over and HOME/.config is used instead.
  ScopedEnv relative("XDG_CONFIG_HOME", "cfg");
  ScopedEnv home("HOME", (dir / "home").string());
  EXPECT_EQ(*XdgAutostart("media.tavimoro.mirelanta").entry_path(),
            dir / "home" / ".config" / "autostart" / "media.tavimoro.mirelanta.desktop");
}

}  // namespace
}  // namespace mir::test
