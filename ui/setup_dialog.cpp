/*
 * Runs the modal setup dialog over a set of values. RunSetupDialog copies them into the dialog's
 * members, and only an OK copies them back. The edit and radio values pass through DoDataExchange;
 * gain and filter are only tied to their controls there, so OnInitDialog shows them and OnOK reads
 * them.
 */
#include "ui/setup_dialog.h"

#include <commctrl.h>

#include "ui/about_dialog.h"
#include "ui/resource_ids.h"

CSetup::CSetup(HWND parent) : Win32Dialog(IDD_SETUP, parent) {}

void CSetup::DoDataExchange(DataExchange& exchange) {
  exchange.Edit(IDC_RATE, soundCardRate);
  // Each radio group is named by its first button, the one choice 0 stands for.
  exchange.Radio(IDC_INTERLEAVE_SHORT, interleaveChoice);
  exchange.Edit(IDC_INTEGRATION, integrationLength);
  exchange.Radio(IDC_BANDWIDTH_500, bandwidthChoice);
  exchange.Edit(IDC_SNR, snrThreshold);
  exchange.Edit(IDC_CONFIDENCE, confidenceThreshold);
  exchange.Control(IDC_GAIN, gainSlider);
  exchange.Control(IDC_FILTER, filterCheck);
}

bool CSetup::OnInitDialog() {
  Win32Dialog::OnInitDialog();
  gainSlider.SetRange(kGainSliderFirst, kGainSliderLast, false);
  // A gain between positions shows at the nearest: 3.0 is 3.5 dB above the centre gain 2.0, so 4 -
  // 0.7 rounds to position 3. If the slider still stands there at OK, the result is 3.0, not that
  // position's own 3.558.
  gainSlider.SetPos(GainSliderPosition(gain));
  filterCheck.SetCheck(filterAfterTransmit);
  return true;
}

void CSetup::OnOK() {
  if (!UpdateData(true)) return;  // the field's message is shown; the dialog stays
  // The gain it was opened with stays while the slider stands where it was shown.
  gain = GainFromSlider(gainSlider.GetPos(), gain);
  filterAfterTransmit = filterCheck.IsChecked();
  EndDialog(IDOK);
}

bool CSetup::OnCommand(int id, int notification) {
  if (id == IDC_ABOUT && notification == BN_CLICKED) {
    OnAbout();
    return true;
  }
  return false;
}

// The slider's position is read only at OK.
bool CSetup::OnVScroll(int code, int position, HWND scrollBar) {
  return Win32Dialog::OnVScroll(code, position, scrollBar);
}

void CSetup::OnAbout() {
  CAboutDialog about(Handle());
  about.DoModal();
}

int RunSetupDialog(void* parentWindow, SetupValues& values) {
  // The slider's window class has to be registered before the dialog is created, or the control
  // could not be made.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  HWND parent = static_cast<HWND>(parentWindow);
  CSetup dialog(parent != nullptr && IsWindow(parent) ? parent : nullptr);
  dialog.soundCardRate = values.soundCardRate;
  dialog.interleaveChoice = values.interleaveChoice;
  dialog.integrationLength = values.integrationLength;
  dialog.bandwidthChoice = values.bandwidthChoice;
  dialog.snrThreshold = values.snrThreshold;
  dialog.confidenceThreshold = values.confidenceThreshold;
  dialog.gain = values.gain;
  dialog.filterAfterTransmit = values.filterAfterTransmit;
  if (dialog.DoModal() != IDOK) return IDCANCEL;
  values.soundCardRate = dialog.soundCardRate;
  values.interleaveChoice = dialog.interleaveChoice;
  values.integrationLength = dialog.integrationLength;
  values.bandwidthChoice = dialog.bandwidthChoice;
  values.snrThreshold = dialog.snrThreshold;
  values.confidenceThreshold = dialog.confidenceThreshold;
  values.gain = dialog.gain;
  values.filterAfterTransmit = dialog.filterAfterTransmit;
  return IDOK;
}
