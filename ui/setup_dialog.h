#pragma once

#include "ui/setup_values.h"
#include "ui/win32_dialog.h"

// The modal setup dialog. The value members are filled before it runs and
// read after it ended with OK; meanwhile changes live in the controls.
class CSetup : public Win32Dialog {
 public:
  explicit CSetup(HWND parent);

  SliderControl gainSlider;
  ButtonControl filterCheck;
  double soundCardRate = 0.0;          // Hz
  int interleaveChoice = 0;            // 0 short (32), 1 long (64)
  unsigned int integrationLength = 0;  // symbols
  int bandwidthChoice = 0;             // 0 500 Hz, 1 1000 Hz, 2 2000 Hz
  float snrThreshold = 0.0f;
  float confidenceThreshold = 0.0f;
  float gain = 0.0f;
  bool filterAfterTransmit = false;

 protected:
  void DoDataExchange(DataExchange& exchange) override;
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(int id, int notification) override;
  bool OnVScroll(int code, int position, HWND scrollBar) override;

 private:
  void OnAbout();
};

// Runs CSetup over `values` with the host window `parentWindow` as parent
// (none when it is not a window). 1 with the values taken on OK, else 2.
int RunSetupDialog(void* parentWindow, SetupValues& values);
