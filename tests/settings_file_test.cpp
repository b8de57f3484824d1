// The settings file: location, creation, UTF-16LE layout, integer parsing,
// clamping and writing.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/settings_file.h"
#include "test_support.h"

namespace tamblor {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;
using test::Utf16File;
using test::WriteFile;

// Drives the settings store through real files in scratch folders and compares the raw bytes on
// disk as well as the values read back. The usual path is to construct a SettingsFile, which
// creates a missing file as kNewFile (a byte order mark and one CR LF), then change values in
// memory and let the closing scope write them. A second object on the same path then proves what
// reached the disk. The path tests also change process-wide environment variables, so they run
// under a fixture that restores them.
const std::vector<uint8_t> kNewFile = {0xFF, 0xFE, 0x0D, 0x00, 0x0A, 0x00};

// Decimal text may carry a sign, while 0x and $ introduce unsigned hex digits of up to 32 bits,
// whose pattern is taken as an int: $ffffffff gives -1, and 0x100000000 is refused. A prefix or
// sign without digits, or any trailing character, refuses the whole text.
TEST(ParseIniIntegerTest, Table) {
    struct Case {
        const char* text;
        // Empty means refused. The lowest int is written as -2147483647 - 1 in the table because
        // the literal 2147483648 does not fit an int.
        std::optional<int> value;
    } cases[] = {
        {"150", 150},
        {"-5", -5},
        {"+7", 7},
        {"0x1F4", 500},
        {"0X1f4", 500},
        {"$1F4", 500},
        {"$ffffffff", -1},
        {"0x", std::nullopt},
        {"0X", std::nullopt},
        {"$", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"-0x10", std::nullopt},
        {"0x1G", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"0x100000000", std::nullopt},
        {"007", 7},
    };
    // The quotes keep the row with the empty text visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(ParseIniInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(SettingsFileTest, MissingFileIsCreatedAtOnceAndWrittenAtClose) {
    const fs::path path = ScratchDir("settings-new") / "tamblor.dat";
    {
        SettingsFile settings(path);
        EXPECT_EQ(ReadFile(path), kNewFile);
        // The new file holds no keys, so these two values are the defaults.
        EXPECT_EQ(settings.Quality(), 90);
        EXPECT_EQ(settings.MaxSize(), 500);
        settings.WriteValues(75, 1200);
        EXPECT_EQ(ReadFile(path), kNewFile);  // nothing written before the close
    }
    // The destructor has run by now. The section goes after the blank line that the new file
    // already had.
    EXPECT_EQ(ReadFile(path), Utf16File("\r\n[Settings]\r\nQuality=75\r\nMax=1200\r\n"));
    SettingsFile again(path);
    EXPECT_EQ(again.Quality(), 75);
    EXPECT_EQ(again.MaxSize(), 1200);
}

// Text that does not parse gives the default (90 or 500), and a parsed number is then clamped: 150
// becomes 100, -5 becomes 0 and 4001 becomes 4000. Surrounding spaces and double quotes are
// dropped before parsing.
TEST(SettingsFileTest, ValuesAreParsedAndClamped) {
    struct Case {
        const char* quality;
        const char* max;
        int expectedQuality;
        int expectedMax;
    } cases[] = {
        {"150", "-5", 100, 0}, {"abc", "0x1F4", 90, 500},      {"$1E", "$1F4", 30, 500},
        {"0x", "", 90, 500},   {" 40 ", "\"4001\"", 40, 4000},
    };
    const fs::path dir = ScratchDir("settings-values");
    for (const Case& c : cases) {
        const fs::path path = dir / "t.dat";
        // The lower-case section and the mixed-case keys show that lookup ignores case.
        WriteFile(path, Utf16File(std::string("[settings]\r\nquality=") + c.quality + "\r\nMAX=" + c.max + "\r\n"));
        SettingsFile settings(path);
        EXPECT_EQ(settings.Quality(), c.expectedQuality) << c.quality;
        EXPECT_EQ(settings.MaxSize(), c.expectedMax) << c.max;
    }
}

TEST(SettingsFileTest, WritingKeepsOtherLinesAndReplacesKeys) {
    const fs::path path = ScratchDir("settings-keep") / "t.dat";
    WriteFile(path, Utf16File("; note\r\n[Other]\r\nMax=7\r\n[Settings]\r\nQuality=150\r\n\r\n[Last]\r\nx=1\r\n"));
    {
        SettingsFile settings(path);
        // The same key name in another section must be neither confused with ours nor rewritten.
        EXPECT_EQ(settings.ReadInteger("Other", "Max", 0), 7);
        settings.WriteValues(100, 0);
        EXPECT_TRUE(settings.UpdateFile());
    }
    // Quality is replaced where it stands. Max is new to the section, so it goes after the
    // section's last key and before the blank line that separates [Last].
    EXPECT_EQ(ReadFile(path),
              Utf16File("; note\r\n[Other]\r\nMax=7\r\n[Settings]\r\nQuality=100\r\nMax=0\r\n\r\n[Last]\r\nx=1\r\n"));
}

TEST(SettingsFileTest, NonAsciiTextSurvivesTheRoundTrip) {
    const fs::path path = ScratchDir("settings-unicode") / "t.dat";
    {
        SettingsFile settings(path);
        settings.WriteString("Settings", "Name", "фото ☀ 𝄞");
    }
    SettingsFile settings(path);
    EXPECT_EQ(settings.ReadString("Settings", "Name"), "фото ☀ 𝄞");
    // Reading back alone would also pass with a wrong encoding that is undone symmetrically, so
    // the stored bytes are searched too, low byte first.
    const auto bytes = ReadFile(path);
    // U+1D11E is stored as the surrogate pair D834 DD1E.
    const std::vector<uint8_t> pair = {0x34, 0xD8, 0x1E, 0xDD};
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), pair.begin(), pair.end()), bytes.end());
}

TEST(SettingsFileTest, OutputFolderRoundTripAndBesideTheSourceByDefault) {
    const fs::path path = ScratchDir("settings-output-folder") / "t.dat";
    {
        SettingsFile settings(path);
        EXPECT_EQ(settings.OutputFolder(), std::nullopt);
        settings.WriteOutputFolder(fs::path("/home/ana/Bilder/klein ☀"));
    }
    {
        SettingsFile settings(path);
        EXPECT_EQ(settings.OutputFolder(), fs::path("/home/ana/Bilder/klein ☀"));
        // Writing no folder has to undo the stored one, so that a later object again reports
        // nullopt and not an empty path.
        settings.WriteOutputFolder(std::nullopt);
    }
    SettingsFile settings(path);
    EXPECT_EQ(settings.OutputFolder(), std::nullopt);
    EXPECT_EQ(settings.ReadString("Settings", "OutputDir"), "");
}

TEST(SettingsFileTest, UnusablePathStillGivesDefaults) {
    // Construction must not throw here; the failure is kept in LastError and the getters fall back
    // to the defaults.
    SettingsFile settings("/proc/self/no-such-folder/t.dat");
    EXPECT_FALSE(settings.LastError().empty());
    EXPECT_EQ(settings.Quality(), 90);
    EXPECT_EQ(settings.MaxSize(), 500);
    settings.WriteValues(10, 20);
    // The unsaved values stay in memory, so the destructor also meets the unwritable path when
    // this scope ends.
    EXPECT_FALSE(settings.UpdateFile());
}

// Saves both variables before each test and puts them back afterwards, even when a check failed,
// since a changed environment would leak into later tests of the same process.
class SettingsPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // The text is copied because a later setenv may invalidate getenv's pointer. An unset
            // variable is stored as nullopt, so it can be unset again and not left empty.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SettingsPathTest, BesideAWritableExecutable) {
    const fs::path dir = ScratchDir("settings-beside");
    EXPECT_EQ(SettingsPathFor(dir / "tamblor"), dir / "tamblor.dat");
    // Asking for the path has already created the file.
    EXPECT_EQ(ReadFile(dir / "tamblor.dat"), kNewFile);
    // The executable's extension is replaced, not extended, so both names lead to one settings
    // file.
    EXPECT_EQ(SettingsPathFor(dir / "tamblor.bin"), dir / "tamblor.dat");  // existing file reused
    EXPECT_EQ(ReadFile(dir / "tamblor.dat"), kNewFile);
}

TEST_F(SettingsPathTest, UnwritableFolderFallsBackToTheUserConfigFolder) {
    const fs::path config = ScratchDir("settings-xdg");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // Nothing can be created in /proc/self, not even by root.
    EXPECT_EQ(SettingsPathFor("/proc/self/tamblor"), config / "the-image-tamblor" / "tamblor.dat");
    // The lookup creates the program's own folder, which the SettingsFile below needs for its
    // file.
    EXPECT_TRUE(fs::is_directory(config / "the-image-tamblor"));
    {
        SettingsFile settings(config / "the-image-tamblor" / "tamblor.dat");
        EXPECT_EQ(ReadFile(settings.Path()), kNewFile);
    }

    const fs::path home = ScratchDir("settings-home");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
    // With XDG_CONFIG_HOME gone, HOME decides; the executable's folder plays no part in the
    // result.
    EXPECT_EQ(FallbackSettingsPath("/usr/bin/tamblor"), home / ".config" / "the-image-tamblor" / "tamblor.dat");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);  // not absolute: ignored
    EXPECT_EQ(FallbackSettingsPath("/usr/bin/tamblor"), home / ".config" / "the-image-tamblor" / "tamblor.dat");
}

}  // namespace
}  // namespace tamblor
