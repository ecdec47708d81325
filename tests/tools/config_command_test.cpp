// `mt63 config` and `mt63 config set`, run as a program against a profile of
// the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/tools/tool_runner.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ConfigCommand, PrintsTheSettingsAndTheirFile) {
  Scratch scratch;
  ToolResult shown = scratch.Run({"config"});
  EXPECT_EQ(shown.exitCode, 0) << shown.err;
  EXPECT_TRUE(Contains(shown.out, scratch.profile + " (not there yet")) << shown.out;
  for (const char* line :
       {"bandwidth    1000", "interleave   short", "integration  32", "correction   1.0075",
        "snr          9.5", "confidence   0.2", "gain         2 ", "filter       off"}) {
    EXPECT_TRUE(Contains(shown.out, line)) << line << "\n" << shown.out;
  }
  WriteWholeFile(scratch.profile,
                 "[Setup]\nBandwidth=2000\nInterleave=1\nAmp=3558\nFilterRXInteg=1\n");
  shown = scratch.Run({"config"});
  EXPECT_FALSE(Contains(shown.out, "not there yet")) << shown.out;
  for (const char* line :
       {"bandwidth    2000", "interleave   long", "gain         3.558", "filter       on"}) {
    EXPECT_TRUE(Contains(shown.out, line)) << line << "\n" << shown.out;
  }
}

// Each change, one at a time on the same profile: the line the profile then
// holds. Names are those `mt63 config` prints or the profile's own keys.
TEST(ConfigCommand, SetChangesOneSettingAndKeepsTheRest) {
  Scratch scratch;
  WriteWholeFile(scratch.profile, "# mine\n[Other]\nx=1\n[Setup]\nIntegLen=48\n");
  const struct {
    std::vector<std::string> args;
    const char* stored;
  } rows[] = {
      {{"bandwidth", "500"}, "Bandwidth=500\n"},
      {{"interleave", "long"}, "Interleave=1\n"},
      {{"Interleave", "32"}, "Interleave=0\n"},
      {{"integration", "64"}, "IntegLen=64\n"},
      {{"correction", "0.9"}, "Correction=9000\n"},
      {{"snr", "24"}, "SNR=2400\n"},
      {{"Conf", "0.5"}, "Conf=50\n"},
      {{"gain", "0.2"}, "Amp=200\n"},
      {{"gain", "20"}, "Amp=20000\n"},
      {{"filter", "on"}, "FilterRXInteg=1\n"},
  };
  for (const auto& row : rows) {
    std::vector<std::string> args{"config", "set"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const ToolResult set = scratch.Run(args);
    EXPECT_EQ(set.exitCode, 0) << row.args[0] << ": " << set.err;
    EXPECT_TRUE(Contains(set.err, scratch.profile)) << set.err;
    const std::string text = ReadWholeFile(scratch.profile);
    EXPECT_TRUE(Contains(text, row.stored)) << row.stored << "\n" << text;
  }
  const std::string text = ReadWholeFile(scratch.profile);
  EXPECT_TRUE(Contains(text, "# mine\n") && Contains(text, "[Other]\nx=1\n")) << text;
  EXPECT_TRUE(Contains(text, "Bandwidth=500\n") && Contains(text, "IntegLen=64\n")) << text;
}

// Values the next load would replace, unknown names: refused with a line
// that names the setting and what it takes, exit 2, and the profile as it was.
TEST(ConfigCommand, SetRefusesValuesOutsideWhatALoadKeeps) {
  Scratch scratch;
  const std::string original = "[Setup]\nSNR=1250\n";
  WriteWholeFile(scratch.profile, original);
  const struct {
    const char* key;
    const char* value;
    const char* message;
  } rows[] = {
      {"bandwidth", "1500", "bandwidth takes 500, 1000 or 2000"},
      {"interleave", "48", "interleave takes short or long"},
      {"integration", "1000", "integration takes 32 to 64"},
      {"integration", "31", "integration takes 32 to 64"},
      {"correction", "1.2", "correction takes 0.9 to 1.1"},
      {"snr", "200", "snr takes 2 to 24"},
      {"snr", "1.99", "snr takes 2 to 24"},
      {"confidence", "2", "confidence takes 0.1 to 0.5"},
      {"gain", "24", "gain takes 0.2 to 20"},
      {"gain", "-1", "gain takes 0.2 to 20"},
      {"gain", "abc", "gain takes 0.2 to 20"},
      {"filter", "maybe", "filter takes on or off"},
      {"volume", "3", "unknown setting 'volume'"},
  };
  for (const auto& row : rows) {
    const ToolResult set = scratch.Run({"config", "set", row.key, row.value});
    EXPECT_EQ(set.exitCode, 2) << row.key << " " << row.value;
    EXPECT_TRUE(Contains(set.err, row.message)) << set.err;
    EXPECT_EQ(std::count(set.err.begin(), set.err.end(), '\n'), 1) << set.err;
    EXPECT_EQ(ReadWholeFile(scratch.profile), original);
  }
}

// A save that cannot be made: exit 1, one line naming the file and the
// reason, the old profile kept as it was.
TEST(ConfigCommand, AFailedSaveIsAnErrorAndKeepsTheOldProfile) {
  const std::string original = "[Setup]\nSNR=1250\n";
  const struct {
    const char* name;
    const char* reason;
  } rows[] = {
      {"a read-only profile", "read-only"},
      {"a profile beyond 64 KB", "64 KB"},
      {"a full disk", "File too large"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scratch scratch;
    std::string before = original;
    if (Contains(row.name, "64 KB")) before += std::string(70000, '#') + "\n";
    // Beyond the 512 bytes the full disk allows, which leave room for the message.
    if (Contains(row.name, "full disk")) before += "#" + std::string(1000, '-') + "\n";
    WriteWholeFile(scratch.profile, before);
    if (Contains(row.name, "read-only")) chmod(scratch.profile.c_str(), 0444);
    const ToolResult set =
        Contains(row.name, "full disk")
            ? scratch.Shell("trap '' XFSZ; ulimit -f 1; \"$MT63\" config set snr 12")
            : scratch.Run({"config", "set", "snr", "12"});
    EXPECT_EQ(set.exitCode, 1) << set.err;
    EXPECT_TRUE(Contains(set.err, "settings not saved: " + scratch.profile)) << set.err;
    EXPECT_TRUE(Contains(set.err, row.reason)) << set.err;
    EXPECT_TRUE(Contains(set.err, "the old profile is kept")) << set.err;
    EXPECT_EQ(ReadWholeFile(scratch.profile), before);
  }
}

}  // namespace
