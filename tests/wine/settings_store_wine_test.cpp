// The settings store and the module frame on the Windows profile functions,
// linked into the program itself: every load case of the shared table, the
// written file's text, and the frame's load and refused load.
#include <windows.h>

#include <string>

#include "KQ_MT63.h"
#include "module/module_frame.h"
#include "module/settings_store.h"
#include "module/win32_profile.h"
#include "tests/module/settings_cases.h"
#include "tests/wine/wine_check.h"
#include "tests/wine/wine_profile.h"
#include "ui/ui_module.h"

namespace {

// The failure count is taken before the comparisons, so the case name is printed once, and only
// when this call added a failure. The tolerances are far below one stored step of each setting.
void CheckSettings(const char* name, const ExpectedSettings& expected, const ModeSettings& s) {
  int failedBefore = wine_check::Counts().failed;
  CHECK_EQ_INT(s.bandwidth, expected.bandwidth);
  CHECK_EQ_INT(s.interleave, expected.interleave);
  CHECK_EQ_INT(s.integrationLength, expected.integrationLength);
  CHECK_NEAR(s.correctionFactor, expected.correctionFactor, 1e-12);
  CHECK_NEAR(s.snrThreshold, expected.snrThreshold, 1e-5);
  CHECK_NEAR(s.confidenceThreshold, expected.confidenceThreshold, 1e-7);
  CHECK_NEAR(s.inputGain, expected.inputGain, 1e-5);
  CHECK_EQ_INT(s.filterAfterTransmit, expected.filterAfterTransmit);
  if (wine_check::Counts().failed != failedBefore) std::printf("  in case \"%s\"\n", name);
}

// With the file removed first, ReadSettings has nothing to read and must deliver the defaults. The
// table cases then follow the same path with a file built from their entries.
void CheckLoadCases() {
  Win32Profile profile(kProfileName);
  RemoveProfile();
  ModeSettings missing;
  ReadSettings(profile, missing);
  CheckSettings("missing file", kDefaults, missing);

  for (const SettingsCase& c : kSettingsCases) {
    // Keys left over from the previous case would otherwise be read as part of this one.
    RemoveProfile();
    for (const ProfileEntry& e : c.entries) {
      // A null key ends a case's entries early, so a short case leaves the rest of its list empty.
      if (e.key == nullptr) break;
      WritePrivateProfileStringA(c.section, e.key, e.value, kProfileName);
    }
    ModeSettings settings;
    ReadSettings(profile, settings);
    CheckSettings(c.name, c.expected, settings);
  }
}

// Writes over a file that already holds a comment, another section, an unknown key in Setup and an
// old Bandwidth. The first three must survive, and Bandwidth must be replaced where it stands, not
// added again.
void CheckWriting() {
  WriteProfileText(
      "; kept: a comment at the top\r\n"
      "[Station]\r\n"
      "Call=DL0ABC\r\n"
      "[Setup]\r\n"
      "Window=left\r\n"
      "Bandwidth=2000\r\n");
  Win32Profile profile(kProfileName);
  ModeSettings settings;
  settings.bandwidth = 500;
  settings.interleave = 1;
  settings.confidenceThreshold = 0.29f;  // written as 28
  settings.inputGain = -1.5f;
  WriteSettings(profile, settings);

  std::string text = ReadProfileText();
  // The file was written with CRLF line ends but is searched with bare newlines, so the text has
  // to come back without carriage returns.
  const char* kept[] = {"; kept: a comment at the top\n", "[Station]\nCall=DL0ABC\n",
                        "Window=left\n"};
  for (const char* k : kept) {
    if (!CHECK(text.find(k) != std::string::npos))
      std::printf("  missing %s in:\n%s\n", k, text.c_str());
  }
  // Every key, in table order after the key that was there first.
  const char* setup =
      "Bandwidth=500\nInterleave=1\nIntegLen=32\nCorrection=10075\nSNR=950\nConf=28\nAmp=-1500\n"
      "FilterRXInteg=1\n";
  // IntegLen, Correction, SNR and FilterRXInteg were not set above, so 32, 10075, 950 and 1 are
  // the defaults written out. The negative gain is stored as it is, as -1500.
  if (!CHECK(text.find(setup) != std::string::npos)) std::printf("  written:\n%s\n", text.c_str());

  // Writing and reading are not exact inverses here: 0.29f lies just under 0.29, is stored as 28
  // and returns as 0.28, and the gain is only judged on reading.
  ModeSettings reloaded;
  ReadSettings(profile, reloaded);
  CHECK_EQ_INT(reloaded.bandwidth, 500);
  CHECK_NEAR(reloaded.confidenceThreshold, 0.28f, 1e-7);
  CHECK_NEAR(reloaded.inputGain, 2.0f, 0.0);  // a negative gain falls back
}

// Takes the frame through a load, an unload, a refused load and a good load again. The last one
// shows that the refusal left nothing behind that blocks a retry.
void CheckFrame() {
  RemoveProfile();
  WritePrivateProfileStringA("Setup", "Bandwidth", "2000", kProfileName);
  WritePrivateProfileStringA("Setup", "SNR", "1200", kProfileName);
  CHECK_EQ_INT(ModuleLoad(), 0);
  if (CHECK(ModuleLoaded())) {
    CHECK(GetKQInternalFrequency() == 2000.0);
    // The profile holds SNR scaled by 100, so 1200 is read as 12.0.
    CHECK_NEAR(Module().settings.snrThreshold, 12.0f, 1e-5);
    // The dialog templates are looked for in the image the module is part of.
    CHECK(UiModuleResourceHandle() == reinterpret_cast<void*>(GetModuleHandleA(nullptr)));
  }
  ModuleUnload();
  CHECK(!ModuleLoaded());
  CHECK(UiModuleResourceHandle() == nullptr);

  SetEnvironmentVariableA("KQ_MT63_REFUSE_UI_REGISTRATION", "1");
  CHECK_EQ_INT(ModuleLoad(), -1);
  CHECK(!ModuleLoaded());
  CHECK(!UiModuleRegistered());
  // A null value deletes the variable, which lets the next load register its UI again.
  SetEnvironmentVariableA("KQ_MT63_REFUSE_UI_REGISTRATION", nullptr);
  CHECK_EQ_INT(ModuleLoad(), 0);
  ModuleUnload();
}

}  // namespace

int main() {
  CheckLoadCases();
  CheckWriting();
  CheckFrame();
  RemoveProfile();
  return wine_check::Finish("settings_store_wine_test");
}
