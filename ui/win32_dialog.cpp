/*
 * Runs modal dialogs from resource templates and moves values between their controls and the
 * program's variables. DoModal passes the object to DialogProc, which remembers it in the window
 * and hands messages to the virtual handlers. Showing and confirming both go through UpdateData,
 * which makes a DataExchange and lets DoDataExchange name the controls; the direction decides
 * whether they are written or read. Control objects attached in such a pass are detached when the
 * window is destroyed, so they must live at least that long.
 */
#include "ui/win32_dialog.h"

#include <commctrl.h>

#include <string>

#include "ui/field_text.h"
#include "ui/ui_module.h"

namespace {

// The window property that leads a subclassed control to its object.
const char kControlProperty[] = "KQ_MT63.SubclassedControl";

std::string WindowText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  if (length <= 0) return std::string();
  // The extra byte takes the null that GetWindowTextA writes. The reported length can exceed the
  // real one, so the final size comes from the count copied.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  const int copied = GetWindowTextA(window, &text[0], length + 1);
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return text;
}

bool IsRadioButton(HWND window) {
  return (SendMessageA(window, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) != 0;
}

}  // namespace

// UiModuleRegister has to run first: until then the handle is null, and Windows would look for the
// templates in the program file.
HINSTANCE DialogResourceInstance() { return static_cast<HINSTANCE>(UiModuleResourceHandle()); }

void SliderControl::SetRange(int first, int last, bool redraw) {
  SendMessageA(Handle(), TBM_SETRANGE, redraw ? TRUE : FALSE, MAKELPARAM(first, last));
}

void SliderControl::SetPos(int position) { SendMessageA(Handle(), TBM_SETPOS, TRUE, position); }

int SliderControl::GetPos() const {
  return static_cast<int>(SendMessageA(Handle(), TBM_GETPOS, 0, 0));
}

void ButtonControl::SetCheck(bool checked) {
  SendMessageA(Handle(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool ButtonControl::IsChecked() const {
  return SendMessageA(Handle(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

SubclassedControl::~SubclassedControl() { Detach(); }

void SubclassedControl::Attach(HWND window) {
  // Gives an earlier window its own procedure back before classProc_ is overwritten.
  Detach();
  WindowControl::Attach(window);
  // Set before the procedure is replaced, because Route finds its object through this property.
  SetPropA(window, kControlProperty, this);
  classProc_ = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(
      window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassedControl::Route)));
}

void SubclassedControl::Detach() {
  HWND window = Handle();
  if (window == nullptr) return;
  // The procedure is restored before the property goes, so Route is not left on a window whose
  // object it cannot find. For a window already destroyed only the object's own state is cleared.
  if (classProc_ != nullptr && IsWindow(window)) {
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(classProc_));
    RemovePropA(window, kControlProperty);
  }
  classProc_ = nullptr;
  WindowControl::Detach();
}

LRESULT SubclassedControl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return Default(message, wParam, lParam);
}

LRESULT SubclassedControl::Default(UINT message, WPARAM wParam, LPARAM lParam) {
  // The stored value may be a special handle instead of a plain function address, so it has to go
  // through CallWindowProcA.
  return CallWindowProcA(classProc_, Handle(), message, wParam, lParam);
}

LRESULT CALLBACK SubclassedControl::Route(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* control = static_cast<SubclassedControl*>(GetPropA(window, kControlProperty));
  if (control == nullptr) return DefWindowProcA(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    // The window goes: hand it back to its class before the last message.
    WNDPROC classProc = control->classProc_;
    // Detach clears classProc_, which is why the procedure was copied first.
    control->Detach();
    return CallWindowProcA(classProc, window, message, wParam, lParam);
  }
  return control->WindowProc(message, wParam, lParam);
}

Win32Dialog::Win32Dialog(int templateId, HWND parent) : templateId_(templateId), parent_(parent) {}

INT_PTR Win32Dialog::DoModal() {
  const INT_PTR result =
      DialogBoxParamA(DialogResourceInstance(), MAKEINTRESOURCEA(templateId_), parent_,
                      &Win32Dialog::DialogProc, reinterpret_cast<LPARAM>(this));
  window_ = nullptr;
  return result;
}

bool Win32Dialog::UpdateData(bool saveAndValidate) {
  DataExchange exchange(*this, saveAndValidate);
  DoDataExchange(exchange);
  // Only saving can fail. Fields exchanged before the failing one have already been stored in
  // their variables by then.
  return !exchange.Failed();
}

// The :: selects the Windows function. It only marks the dialog to end; the window is destroyed
// after the handler has returned.
void Win32Dialog::EndDialog(int result) { ::EndDialog(window_, result); }

void Win32Dialog::DoDataExchange(DataExchange&) {}

bool Win32Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Win32Dialog::OnOK() {
  if (UpdateData(true)) EndDialog(IDOK);
}

void Win32Dialog::OnCancel() { EndDialog(IDCANCEL); }

bool Win32Dialog::OnCommand(int, int) { return false; }

bool Win32Dialog::OnVScroll(int, int, HWND) { return false; }

void Win32Dialog::DetachControls() {
  for (int i = 0; i < attachedCount_; ++i) attached_[i]->Detach();
  attachedCount_ = 0;
}

INT_PTR CALLBACK Win32Dialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<Win32Dialog*>(lParam);
    SetWindowLongPtrA(window, DWLP_USER, lParam);
    // Must be set before OnInitDialog, whose exchange looks up the controls through Handle().
    dialog->window_ = window;
    return dialog->OnInitDialog() ? TRUE : FALSE;
  }
  auto* dialog = reinterpret_cast<Win32Dialog*>(GetWindowLongPtrA(window, DWLP_USER));
  if (dialog == nullptr) return FALSE;  // messages before WM_INITDIALOG
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const int notification = HIWORD(wParam);
      if (id == IDOK && notification == BN_CLICKED) {
        dialog->OnOK();
        return TRUE;
      }
      // Escape and the close box arrive here too, as IDCANCEL with a notification of 0, the value
      // of BN_CLICKED.
      if (id == IDCANCEL && notification == BN_CLICKED) {
        dialog->OnCancel();
        return TRUE;
      }
      return dialog->OnCommand(id, notification) ? TRUE : FALSE;
    }
    case WM_VSCROLL:
      // The position is a signed 16-bit word: 0xFFFF becomes -1, not 65535.
      return dialog->OnVScroll(LOWORD(wParam), static_cast<short>(HIWORD(wParam)),
                               reinterpret_cast<HWND>(lParam))
                 ? TRUE
                 : FALSE;
    case WM_NCDESTROY:
      // The child windows are gone by this message. A SubclassedControl has already detached
      // itself in Route, and its second Detach returns at the null handle.
      dialog->DetachControls();
      SetWindowLongPtrA(window, DWLP_USER, 0);
      return FALSE;
    default:
      return FALSE;
  }
}

DataExchange::DataExchange(Win32Dialog& dialog, bool saveAndValidate)
    : dialog_(dialog), saving_(saveAndValidate) {}

void DataExchange::Fail(int id, const char* message) {
  // Makes the remaining calls of the pass return at once, so one OK shows at most one message.
  failed_ = true;
  HWND dialog = dialog_.Handle();
  const std::string caption = WindowText(dialog);
  MessageBoxA(dialog, message, caption.c_str(), MB_OK | MB_ICONEXCLAMATION);
  HWND field = GetDlgItem(dialog, id);
  // The focus goes to the field at fault, its text selected for retyping.
  SendMessageA(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(field), TRUE);
  SendMessageA(field, EM_SETSEL, 0, -1);
}

void DataExchange::Edit(int id, double& value) {
  if (failed_) return;
  HWND field = GetDlgItem(dialog_.Handle(), id);
  if (!saving_) {
    SetWindowTextA(field, FormatFieldDouble(value).c_str());
  } else if (!ParseFieldDouble(WindowText(field), value)) {
    Fail(id, kFieldNumberMessage);
  }
}

void DataExchange::Edit(int id, unsigned int& value) {
  if (failed_) return;
  HWND field = GetDlgItem(dialog_.Handle(), id);
  if (!saving_) {
    SetWindowTextA(field, FormatFieldUnsigned(value).c_str());
  } else if (!ParseFieldUnsigned(WindowText(field), value)) {
    Fail(id, kFieldUnsignedMessage);
  }
}

void DataExchange::Edit(int id, float& value) {
  if (failed_) return;
  HWND field = GetDlgItem(dialog_.Handle(), id);
  if (!saving_) {
    SetWindowTextA(field, FormatFieldFloat(value).c_str());
  } else if (!ParseFieldFloat(WindowText(field), value)) {
    Fail(id, kFieldNumberMessage);
  }
}

// The index counts radio buttons only, so a label between them takes no number. With three buttons
// and a value of 2, the first two are cleared and the third is checked; -1 clears them all.
void DataExchange::Radio(int firstId, int& value) {
  if (failed_) return;
  HWND first = GetDlgItem(dialog_.Handle(), firstId);
  if (saving_) value = -1;
  int index = 0;
  for (HWND button = first; button != nullptr; button = GetWindow(button, GW_HWNDNEXT)) {
    // The first button may itself start a group, so it is exempt from the test that ends the walk.
    if (button != first && (GetWindowLongA(button, GWL_STYLE) & WS_GROUP) != 0) break;
    if (!IsRadioButton(button)) continue;
    if (saving_) {
      if (SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED) value = index;
    } else {
      SendMessageA(button, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    ++index;
  }
}

void DataExchange::Control(int id, WindowControl& control) {
  if (failed_) return;
  HWND window = GetDlgItem(dialog_.Handle(), id);
  if (control.Handle() == window) return;  // attached by an earlier exchange
  // Attaching happens in either direction; the handle test above keeps a control from entering
  // attached_ twice.
  control.Attach(window);
  if (dialog_.attachedCount_ <
      static_cast<int>(sizeof dialog_.attached_ / sizeof dialog_.attached_[0]))
    dialog_.attached_[dialog_.attachedCount_++] = &control;
}
