#pragma once

#include "ui/win32_dialog.h"

// A font object owning its GDI font; it may hold none.
class FontObject {
 public:
  FontObject() = default;
  ~FontObject();
  FontObject(const FontObject&) = delete;
  FontObject& operator=(const FontObject&) = delete;

  void Attach(HFONT font);
  HFONT Handle() const { return font_; }

 private:
  HFONT font_ = nullptr;
};

// A static control that shows its text as a link, underlined in the
// highlight colour, and hands the text to the shell's "open" verb when
// clicked. The static needs the notify style to receive mouse messages.
class CHyperlink : public SubclassedControl {
 public:
  CHyperlink();

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void OnPaint();
  LRESULT OnMouseMove(WPARAM wParam, LPARAM lParam);
  LRESULT OnLButtonDown(WPARAM wParam, LPARAM lParam);

  FontObject linkFont;
};
