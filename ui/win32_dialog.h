#pragma once

// The small Win32 dialog layer the setup dialog and the About box stand on:
// modal dialogs from templates in the module's own resources, data exchange
// between value members and controls, and control objects attached to a
// dialog's controls. Nothing here knows about the settings.
#include <windows.h>

class DataExchange;

// A window handle a dialog's control object is attached to during data
// exchange; detached when the dialog ends.
class WindowControl {
 public:
  WindowControl() = default;
  virtual ~WindowControl() = default;
  WindowControl(const WindowControl&) = delete;
  WindowControl& operator=(const WindowControl&) = delete;

  HWND Handle() const { return window_; }
  virtual void Attach(HWND window) { window_ = window; }
  virtual void Detach() { window_ = nullptr; }

 private:
  HWND window_ = nullptr;
};

// A trackbar.
class SliderControl : public WindowControl {
 public:
  void SetRange(int first, int last, bool redraw);
  void SetPos(int position);  // redraws; the trackbar limits it to its range
  int GetPos() const;
};

// A button; here a check box.
class ButtonControl : public WindowControl {
 public:
  void SetCheck(bool checked);
  bool IsChecked() const;
};

// A control whose messages pass through WindowProc first; Default() is the
// control class's own handling.
class SubclassedControl : public WindowControl {
 public:
  ~SubclassedControl() override;
  void Attach(HWND window) override;
  void Detach() override;

 protected:
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  static LRESULT CALLBACK Route(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  WNDPROC classProc_ = nullptr;
};

// A modal dialog created from a template of the module's resources.
class Win32Dialog {
 public:
  Win32Dialog(int templateId, HWND parent);
  virtual ~Win32Dialog() = default;
  Win32Dialog(const Win32Dialog&) = delete;
  Win32Dialog& operator=(const Win32Dialog&) = delete;

  // Runs the dialog; IDOK (1) or IDCANCEL (2), -1 when it cannot be created.
  INT_PTR DoModal();
  HWND Handle() const { return window_; }

 protected:
  // Moves values between members and controls; false when a field did not
  // parse (its message shown and the focus put on it).
  bool UpdateData(bool saveAndValidate);
  void EndDialog(int result);

  virtual void DoDataExchange(DataExchange& exchange);
  // Shows the members in the controls; true lets the system set the focus.
  virtual bool OnInitDialog();
  // Takes the values and ends with IDOK, unless a field does not parse.
  virtual void OnOK();
  virtual void OnCancel();
  // Other commands; true when handled.
  virtual bool OnCommand(int id, int notification);
  // Vertical scroll messages; false leaves them to the default handling.
  virtual bool OnVScroll(int code, int position, HWND scrollBar);

 private:
  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void DetachControls();

  int templateId_;
  HWND parent_;
  HWND window_ = nullptr;
  WindowControl* attached_[8] = {};
  int attachedCount_ = 0;
  friend class DataExchange;
};

// One pass of data exchange, member to control or control to member. After
// the first field that does not parse, the remaining calls do nothing.
class DataExchange {
 public:
  DataExchange(Win32Dialog& dialog, bool saveAndValidate);

  bool Saving() const { return saving_; }
  bool Failed() const { return failed_; }

  void Edit(int id, double& value);
  void Edit(int id, unsigned int& value);
  void Edit(int id, float& value);
  // The radio buttons from `firstId` up to the next control that starts a
  // group: the index of the checked one, -1 when none is.
  void Radio(int firstId, int& value);
  void Control(int id, WindowControl& control);

 private:
  bool EditText(int id, char* text, int size);
  void Fail(int id, const char* message);

  Win32Dialog& dialog_;
  bool saving_;
  bool failed_ = false;
};

// The instance whose resources hold the dialog templates: the module's own.
HINSTANCE DialogResourceInstance();
