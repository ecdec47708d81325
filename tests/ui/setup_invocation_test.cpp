// InvokeKQSetup's work around the dialog: what the dialog is handed, what OK
// changes (settings, profile file, echo counter, modem) and that Cancel
// changes nothing. A scripted dialog stands in for the real one.
#include "module/setup_invocation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "ui/field_text.h"

namespace {

// Each test puts its own script here before calling InvokeSetup; ScriptedDialog passes the call on
// to it. All three variables are shared between tests.
std::function<int(SetupValues&)> scriptedDialog;
SetupValues handedValues;
int dialogRuns = 0;

int ScriptedDialog(void*, SetupValues& values) {
  ++dialogRuns;
  // Copied before the script runs, so handedValues holds what InvokeSetup passed in, not the
  // script's edits.
  handedValues = values;
  return scriptedDialog(values);
}

// A missing file reads as empty text, for which ProfileValue then gives its marker.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The integer after "key=" in the profile text, or a marker when missing.
std::string ProfileValue(const std::string& text, const std::string& key) {
  // The match must start the line and include the equals sign, so "Conf" does not pick up a longer
  // key that merely begins with it. The first matching line wins, and its value is returned as
  // text, with no number parsing.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "<missing>";
}

// Compares exactly, floating-point fields included, because untouched settings must keep the very
// same values. A field added to ModeSettings needs a line here, or the Cancel test won't notice it
// changing.
void ExpectSameSettings(const ModeSettings& a, const ModeSettings& b) {
  EXPECT_EQ(a.bandwidth, b.bandwidth);
  EXPECT_EQ(a.interleave, b.interleave);
  EXPECT_EQ(a.integrationLength, b.integrationLength);
  EXPECT_EQ(a.correctionFactor, b.correctionFactor);
  EXPECT_EQ(a.snrThreshold, b.snrThreshold);
  EXPECT_EQ(a.confidenceThreshold, b.confidenceThreshold);
  EXPECT_EQ(a.inputGain, b.inputGain);
  EXPECT_EQ(a.filterAfterTransmit, b.filterAfterTransmit);
  EXPECT_EQ(a.squelch, b.squelch);
}

// The session's run-time state that a setup invocation may touch.
struct SessionState {
  double sampleRate;
  int receiveConversionOn, transmitConversionOn;
  bool justTransmitted, flushPending;
  int flushCounter;
  bool tailFlag;
  int tailCounter, echoCounter;
};

// Returns a copy, so it can be held across a call and compared later. The values are matched to
// SessionState by position: keep this list in the order of the fields, since swapping two
// neighbours of one type would still compile.
SessionState SessionStateNow() {
  const Mt63Session& s = Module().session;
  return SessionState{s.sampleRate(),
                      s.receiveConversionOn(),
                      s.transmitConversionOn(),
                      s.justTransmitted(),
                      s.FlushPending(),
                      s.flushCounter(),
                      s.gate().classicState().tailFlag,
                      s.gate().classicState().tailCounter,
                      s.gate().echoCounter()};
}

void ExpectSameSessionState(const SessionState& a, const SessionState& b) {
  EXPECT_EQ(a.sampleRate, b.sampleRate);
  EXPECT_EQ(a.receiveConversionOn, b.receiveConversionOn);
  EXPECT_EQ(a.transmitConversionOn, b.transmitConversionOn);
  EXPECT_EQ(a.justTransmitted, b.justTransmitted);
  EXPECT_EQ(a.flushPending, b.flushPending);
  EXPECT_EQ(a.flushCounter, b.flushCounter);
  EXPECT_EQ(a.tailFlag, b.tailFlag);
  EXPECT_EQ(a.tailCounter, b.tailCounter);
  EXPECT_EQ(a.echoCounter, b.echoCounter);
}

void SetTailCounter(int counter) {
  Mt63TextGate& gate = Module().session.gate();
  // The gate takes its classic state as a whole, so the current one is read first to leave the
  // tail flag and the rest as they were.
  ClassicGateState state = gate.classicState();
  state.tailCounter = counter;
  gate.SetClassicState(state);
}

class SetupInvocation : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kq_setup_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    profilePath_ = folder_ + "/KQ_MT63";
    // Must come before ModuleLoad, which takes the settings from this profile. The folder is new
    // for each test, so no file exists yet and the module starts from its defaults.
    setenv("KQ_MT63_PROFILE", profilePath_.c_str(), 1);
    ASSERT_EQ(ModuleLoad(), 0);
    // The counter is a global, so runs from an earlier test would otherwise be included.
    dialogRuns = 0;
  }
  void TearDown() override {
    ModuleUnload();
    // rmdir removes only an empty folder, so the profile goes first. In tests that write none,
    // unlink fails and its result is ignored.
    unlink(profilePath_.c_str());
    rmdir(folder_.c_str());
  }
  ModeSettings& Settings() { return Module().settings; }

  std::string folder_;
  std::string profilePath_;
};

TEST_F(SetupInvocation, HandsTheDialogTheSettingsInItsTerms) {
  ASSERT_EQ(InitKQMode(8000.0), 1);
  // Cancelling is enough here, since only the values on the way in are checked.
  scriptedDialog = [](SetupValues&) { return KQ_SETUP_CANCELLED; };
  EXPECT_EQ(InvokeSetup(nullptr, ScriptedDialog), KQ_SETUP_CANCELLED);
  ASSERT_EQ(dialogRuns, 1);
  // 8000 × 1.0075 in double precision, shown in the field as 8060.
  EXPECT_EQ(handedValues.soundCardRate, 8000.0 * 1.0075);
  EXPECT_EQ(FormatFieldDouble(handedValues.soundCardRate), "8060");
  // Choice 1 stands for a bandwidth of 1000 and interleave choice 0 for short, as the mapping test
  // below spells out.
  EXPECT_EQ(handedValues.bandwidthChoice, 1);
  EXPECT_EQ(handedValues.interleaveChoice, 0);
  EXPECT_EQ(handedValues.integrationLength, 32u);
  EXPECT_EQ(handedValues.snrThreshold, 9.5f);
  EXPECT_EQ(handedValues.confidenceThreshold, 0.2f);
  EXPECT_EQ(handedValues.gain, 2.0f);
  EXPECT_FALSE(handedValues.filterAfterTransmit);  // no profile: the filter loads off
}

// Tests the two conversion functions on their own, so it needs neither the fixture nor a loaded
// module.
TEST(SetupBoundary, ChoicesMapBothWays) {
  // {bandwidth setting, choice handed, bandwidth it comes back as}
  const struct {
    int bandwidth, choice, back;
  } bandwidths[] = {{500, 0, 500}, {1000, 1, 1000}, {2000, 2, 2000}, {1500, 1, 1000}, {0, 1, 1000}};
  // A bandwidth outside the three offered is handed over as choice 1 and is replaced when the
  // values are applied: 1500 becomes choice 1 and comes back as 1000. The three offered ones
  // survive the round trip.
  for (const auto& row : bandwidths) {
    ModeSettings settings;
    settings.bandwidth = row.bandwidth;
    SetupValues values = SetupValuesFromSettings(settings);
    EXPECT_EQ(values.bandwidthChoice, row.choice) << row.bandwidth;
    ApplySetupValues(values, settings);
    EXPECT_EQ(settings.bandwidth, row.back) << row.bandwidth;
  }
  // Choices no radio button gives (none checked is -1) still map to a bandwidth.
  for (int choice : {-1, 3, 7}) {
    ModeSettings settings;
    SetupValues values = SetupValuesFromSettings(settings);
    values.bandwidthChoice = choice;
    ApplySetupValues(values, settings);
    EXPECT_EQ(settings.bandwidth, 1000) << choice;
  }
  // {interleave setting, choice handed, setting from that choice}; -1 and 2
  // as choices are "not 0", so long.
  const struct { int interleave, choice; } interleaves[] = {{0, 0}, {1, 1}, {5, 1}, {-1, 1}};
  for (const auto& row : interleaves) {
    ModeSettings settings;
    settings.interleave = row.interleave;
    EXPECT_EQ(SetupValuesFromSettings(settings).interleaveChoice, row.choice) << row.interleave;
  }
  // Applying reduces any non-zero choice to exactly 1, so 2 is stored as 1 and not as 2.
  for (int choice : {-1, 2}) {
    ModeSettings settings;
    SetupValues values = SetupValuesFromSettings(settings);
    values.interleaveChoice = choice;
    ApplySetupValues(values, settings);
    EXPECT_EQ(settings.interleave, 1) << choice;
  }
}

TEST_F(SetupInvocation, AcceptingTheNominalRateBypassesBothConverters) {
  ASSERT_EQ(InitKQMode(8000.0), 1);
  // The default correction of 1.0075 is in force at this point, so both converters run; this gives
  // the checks after OK something to change.
  EXPECT_EQ(Module().session.receiveConversionOn(), 1);
  EXPECT_EQ(Module().session.transmitConversionOn(), 1);
  EncodeKQDataA(nullptr, 0, nullptr,
                0);  // arms the flush, which InitKQMode clears: shows the re-initialisation ran
  // A non-zero value, so that the 0 expected afterwards proves a reset.
  SetTailCounter(5);
  scriptedDialog = [](SetupValues& values) {
    // The only value edited. The factor becomes 8000 / 8000, which is exactly 1.0, so the exact
    // comparison below holds.
    values.soundCardRate = 8000.0;
    return KQ_SETUP_OK;
  };
  EXPECT_EQ(InvokeSetup(nullptr, ScriptedDialog), KQ_SETUP_OK);
  EXPECT_EQ(Settings().correctionFactor, 1.0);
  EXPECT_EQ(Module().session.sampleRate(), 8000.0);
  EXPECT_EQ(Module().session.receiveConversionOn(), 0);
  EXPECT_EQ(Module().session.transmitConversionOn(), 0);
  EXPECT_FALSE(Module().session.FlushPending());
  EXPECT_EQ(Module().session.gate().classicState().tailCounter, 0);
  // The profile stores the factor times 10000, so 1.0 is written as 10000.
  EXPECT_EQ(ProfileValue(ReadFile(profilePath_), "Correction"), "10000");
}

TEST_F(SetupInvocation, OkAppliesEveryValueAsEnteredAndWritesTheProfile) {
  ASSERT_EQ(InitKQMode(44100.0), 1);
  scriptedDialog = [](SetupValues& values) {
    values.soundCardRate = 44300.0;
    values.interleaveChoice = 1;
    values.integrationLength = 1000;  // unchecked; the modem set-up limits what it uses
    values.bandwidthChoice = 2;
    values.snrThreshold = 12.5f;
    values.confidenceThreshold = 0.29f;
    values.gain = -0.16666667f;
    values.filterAfterTransmit = true;
    return KQ_SETUP_OK;
  };
  EXPECT_EQ(InvokeSetup(nullptr, ScriptedDialog), KQ_SETUP_OK);
  const ModeSettings& s = Settings();
  // The card rate is kept only as a ratio to the nominal rate given to InitKQMode; the session's
  // own sample rate stays 44100, as checked below.
  EXPECT_EQ(s.correctionFactor, 44300.0 / 44100.0);
  EXPECT_EQ(s.interleave, 1);
  EXPECT_EQ(s.integrationLength, 1000);
  EXPECT_EQ(s.bandwidth, 2000);
  EXPECT_EQ(s.snrThreshold, 12.5f);
  EXPECT_EQ(s.confidenceThreshold, 0.29f);
  EXPECT_EQ(s.inputGain, -0.16666667f);
  EXPECT_TRUE(s.filterAfterTransmit);
  EXPECT_EQ(Module().session.sampleRate(), 44100.0);
  EXPECT_EQ(GetKQInternalFrequency(), 2000.0);

  // The profile, as written numbers: 44300/44100 × 10000 = 10045.35 → 10045;
  // 0.29f is just below 0.29 → 28; the gain -0.16666667 × 1000 → -166.
  const std::string text = ReadFile(profilePath_);
  const struct {
    const char* key;
    // Kept as text, because the check is on the digits written. The SNR threshold is scaled by
    // 100: 12.5 gives 1250.
    const char* value;
  } expected[] = {{"Bandwidth", "2000"},   {"Interleave", "1"},   {"IntegLen", "1000"},
                  {"Correction", "10045"}, {"SNR", "1250"},       {"Conf", "28"},
                  {"Amp", "-166"},         {"FilterRXInteg", "1"}};
  for (const auto& row : expected)
    EXPECT_EQ(ProfileValue(text, row.key), row.value) << row.key << "\n" << text;
}

TEST_F(SetupInvocation, SwitchingTheFilterOffStopsTheEchoSuppressionAtOnce) {
  // {filter chosen, echo counter after OK}: off clears it, on keeps it.
  const struct {
    bool filter;
    int echoAfter;
  } rows[] = {{false, 0}, {true, 17}};
  for (const auto& row : rows) {
    // Set again for every row, because the first row's OK leaves the filter off and the counter at
    // 0. Without this the second row could not show that 17 is kept.
    Settings().filterAfterTransmit = true;
    Module().session.gate().SetEchoCounter(17);
    const bool filter = row.filter;
    // Captures a copy: the script sits in a global that outlives this pass of the loop.
    scriptedDialog = [filter](SetupValues& values) {
      values.filterAfterTransmit = filter;
      return KQ_SETUP_OK;
    };
    EXPECT_EQ(InvokeSetup(nullptr, ScriptedDialog), KQ_SETUP_OK);
    EXPECT_EQ(Module().session.gate().echoCounter(), row.echoAfter) << row.filter;
    EXPECT_EQ(ProfileValue(ReadFile(profilePath_), "FilterRXInteg"), row.filter ? "1" : "0");
  }
}

TEST_F(SetupInvocation, CancelChangesNothingAndReturnsTwo) {
  ASSERT_EQ(InitKQMode(8000.0), 1);
  // This counter, the armed flush and the tail counter are all put in states that an OK could
  // reset, so a Cancel that did any of that work would show up in the comparison.
  Module().session.gate().SetEchoCounter(9);
  EncodeKQDataA(nullptr, 0, nullptr, 0);  // arms the flush
  SetTailCounter(5);
  // Must be a copy. Settings() returns a reference to the live settings, and holding that would
  // compare them with themselves.
  const ModeSettings before = Settings();
  const SessionState sessionBefore = SessionStateNow();
  // Anything other than KQ_SETUP_OK counts as a cancel, and the caller gets KQ_SETUP_CANCELLED
  // whatever the dialog returned.
  for (int result : {KQ_SETUP_CANCELLED, 0, -1}) {
    scriptedDialog = [result](SetupValues& values) {
      // Applied by mistake, this would turn the correction from 1.0075 into 1.0; likewise the
      // bandwidth would drop to 500 and the gain rise from 2 to 24.
      values.soundCardRate = 8000.0;  // a dialog that was edited, then cancelled
      values.bandwidthChoice = 0;
      values.filterAfterTransmit = false;
      values.gain = 24.0f;
      return result;
    };
    EXPECT_EQ(InvokeSetup(nullptr, ScriptedDialog), KQ_SETUP_CANCELLED) << result;
  }
  EXPECT_EQ(dialogRuns, 3);
  ExpectSameSettings(before, Settings());
  ExpectSameSessionState(sessionBefore, SessionStateNow());
  // Also shows that loading the module and InitKQMode write no profile by themselves.
  EXPECT_NE(access(profilePath_.c_str(), F_OK), 0) << "no profile written";
}

TEST(SetupInvocationUnloaded, ReturnsCancelWithoutRunningTheDialog) {
  // Holds in whatever order the tests run, because the fixture unloads the module after each of
  // its tests.
  ASSERT_FALSE(ModuleLoaded());
  // Reset by hand, as this test does not use the fixture.
  dialogRuns = 0;
  // The script would accept, so a cancelled result can only come from InvokeSetup itself.
  scriptedDialog = [](SetupValues&) { return KQ_SETUP_OK; };
  EXPECT_EQ(InvokeSetup(nullptr, ScriptedDialog), KQ_SETUP_CANCELLED);
  EXPECT_EQ(dialogRuns, 0);
}

}  // namespace
