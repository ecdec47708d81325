/*
 * Drives the settings load and save against real INI files in a temporary folder and compares
 * either the resulting ModeSettings or the text left on disk. A typical test writes a profile,
 * opens it as an IniFileProfile, then calls ReadSettings or WriteSettings and checks the other
 * side of the conversion. Loading is held to ranges and fallbacks, while saving is held to
 * truncation, to keeping what the user wrote and to replacing the file whole. The ProfilePathTest
 * cases change environment variables that the whole process shares, so their fixture saves and
 * restores them.
 */
#include "module/settings_store.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "module/ini_file_profile.h"
#include "tests/module/profile_test_support.h"
#include "tests/module/settings_cases.h"

namespace {

// Turns a case into INI text with one section, which need not be Setup: the first case puts
// Bandwidth under Other to show that it is ignored there.
std::string ProfileText(const SettingsCase& c) {
  std::string text = "[" + std::string(c.section) + "]\n";
  for (const ProfileEntry& e : c.entries) {
    // Entries after the null key hold no strings, so the loop has to stop before it builds text
    // from them.
    if (e.key == nullptr) break;
    text += std::string(e.key) + "=" + e.value + "\n";
  }
  return text;
}

// Uses EXPECT throughout, so one run reports each field that differs and not just the first. The
// floating-point fields are compared within a few units in the last place, because the loaded
// value comes from scaling an integer.
void ExpectSettings(const ExpectedSettings& expected, const ModeSettings& s) {
  EXPECT_EQ(s.bandwidth, expected.bandwidth);
  EXPECT_EQ(s.interleave, expected.interleave);
  EXPECT_EQ(s.integrationLength, expected.integrationLength);
  EXPECT_DOUBLE_EQ(s.correctionFactor, expected.correctionFactor);
  EXPECT_FLOAT_EQ(s.snrThreshold, expected.snrThreshold);
  EXPECT_FLOAT_EQ(s.confidenceThreshold, expected.confidenceThreshold);
  EXPECT_FLOAT_EQ(s.inputGain, expected.inputGain);
  EXPECT_EQ(s.filterAfterTransmit, expected.filterAfterTransmit);
}

TEST(SettingsStore, MissingFileLoadsTheInitialValuesWithTheFilterOff) {
  TemporaryFolder folder;
  IniFileProfile profile(folder.File("absent").c_str());
  ModeSettings settings;
  ASSERT_TRUE(settings.filterAfterTransmit);  // so that reading has to switch it off
  ReadSettings(profile, settings);
  ExpectSettings(kDefaults, settings);
  // Reading must not create the file as a side effect.
  EXPECT_FALSE(FileExists(folder.File("absent")));
}

TEST(SettingsStore, ProfileValuesLoadWithinTheirBoundsOrFallBack) {
  TemporaryFolder folder;
  for (const SettingsCase& c : kSettingsCases) {
    SCOPED_TRACE(c.name);
    std::string path = folder.File("KQ_MT63");
    // Each case overwrites the same path from empty, so no key of the case before it can leak in.
    WriteText(path, ProfileText(c));
    IniFileProfile profile(path.c_str());
    ModeSettings settings;
    ReadSettings(profile, settings);
    ExpectSettings(c.expected, settings);
  }
}

TEST(SettingsStore, WritesEveryKeyInOrderScaledAndTruncated) {
  TemporaryFolder folder;
  std::string path = folder.File("KQ_MT63");
  IniFileProfile profile(path.c_str());
  ModeSettings settings;
  settings.bandwidth = 500;
  settings.interleave = 1;
  settings.integrationLength = 48;
  settings.correctionFactor = 1.0075;
  settings.snrThreshold = 9.5f;
  // 0.29f is about 0.28999999, so times 100 in double it is 28.999999 and truncates to 28. A
  // product formed in float would round to 29.
  settings.confidenceThreshold = 0.29f;  // just below 0.29 in single precision
  settings.inputGain = 24.0f;            // outside the load range: written all the same
  settings.filterAfterTransmit = false;
  WriteSettings(profile, settings);
  // Compares the whole file, so key order, spelling and the absence of further lines are all fixed
  // here.
  EXPECT_EQ(
      ReadText(path),
      "[Setup]\nBandwidth=500\nInterleave=1\nIntegLen=48\nCorrection=10075\nSNR=950\nConf=28\n"
      "Amp=24000\nFilterRXInteg=0\n");

  ModeSettings reloaded;
  // Saving and loading are not exact inverses: confidence comes back as 0.28 after truncation, and
  // the gain falls back to its default because loading checks a range that saving does not.
  ReadSettings(profile, reloaded);
  EXPECT_EQ(reloaded.bandwidth, 500);
  EXPECT_EQ(reloaded.interleave, 1);
  EXPECT_EQ(reloaded.integrationLength, 48);
  EXPECT_DOUBLE_EQ(reloaded.correctionFactor, 1.0075);
  EXPECT_FLOAT_EQ(reloaded.confidenceThreshold, 0.28f);
  EXPECT_FLOAT_EQ(reloaded.inputGain, 2.0f);  // 24000 fails the range
}

TEST(SettingsStore, WrittenValuesOfFractionalSettings) {
  // Fields, the lines they are written as (products formed in double,
  // truncated toward zero, saturating at the int range) and the gain that
  // loads back from them.
  struct Row {
    float confidence;
    float gain;
    double correction;
    const char* confText;
    const char* ampText;
    const char* correctionText;
    // Differs from gain when the written number fails the load range of 200 to 20000: 500 returns
    // as 0.5, but -1500 and 2147483647 both load as the default 2.0.
    float reloadedGain;
  };
  const Row rows[] = {
      {0.2f, 0.5f, 1.0075, "Conf=20\n", "Amp=500\n", "Correction=10075\n", 0.5f},
      {0.29f, -1.5f, 0.9, "Conf=28\n", "Amp=-1500\n", "Correction=9000\n", 2.0f},
      {0.5f, 1e12f, 1.09999, "Conf=50\n", "Amp=2147483647\n", "Correction=10999\n", 2.0f},
  };
  TemporaryFolder folder;
  std::string path = folder.File("KQ_MT63");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.confText);
    // The file stays in place between rows, so from the second row on the save has to replace
    // values that are already there.
    IniFileProfile profile(path.c_str());
    ModeSettings settings;
    settings.confidenceThreshold = row.confidence;
    settings.inputGain = row.gain;
    settings.correctionFactor = row.correction;
    // For the last row, 1e12 times 1000 is far beyond int and is written as the largest int, and
    // 1.09999 times 10000 is 10999.9, which truncates to 10999.
    WriteSettings(profile, settings);
    std::string text = ReadText(path);
    EXPECT_NE(text.find(row.confText), std::string::npos) << text;
    EXPECT_NE(text.find(row.ampText), std::string::npos) << text;
    EXPECT_NE(text.find(row.correctionText), std::string::npos) << text;
    ModeSettings reloaded;
    ReadSettings(profile, reloaded);
    EXPECT_FLOAT_EQ(reloaded.inputGain, row.reloadedGain);
  }
}

TEST(SettingsStore, WritingKeepsOtherSectionsKeysAndComments) {
  TemporaryFolder folder;
  std::string path = folder.File("KQ_MT63");
  WriteText(path,
            "# kept: a comment at the top\n"
            "; kept: a comment in the Windows manner\n"
            "[Station]\n"
            "Call=DL0ABC\n"
            "\n"
            "[setup]\n"
            "# kept: a comment inside the section\n"
            "  ; kept: indented\n"
            "bandwidth=2000\n"
            "Window=left\n"
            "\n"
            "[Later]\n"
            "Volume=7\n");
  IniFileProfile profile(path.c_str());
  ModeSettings settings;
  // The other fields keep their initial values, and these are what the save adds for the keys the
  // file lacks. FilterRXInteg is therefore written as 1, although a load without that key gives
  // off.
  settings.bandwidth = 500;
  WriteSettings(profile, settings);

  std::string text = ReadText(path);
  for (const char* kept :
       {"# kept: a comment at the top\n", "[Station]\nCall=DL0ABC\n",
        "# kept: a comment inside the section\n", "; kept: a comment in the Windows manner\n",
        "  ; kept: indented\n", "Window=left\n", "[Later]\nVolume=7\n"}) {
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " missing from\n" << text;
  }
  // The existing spelling of section and key is reused, not duplicated.
  EXPECT_NE(text.find("bandwidth=500\n"), std::string::npos) << text;
  // The search is case-sensitive, so a hit would mean a second key had been added beside the
  // existing lowercase one. The next check does the same for the section.
  EXPECT_EQ(text.find("Bandwidth"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Setup]"), std::string::npos) << text;
  // The missing keys arrive together, in table order.
  EXPECT_NE(text.find("Interleave=0\nIntegLen=32\nCorrection=10075\nSNR=950\nConf=20\nAmp=2000\n"
                      "FilterRXInteg=1\n"),
            std::string::npos)
      << text;
}

TEST(SettingsStore, CommentsOfEitherKindAreNotRead) {
  TemporaryFolder folder;
  std::string path = folder.File("KQ_MT63");
  WriteText(path,
            "; Bandwidth=500\n"
            "[Setup]\n"
            "; IntegLen=40\n"
            "# Interleave=1\n"
            "IntegLen=50\n"
            "\t;SNR=300\n");
  IniFileProfile profile(path.c_str());
  ModeSettings settings;
  ReadSettings(profile, settings);
  // Only IntegLen=50 is live text. The commented lines hold values that would pass their ranges,
  // so reading any of them would show up as a difference from the defaults.
  ExpectSettings(With(kDefaults, 1000, 0, 50), settings);
}

TEST(SettingsStore, WritingReplacesTheFileByRename) {
  // A file opened before the write still shows the old text afterwards: the
  // profile was replaced whole, never rewritten in place.
  TemporaryFolder folder;
  std::string path = folder.File("KQ_MT63");
  WriteText(path, "[Setup]\nBandwidth=2000\n");
  // Keeping this stream open through the write holds the old file's inode in use, so the
  // replacement cannot be given the same number and the inode comparison below is reliable.
  FILE* before = std::fopen(path.c_str(), "rb");
  ASSERT_NE(before, nullptr);
  struct stat oldInfo {};
  ASSERT_EQ(fstat(fileno(before), &oldInfo), 0);

  IniFileProfile profile(path.c_str());
  ModeSettings settings;
  WriteSettings(profile, settings);

  char old[64] = {0};
  size_t got = std::fread(old, 1, sizeof old - 1, before);
  std::fclose(before);
  EXPECT_EQ(std::string(old, got), "[Setup]\nBandwidth=2000\n");
  struct stat newInfo {};
  ASSERT_EQ(stat(path.c_str(), &newInfo), 0);
  EXPECT_NE(newInfo.st_ino, oldInfo.st_ino);
  EXPECT_NE(ReadText(path).find("Bandwidth=1000\n"), std::string::npos);
}

// The key line before any section makes the parse fail for the whole file, so even the valid
// IntegLen=40 is not loaded. The save then has to leave the text alone, since writing from an
// empty parse would destroy what the user had.
TEST(SettingsStore, UnparsableFileReadsAsMissingAndIsNeverOverwritten) {
  TemporaryFolder folder;
  std::string path = folder.File("KQ_MT63");
  const std::string original = "Bandwidth=500 before any section\n[Setup]\nIntegLen=40\n";
  WriteText(path, original);
  IniFileProfile profile(path.c_str());
  ModeSettings settings;
  ReadSettings(profile, settings);
  ExpectSettings(kDefaults, settings);
  WriteSettings(profile, settings);
  EXPECT_EQ(ReadText(path), original);
}

TEST(SettingsStore, WritingCreatesTheMissingFolder) {
  TemporaryFolder folder;
  std::string path = folder.File("config/deeper/KQ_MT63");
  IniFileProfile profile(path.c_str());
  ModeSettings settings;
  // 40 differs from the default 32, so reading it back proves that the file was written and not
  // that a missing file fell back.
  settings.integrationLength = 40;
  WriteSettings(profile, settings);
  ModeSettings reloaded;
  ReadSettings(profile, reloaded);
  EXPECT_EQ(reloaded.integrationLength, 40);
}

// Leading blanks are skipped, one sign is accepted, and digits are read up to the first other
// character. "0x10" thus stops after its 0, and "- 3" has no digit right after the sign. Large
// values wrap modulo 2^32 into a signed int: 4294967295 becomes -1 and 4294967297 becomes 1.
TEST(ProfileInteger, FollowsTheWindowsReadingRule) {
  struct Row {
    const char* text;
    int value;
  };
  const Row rows[] = {
      {"42", 42},
      {"  42", 42},
      {"\t-7", -7},
      {"+5", 5},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"-", 0},
      {"- 3", 0},
      {"0x10", 0},
      {"-2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967297", 1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ParseProfileInteger(row.text), row.value) << '"' << row.text << '"';
  }
}

// Saves the three variables that decide the profile path before each test and puts them back
// afterwards, so that later tests in the same process see the environment they started with.
class ProfilePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"KQ_MT63_PROFILE", "XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
    }
  }
  void TearDown() override {
    for (const Saved& s : saved_) {
      if (s.wasSet)
        setenv(s.name, s.value.c_str(), 1);
      else
        unsetenv(s.name);
    }
  }
  // Null removes the variable while "" sets it to empty. The path rows need both, since the two
  // states must lead to the same result.
  static void Set(const char* name, const char* value) {
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }

 private:
  struct Saved {
    const char* name;
    // Tells an unset variable from an empty one; value is "" in both cases.
    bool wasSet;
    // A copy, because the pointer from getenv may no longer be valid once setenv or unsetenv has
    // run.
    std::string value;
  };
  std::vector<Saved> saved_;
};

// The first usable source wins. An empty variable counts as unset, a relative XDG_CONFIG_HOME is
// passed over in favour of HOME, and .config is added only below HOME. With nothing set there is
// no path at all.
TEST_F(ProfilePathTest, ExplicitPathThenXdgThenHome) {
  // {KQ_MT63_PROFILE, XDG_CONFIG_HOME, HOME, path or null}
  struct Row {
    const char* profile;
    const char* xdg;
    const char* home;
    const char* path;
  };
  const Row rows[] = {
      {"/p/mine.ini", "/x", "/h", "/p/mine.ini"},
      {nullptr, "/x", "/h", "/x/KQ_MT63"},
      {"", "/x", "/h", "/x/KQ_MT63"},
      {nullptr, nullptr, "/h", "/h/.config/KQ_MT63"},
      {nullptr, "", "/h", "/h/.config/KQ_MT63"},
      {nullptr, "relative/dir", "/h", "/h/.config/KQ_MT63"},
      {nullptr, nullptr, nullptr, nullptr},
  };
  for (const Row& row : rows) {
    Set("KQ_MT63_PROFILE", row.profile);
    Set("XDG_CONFIG_HOME", row.xdg);
    Set("HOME", row.home);
    char* path = IniFileProfilePath();
    if (row.path == nullptr) {
      EXPECT_EQ(path, nullptr);
    } else {
      ASSERT_NE(path, nullptr) << row.path;
      EXPECT_STREQ(path, row.path);
    }
    // The caller owns the returned string, and g_free accepts null, so the row without a path
    // needs no branch.
    g_free(path);
  }
}

TEST_F(ProfilePathTest, ModuleSettingsGoToTheResolvedFile) {
  TemporaryFolder folder;
  // The explicit path outranks XDG_CONFIG_HOME, so it has to be cleared for the temporary folder
  // to be used.
  Set("KQ_MT63_PROFILE", nullptr);
  Set("XDG_CONFIG_HOME", folder.path().c_str());
  ModeSettings settings;
  settings.bandwidth = 2000;
  WriteModuleSettings(settings);
  EXPECT_NE(ReadText(folder.File("KQ_MT63")).find("Bandwidth=2000\n"), std::string::npos);
  ModeSettings reloaded;
  ReadModuleSettings(reloaded);
  EXPECT_EQ(reloaded.bandwidth, 2000);
}

}  // namespace

// The keys set only by editing the profile: the text gate (Squelch: 0 the
// classic gate, 1 the clean one) and the chip detector (Detector: 0 one-symbol
// differences, 1 the iterative one). 1 is the default and the fallback for any
// other value; a missing key keeps what the field holds. Neither is written,
// so a save leaves the key as the user set it and the dialog's eight keys
// stay as they are.
TEST(SettingsStore, ProfileOnlyKeysChooseAndFallBackToOne) {
  TemporaryFolder folder;
  const std::string path = folder.File("KQ_MT63");
  const struct {
    const char* key;
    // A pointer to member lets the same checks run for both keys; settings.*k.field is the field
    // that belongs to the key under test.
    int ModeSettings::*field;
  } keys[] = {{"Squelch", &ModeSettings::squelch}, {"Detector", &ModeSettings::detector}};
  // {value written, value loaded}
  const int cases[][2] = {{0, 0}, {1, 1}, {2, 1}, {-1, 1}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    const std::string line = std::string("[Setup]\n") + k.key + "=";
    for (const auto& c : cases) {
      SCOPED_TRACE(c[0]);
      WriteText(path, line + std::to_string(c[0]) + "\n");
      IniFileProfile profile(path.c_str());
      ModeSettings settings;
      ReadSettings(profile, settings);
      EXPECT_EQ(settings.*k.field, c[1]);
    }
    WriteText(path, "[Setup]\nBandwidth=500\n");
    {
      IniFileProfile profile(path.c_str());
      ModeSettings fresh;
      ReadSettings(profile, fresh);
      EXPECT_EQ(fresh.*k.field, 1) << "the default";
      ModeSettings held;
      // Starts from 0 because the default is 1: a load that reset the field would otherwise look
      // the same as one that left it alone. FilterRXInteg behaves differently and reads as off
      // when it is missing.
      held.*k.field = 0;
      ReadSettings(profile, held);
      EXPECT_EQ(held.*k.field, 0) << "a missing key keeps what the field holds";
    }
    WriteText(path, line + "0\n");
    {
      IniFileProfile profile(path.c_str());
      ModeSettings settings;
      // Memory holds 1 while the file holds 0, so a save that wrote this key would change the line
      // checked below.
      settings.*k.field = 1;
      EXPECT_EQ(WriteSettings(profile, settings), 0);
    }
    EXPECT_NE(ReadText(path).find(std::string(k.key) + "=0\n"), std::string::npos);
    // Opens the profile afresh, so the value comes from the saved file and not from anything the
    // earlier object might hold.
    IniFileProfile again(path.c_str());
    ModeSettings reread;
    ReadSettings(again, reread);
    EXPECT_EQ(reread.*k.field, 0) << "writing the settings leaves the key as the user set it";
  }
}
