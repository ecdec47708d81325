#include "ui/hyperlink.h"

#include <shellapi.h>

#include <cstring>
#include <string>

namespace {

// 14 logical units of cell height, whatever the dialog's font.
constexpr LONG kLinkFontHeight = 14;

std::string ControlText(HWND window) {
  const int length = GetWindowTextLengthA(window);
  std::string text(static_cast<size_t>(length > 0 ? length : 0) + 1, '\0');
  const int copied = GetWindowTextA(window, &text[0], static_cast<int>(text.size()));
  text.resize(copied > 0 ? static_cast<size_t>(copied) : 0);
  return text;
}

}  // namespace

FontObject::~FontObject() {
  if (font_ != nullptr) DeleteObject(font_);
}

void FontObject::Attach(HFONT font) {
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
}

CHyperlink::CHyperlink() {
  LOGFONTA description;
  std::memset(&description, 0, sizeof description);
  description.lfHeight = kLinkFontHeight;
  description.lfUnderline = TRUE;
  std::strcpy(description.lfFaceName, "Arial");
  // Without the font the text is drawn in the paint context's own.
  linkFont.Attach(CreateFontIndirectA(&description));
}

LRESULT CHyperlink::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_MOUSEMOVE:
      return OnMouseMove(wParam, lParam);
    case WM_LBUTTONDOWN:
      return OnLButtonDown(wParam, lParam);
    default:
      return Default(message, wParam, lParam);
  }
}

void CHyperlink::OnPaint() {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(Handle(), &paint);
  const std::string text = ControlText(Handle());
  RECT client;
  GetClientRect(Handle(), &client);
  HGDIOBJ previousFont = nullptr;
  if (linkFont.Handle() != nullptr) previousFont = SelectObject(dc, linkFont.Handle());
  // Read at every paint, so a change of the system colours shows at once.
  SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  DrawTextA(dc, text.c_str(), -1, &client, DT_CENTER);
  if (previousFont != nullptr) SelectObject(dc, previousFont);
  EndPaint(Handle(), &paint);
}

LRESULT CHyperlink::OnMouseMove(WPARAM wParam, LPARAM lParam) {
  return Default(WM_MOUSEMOVE, wParam, lParam);
}

LRESULT CHyperlink::OnLButtonDown(WPARAM wParam, LPARAM lParam) {
  const std::string address = ControlText(Handle());
  // The shell's default handler for the address; its result is not ours to report.
  ShellExecuteA(GetDesktopWindow(), "open", address.c_str(), "", nullptr, SW_SHOWNORMAL);
  return Default(WM_LBUTTONDOWN, wParam, lParam);
}
