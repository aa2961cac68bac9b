/*
 * Tests Settings, an INI file under the config folder of an IsolatedHome, which is why DefaultPath
 * equals home.SettingsFile(). The tests cover creation on first open, booleans stored as integers,
 * case-insensitive names, writes seen at once by a new reader, and a key that cannot be created.
 * Each test opens the key with OpenKey before it reads or writes.
 */
#include <gtest/gtest.h>

#include "platform/qtcore/Settings.h"
#include "support/IsolatedHome.h"
#include "support/TestSupport.h"

using vt::Settings;
using vt::test::IsolatedHome;
using vt::test::ReadFile;
using vt::test::WriteFile;

TEST(Settings, FirstOpenCreatesAnEmptyKeyUnderTheConfigFolder) {
    IsolatedHome home;
    EXPECT_EQ(Settings::DefaultPath(), home.SettingsFile());
    Settings s;
    // The key exists only after OpenKey(true), which writes a file holding kFirstLine and a
    // newline and nothing else.
    EXPECT_FALSE(s.OpenKey(false)) << "opening without creation must fail while the key is missing";
    ASSERT_TRUE(s.OpenKey(true));
    ASSERT_TRUE(std::filesystem::exists(home.SettingsFile()));
    EXPECT_EQ(ReadFile(home.SettingsFile()), std::string(Settings::kFirstLine) + "\n");
    EXPECT_FALSE(s.ValueExists("DoContacts"));
    EXPECT_FALSE(s.ReadBool("autocarve").has_value());
    EXPECT_FALSE(s.ReadString("LastDbSource").has_value());
}

TEST(Settings, BooleansAreIntegersAndAnyNonZeroReadsTrue) {
    IsolatedHome home;
    Settings s;
    ASSERT_TRUE(s.OpenKey(true));
    // Booleans are stored as 1 and 0, as the file contents checked below show.
    ASSERT_TRUE(s.WriteBool("autocarve", true));
    ASSERT_TRUE(s.WriteBool("JustTagged", false));
    const std::string ini = ReadFile(home.SettingsFile());
    EXPECT_NE(ini.find("autocarve=1"), std::string::npos) << ini;
    EXPECT_NE(ini.find("JustTagged=0"), std::string::npos) << ini;

    // Values as another writer may have left them.
    WriteFile(home.SettingsFile(), "[General]\nDoSMS=7\nDoChats=-1\nDoCalls=0\nDoMessages=yes\n");
    // A fresh reader of a hand-written file: 7 and -1 read true, 0 false, and "yes" reads as no
    // value because it is not an integer.
    Settings r;
    ASSERT_TRUE(r.OpenKey(false));
    struct Case { const char* name; std::optional<bool> want; } cases[] = {
        {"DoSMS", true}, {"DoChats", true}, {"DoCalls", false}, {"DoMessages", std::nullopt}, {"Absent", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(r.ReadBool(c.name), c.want) << c.name;
}

TEST(Settings, NamesAreCaseInsensitiveAndKeepOneValue) {
    IsolatedHome home;
    Settings s;
    ASSERT_TRUE(s.OpenKey(true));
    ASSERT_TRUE(s.WriteString("DefaultBrowser", "/usr/bin/firefox"));
    EXPECT_EQ(s.ReadString("defaultBrowser"), "/usr/bin/firefox");
    EXPECT_TRUE(s.ValueExists("DEFAULTBROWSER"));
    // Writing under another casing replaces the one stored value instead of adding a second line.
    ASSERT_TRUE(s.WriteString("defaultbrowser", "/usr/bin/chromium"));
    EXPECT_EQ(s.ReadString("DefaultBrowser"), "/usr/bin/chromium");
    const std::string ini = ReadFile(home.SettingsFile());
    EXPECT_EQ(ini.find("firefox"), std::string::npos) << ini;
    std::size_t lines = 0;
    // Counts "rowser=" so that a line is found whatever the case of its B.
    for (std::size_t p = 0; (p = ini.find("rowser=", p)) != std::string::npos; ++p) ++lines;
    EXPECT_EQ(lines, 1u) << ini;
}

TEST(Settings, WritesReachTheFileAtOnceAndTextsRoundTrip) {
    IsolatedHome home;
    Settings writer, reader;
    ASSERT_TRUE(writer.OpenKey(true));
    // Commas, semicolons, backslashes, quotes, non-ASCII, empty, padded and leading-# texts must
    // each come back exactly as written.
    const std::string texts[] = {
        "/cases/a, b; c=d", "C:\\Program Files\\x.exe", "\"quoted\" 'single'", "Ünïcødé/путь", "", "  padded  ", "#not a comment",
    };
    for (const std::string& t : texts) {
        ASSERT_TRUE(writer.WriteString("LastReportFolder", t));
        // Reopened on every pass, so each read shows what the file holds now.
        ASSERT_TRUE(reader.OpenKey(false));  // a fresh reader sees the value without any close by the writer
        EXPECT_EQ(reader.ReadString("LastReportFolder"), t);
    }
    ASSERT_TRUE(writer.WriteInteger("Count", -42));
    ASSERT_TRUE(reader.OpenKey(false));
    // "count" finds the value written as "Count".
    EXPECT_EQ(reader.ReadInteger("count"), -42);
}

TEST(Settings, AKeyThatCannotBeCreatedFindsNothingAndDropsWrites) {
    IsolatedHome home;
    // The config folder is a plain file, so nothing can be created below it.
    WriteFile((home.Path() / "config").string(), "x");
    // Once the key cannot be created, the object stays closed, writes return false and reads give
    // no value.
    Settings s;
    EXPECT_FALSE(s.OpenKey(true));
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.WriteBool("autocarve", true));
    EXPECT_FALSE(s.ReadBool("autocarve").has_value());
}
