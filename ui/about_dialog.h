#pragma once

#include "ui/hyperlink.h"
#include "ui/win32_dialog.h"

// The About box: name and version, the two notice lines and the two links.
class CAboutDialog : public Win32Dialog {
 public:
  explicit CAboutDialog(HWND parent);

 protected:
  void DoDataExchange(DataExchange& exchange) override;
  bool OnInitDialog() override;

 private:
  CHyperlink makerLink;  // static 1108: this module's project
  CHyperlink modeLink;   // static 1109: a description of the mode
};
