/*
 * Shows the About box, whose data exchange ties the two link members to their controls in the
 * template.
 */
#include "ui/about_dialog.h"

#include "ui/resource_ids.h"

CAboutDialog::CAboutDialog(HWND parent) : Win32Dialog(IDD_ABOUT, parent) {}

void CAboutDialog::DoDataExchange(DataExchange& exchange) {
  exchange.Control(IDC_MAKER_LINK, makerLink);
  exchange.Control(IDC_MODE_LINK, modeLink);
}

bool CAboutDialog::OnInitDialog() {
  Win32Dialog::OnInitDialog();
  return true;
}
