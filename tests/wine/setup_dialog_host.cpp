// A host that opens the module's setup dialog through InvokeKQSetup and
// drives the real dialog from outside with window messages, the way a user
// would: fields typed, radio buttons clicked, the slider moved, OK pressed.
// A thread timer set before the call runs the steps inside the modal loop.
//
//   setup_dialog_host ok | invalid | about | cancel
//
// Screenshots: a step writes the file "screenshot-request" with a name; the
// script around this program (run_dialog_test.sh) takes the picture and
// answers with "screenshot-done".
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KQ_MT63.h"
#include "tests/wine/wine_check.h"
#include "tests/wine/wine_profile.h"

namespace {

using InitKQModeFunction = int(__stdcall*)(double);
using InvokeKQSetupFunction = int(__stdcall*)(void*);
using GetKQInternalFrequencyFunction = double(__stdcall*)();
using EncodeKQDataAFunction = int(__stdcall*)(int16_t*, int, const char*, int);

constexpr UINT kTickMilliseconds = 50;
constexpr int kStepTicksAllowed = 200;  // 10 s for any one step

// ---- the address the About box's links hand to the shell ------------------

struct ShellCall {
  // The strings are copies, because the pointers passed to ShellExecuteA need not outlive the
  // call.
  HWND owner;
  std::string verb, file, parameters;
  bool noFolder;
  int show;
};
std::vector<ShellCall> shellCalls;

// Has exactly the signature and calling convention of ShellExecuteA, since the module calls it
// through its import slot. Null strings are recorded as "<null>", which keeps a missing argument
// apart from an empty one; the About scenario expects empty parameters.
HINSTANCE WINAPI RecordingShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters,
                                        LPCSTR folder, INT show) {
  shellCalls.push_back({owner, verb ? verb : "<null>", file ? file : "<null>",
                        parameters ? parameters : "<null>", folder == nullptr, show});
  // ShellExecuteA reports success with a value above 32, so 33 is the smallest one.
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));  // "success"
}

// Wine reports success for "open" even without a browser, so the module's
// import of ShellExecuteA is pointed at the recorder above instead.
bool ReplaceShellOpener(HMODULE module) {
  // A module handle is the address its image is mapped at. From there the DOS header leads to the
  // NT headers and these to the import directory, whose offsets are all relative to that base.
  auto* base = reinterpret_cast<BYTE*>(module);
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The loader has already put the resolved addresses into the import table, so the slot can be
  // found by comparing addresses instead of names. This needs the module to be loaded first.
  FARPROC real = GetProcAddress(GetModuleHandleA("shell32.dll"), "ShellExecuteA");
  // A descriptor with a zero name ends the list of imported DLLs.
  for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "SHELL32.dll") != 0) continue;
    // FirstThunk leads to the table the module calls through, ended by a zero entry. Changing a
    // slot there redirects this module's calls and leaves other users of shell32 alone.
    for (auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
         slot->u1.Function != 0; ++slot) {
      if (reinterpret_cast<FARPROC>(slot->u1.Function) != real) continue;
      DWORD old;
      // The import table may lie on a read-only page, where the store would fault. The page is
      // opened for this one write and then given its former protection back.
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old);
      slot->u1.Function = reinterpret_cast<DWORD_PTR>(&RecordingShellExecuteA);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
      return true;
    }
  }
  // Reached when no slot holds the function's address; the caller checks the result, since
  // otherwise the clicks would go to the real shell.
  return false;
}

// ---- windows ----------------------------------------------------------------

std::string Text(HWND window) {
  // Longer text is cut to 511 characters and the terminator, which is ample for the captions and
  // labels compared here.
  char text[512] = {0};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string ClassOf(HWND window) {
  char name[128] = {0};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// A top-level dialog of this thread with the caption; if `owner` is given,
// only one owned by it.
struct DialogSearch {
  // Carries the query into MatchDialog and the answer back out, through the callback's single
  // LPARAM.
  const char* caption;
  HWND owner;
  HWND found;
};

// Returning TRUE goes on to the next window and FALSE ends the enumeration, so the first match
// wins. Class #32770 is the system's dialog class, which message boxes have as well.
BOOL CALLBACK MatchDialog(HWND window, LPARAM data) {
  auto* s = reinterpret_cast<DialogSearch*>(data);
  if (!IsWindowVisible(window) || ClassOf(window) != "#32770" || Text(window) != s->caption)
    return TRUE;
  // The setup dialog and its message box share a caption, so the owner is what tells the box from
  // the dialog.
  if (s->owner != nullptr && GetWindow(window, GW_OWNER) != s->owner) return TRUE;
  s->found = window;
  return FALSE;
}

// Looks only at windows of the calling thread, which is the one that runs the modal dialog.
// Returns null when nothing matches, which the steps use as "not open yet" or "already closed".
HWND FindDialog(const char* caption, HWND owner = nullptr) {
  DialogSearch search{caption, owner, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), &MatchDialog, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Joins the text of the direct children, one per line, so a message box can be searched for its
// wording without knowing the id of its label.
std::string AllChildText(HWND window) {
  std::string all;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT))
    all += Text(child) + "\n";
  return all;
}

// ---- the template as a table: kind, id, text, rectangle (dialog units) -----

struct ControlRow {
  // One expected child window. A null text leaves the text unchecked, as for the edit fields and
  // the slider, whose content depends on the settings.
  const char* windowClass;
  int id;  // -1: none
  const char* text;
  DWORD styleBits;  // these must be set
  int x, y, width, height;
};

// Button styles are the low 4 bits.
constexpr DWORD kAutoRadio = BS_AUTORADIOBUTTON, kGroupBox = BS_GROUPBOX;

// The rows stand in the order of the child windows, since CheckLayout pairs them by position and
// not by id. A new control needs its row at the matching place.
const ControlRow kSetupControls[] = {
    {"Button", 4010, "500", kAutoRadio | WS_GROUP, 15, 20, 42, 9},
    {"Button", 4011, "1000", kAutoRadio, 72, 20, 42, 9},
    {"Button", 4012, "2000", kAutoRadio, 132, 20, 38, 9},
    {"Button", 4009, "Bandwidth", kGroupBox | WS_GROUP, 6, 7, 183, 27},
    {"Button", 4004, "Short (32)", kAutoRadio | WS_GROUP, 19, 41, 69, 9},
    {"Button", 4005, "Long (64)", kAutoRadio, 101, 41, 76, 9},
    {"Button", 4003, "Interleave", kGroupBox | WS_GROUP, 6, 33, 183, 24},
    {"Static", 4006, "Integration: ", SS_RIGHT, 15, 72, 90, 9},
    {"Edit", 4007, nullptr, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 111, 70, 36, 14},
    {"Static", 4008, "", SS_LEFT, 151, 72, 21, 12},
    {"Static", 4000, "Soundcard Freq Correction: ", SS_RIGHT, 15, 87, 90, 9},
    {"Edit", 4001, nullptr, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 111, 86, 36, 14},
    {"Static", 4002, "Hz", SS_LEFT, 151, 87, 21, 12},
    {"Static", 4013, "Signal to Noise Ratio: ", SS_RIGHT, 15, 103, 90, 9},
    {"Edit", 4014, nullptr, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 111, 102, 36, 14},
    {"Static", 4015, "", SS_LEFT, 151, 103, 21, 12},
    {"Button", 4017, "Filter RX Integration", BS_AUTOCHECKBOX | BS_LEFTTEXT | WS_TABSTOP, 32, 119,
     88, 9},
    {"Static", 4018, "Signal Confidence: ", SS_RIGHT, 15, 133, 90, 9},
    {"Edit", 4019, nullptr, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 111, 132, 36, 14},
    {"Button", -1, "Advanced Settings", kGroupBox, 6, 57, 183, 92},
    {"Static", -1, "&Gain", SS_RIGHT, 210, 6, 34, 14},
    {"msctls_trackbar32", 4016, nullptr, TBS_VERT | TBS_LEFT | TBS_AUTOTICKS | WS_TABSTOP, 225, 20,
     19, 112},
    {"Static", -1, "+24 dB", SS_RIGHT, 198, 21, 23, 14},
    {"Static", -1, "0 dB", SS_RIGHT, 198, 69, 23, 14},
    {"Static", -1, "-24 dB", SS_RIGHT, 198, 120, 23, 14},
    {"Button", 1, "OK", BS_DEFPUSHBUTTON, 7, 156, 50, 14},
    {"Button", 2, "Cancel", BS_PUSHBUTTON, 65, 156, 50, 14},
    {"Button", 3, "&About", BS_PUSHBUTTON, 139, 156, 50, 14},
};

// Without SS_NOTIFY a static control lets mouse clicks pass through to its parent, so the links
// need it to be clickable.
constexpr DWORD kLinkStyle = SS_CENTER | SS_NOTIFY | SS_CENTERIMAGE | WS_GROUP;
const ControlRow kAboutControls[] = {
    {"Static", -1, "MT63 Version 0.5", SS_LEFT | SS_NOPREFIX | WS_GROUP, 7, 10, 119, 8},
    {"Static", -1, "KQ_MT63 mode module for MT63 radio text", SS_CENTER | WS_GROUP, 10, 30, 186, 8},
    {"Button", 1, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 145, 7, 50, 16},
    {"Static", 1108, KQ_MT63_PROJECT_URL, kLinkStyle, 10, 40, 186, 9},
    {"Static", -1, "Modem code written for this module, C++17", SS_CENTER | WS_GROUP, 8, 58, 186,
     8},
    {"Static", 1109, "https://www.sigidwiki.com/wiki/MT63", kLinkStyle, 6, 66, 188, 9},
};

// Pixels back to dialog units with the dialog's own base units, exactly:
// the value must map to the same pixels again.
bool ToDialogUnits(HWND dialog, int pixels, bool horizontal, int& units) {
  // MapDialogRect only goes from units to pixels, so the base size is measured by mapping a known
  // rectangle. With a font where 4 units are 6 pixels, the right edge becomes 6.
  RECT base = {0, 0, 4, 8};  // pixels of 4 horizontal and 8 vertical units
  MapDialogRect(dialog, &base);
  const int per = horizontal ? base.right : base.bottom;
  const int unitsPer = horizontal ? 4 : 8;
  // Adding half the divisor rounds to the nearest unit. With 6 pixels per 4 units, 63 pixels give
  // (252 + 3) / 6 = 42, and 42 units map back to 63.
  units = (pixels * unitsPer + per / 2) / per;
  RECT back = {0, 0, horizontal ? units : 0, horizontal ? 0 : units};
  MapDialogRect(dialog, &back);
  // False means that no rounding error was hidden: the nearest unit value does not reproduce the
  // measured pixels, so the size cannot have come from it.
  return (horizontal ? back.right : back.bottom) == pixels;
}

// Checks the frame, font and client size of the dialog, then walks its children alongside the
// rows. Sizes are compared in dialog units, so the expected numbers do not depend on the font's
// pixel size.
void CheckLayout(HWND dialog, const char* name, int width, int height, const ControlRow* rows,
                 int count) {
  std::printf("layout of %s\n", name);
  const DWORD style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
  CHECK_EQ_INT(style & (WS_POPUP | WS_CAPTION | DS_MODALFRAME),
               WS_POPUP | WS_CAPTION | DS_MODALFRAME);
  // The setup dialog has no system menu but context help; the About box a system menu.
  const bool setup = height == 177;
  // The expected height doubles as the kind of dialog: 177 units selects the rules of the setup
  // dialog, and another height those of the About box. A new setup height has to be changed there
  // as well as in the call.
  CHECK_EQ_INT((style & WS_SYSMENU) != 0, !setup);
  CHECK_EQ_INT((GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_CONTEXTHELP) != 0, setup);
  LOGFONTA font;
  // A dialog without a font of its own answers WM_GETFONT with null, for which GetObjectA returns
  // 0, so that is caught here too.
  CHECK(GetObjectA(reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)), sizeof font,
                   &font) > 0);
  CHECK_TEXT(font.lfFaceName, "MS Shell Dlg");
  RECT client;
  // The client area is what the template's size describes; the window rectangle would include the
  // caption and frame.
  GetClientRect(dialog, &client);
  int w = 0, h = 0;
  CHECK(ToDialogUnits(dialog, client.right, true, w));
  CHECK(ToDialogUnits(dialog, client.bottom, false, h));
  CHECK_EQ_INT(w, width);
  CHECK_EQ_INT(h, height);
  int index = 0;
  for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT), ++index) {
    // Stops before reading past the table when the dialog has more children than rows. Too few
    // children are caught by the count after the loop.
    if (!CHECK(index < count)) break;
    const ControlRow& row = rows[index];
    std::printf("  control %d (%d, \"%s\")\n", index, row.id, row.text ? row.text : "");
    const std::string windowClass = ClassOf(child), text = Text(child);
    CHECK_TEXT(windowClass.c_str(), row.windowClass);
    // Ids are compared in 16 bits, so the -1 of a control without an id matches whether it is
    // reported as -1 or as 65535.
    CHECK_EQ_INT(GetDlgCtrlID(child) & 0xFFFF, row.id & 0xFFFF);
    if (row.text != nullptr) CHECK_TEXT(text.c_str(), row.text);
    DWORD style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
    // The dialog manager draws a bordered edit field with a sunken edge instead.
    if ((GetWindowLongA(child, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0) style |= WS_BORDER;
    if (std::strcmp(row.windowClass, "Button") == 0) {
      // Button types are numbers, not separate flags, so they must be equal under the mask: an
      // auto radio button is 9 and a group box 7, which share a bit. The remaining styles are
      // flags, of which the listed ones must be set and others may be.
      CHECK_EQ_INT(style & BS_TYPEMASK, row.styleBits & BS_TYPEMASK);
      CHECK_EQ_INT(style & (row.styleBits & ~BS_TYPEMASK), row.styleBits & ~BS_TYPEMASK);
    } else if (std::strcmp(row.windowClass, "Static") == 0) {
      // Static types are numbers as well. SS_LEFT is 0, so a test for set bits would accept every
      // other type in its place.
      CHECK_EQ_INT(style & SS_TYPEMASK, row.styleBits & SS_TYPEMASK);
      CHECK_EQ_INT(style & (row.styleBits & ~SS_TYPEMASK), row.styleBits & ~SS_TYPEMASK);
    } else {
      CHECK_EQ_INT(style & row.styleBits, row.styleBits);
    }
    RECT r;
    GetWindowRect(child, &r);
    // A null source window means screen coordinates. The rectangle is passed as its two corner
    // points and comes out relative to the dialog's client area, as in the template.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
    int x = 0, y = 0, cx = 0, cy = 0;
    // The chain stops at the first value that does not convert, and those after it stay 0, so the
    // comparisons below then fail as well.
    CHECK(ToDialogUnits(dialog, r.left, true, x) && ToDialogUnits(dialog, r.top, false, y) &&
          ToDialogUnits(dialog, r.right - r.left, true, cx) &&
          ToDialogUnits(dialog, r.bottom - r.top, false, cy));
    CHECK_EQ_INT(x, row.x);
    CHECK_EQ_INT(y, row.y);
    CHECK_EQ_INT(cx, row.width);
    CHECK_EQ_INT(cy, row.height);
  }
  CHECK_EQ_INT(index, count);
}

// The link draws in the system's highlight colour on the button face, read
// at each paint: with the highlight set to a colour nothing else uses, the
// next paint shows it, centred in the control.
void CheckLinkColours(HWND link) {
  // The highlight colour belongs to the whole system, not to this process, so it has to be put
  // back before leaving.
  const int element = COLOR_HIGHLIGHT;
  const COLORREF original = GetSysColor(element);
  const COLORREF probe = RGB(250, 10, 130);
  SetSysColors(1, &element, &probe);
  // RDW_UPDATENOW paints before the call returns; without it the pixels read below could still be
  // those of the old colour.
  RedrawWindow(link, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  RECT client;
  GetClientRect(link, &client);
  HDC dc = GetDC(link);
  // The bounds start crossed, left at the far right and right at -1, so the first pixel found sets
  // both.
  int count = 0, left = client.right, right = -1, face = 0;
  for (int y = 0; y < client.bottom; ++y) {
    for (int x = 0; x < client.right; ++x) {
      const COLORREF pixel = GetPixel(dc, x, y);
      // Only pixels in exactly the probe colour count. Pixels blended at the edge of a letter
      // match neither this nor the button face.
      if (pixel == probe) {
        ++count;
        if (x < left) left = x;
        if (x > right) right = x;
      } else if (pixel == GetSysColor(COLOR_BTNFACE)) {
        ++face;
      }
    }
  }
  ReleaseDC(link, dc);
  // Restored before the checks, followed by a second repaint, so the screenshot taken next shows
  // the ordinary colour.
  SetSysColors(1, &element, &original);
  RedrawWindow(link, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  // More than 20 pixels asks for actual lettering and not a few stray dots.
  if (!CHECK(count > 20)) std::printf("  %d pixels in the probe colour\n", count);
  CHECK(face > 0);
  // Centred: the text's ends lie as far from the control's sides, within a pixel or two.
  CHECK_NEAR((left + right) / 2.0, client.right / 2.0, 2.0);
}

// ---- steps run by the timer inside the modal loops --------------------------

enum class StepResult { kDone, kWait };
// One action or wait of a scenario. OnTick calls run once per tick until it returns kDone, so
// whatever a step does before returning kWait is repeated and must bear that.
struct Step {
  const char* name;
  std::function<StepResult()> run;
};

// The script of the current run and the place in it. These are globals because a timer procedure
// gets no pointer from its caller; a scenario fills the list, RunDialog resets the position and
// OnTick advances it.
std::vector<Step> steps;
size_t stepIndex = 0;
int ticksInStep = 0;
bool gaveUp = false;
HWND setupDialog = nullptr;

// Only posts the cancels, so the windows close after this tick. OnTick calls it again on each
// later tick, which takes care of a dialog that was still blocked by one above it.
void GiveUp() {
  gaveUp = true;
  // Close whatever is open, innermost first, so InvokeKQSetup returns.
  for (const char* caption : {"About MT63", "MT63 Setup"}) {
    // The loop serves as an "if" with its own variable: it runs at most once, because its last
    // part sets w to null.
    for (HWND w = FindDialog(caption); w != nullptr; w = nullptr) {
      HWND owned = FindDialog(caption, w);  // a message box has the dialog's caption
      PostMessageA(owned ? owned : w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
  }
}

// Runs at most one step per tick. It works inside modal loops because those dispatch timer
// messages for the thread, including the loops of a message box or the About box opened by an
// earlier step.
void CALLBACK OnTick(HWND, UINT, UINT_PTR, DWORD) {
  static bool running = false;
  if (running || stepIndex >= steps.size()) return;  // the timer also fires inside nested loops
  // Held while a step runs: a step that ends up in a nested message loop would otherwise be
  // started a second time by the next tick.
  running = true;
  if (gaveUp) {
    GiveUp();
  } else if (++ticksInStep > kStepTicksAllowed) {
    // Reached on the 201st tick of the same step. After this the steps are abandoned and only the
    // closing goes on, so the run ends with a failure instead of hanging.
    std::printf("FAILED step \"%s\" did not complete\n", steps[stepIndex].name);
    CHECK(false);
    GiveUp();
  } else if (steps[stepIndex].run() == StepResult::kDone) {
    // The next step waits for the next tick. Timer messages come after posted ones, so a click
    // posted by this step has been taken up by the dialog before then.
    ++stepIndex;
    ticksInStep = 0;
  }
  running = false;
}

// Posts a button click to a dialog, for buttons whose handler runs a loop
// (OK with a message box, About): it must run in the dialog's loop, not here.
void PostClick(HWND dialog, int id) {
  // The message is the one a real button sends, with the id and click code in wParam and the
  // button's window in lParam.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void SetField(HWND dialog, int id, const char* text) { SetDlgItemTextA(dialog, id, text); }

// Sent, not posted: the button has changed its state by the time this returns, so a step can check
// it on the next line. PostClick is for the buttons that end or nest a loop.
void Click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

bool Checked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

// Has to be the first step of each run, since it sets the window the later steps use. A new dialog
// has a new handle, so the one from an earlier run is no use.
Step WaitForSetup() {
  return {"setup dialog shown", [] {
            setupDialog = FindDialog("MT63 Setup");
            return setupDialog ? StepResult::kDone : StepResult::kWait;
          }};
}

// Asks the script for a screenshot and waits for it.
std::vector<Step> Screenshot(const char* name) {
  static std::string pending;
  // Two steps, because the request is made once while the answer is polled. The name is captured
  // as a pointer and read later, so it has to be a literal or something that lives as long.
  return {{"screenshot requested",
           [name] {
             RedrawWindow(GetDesktopWindow(), nullptr, nullptr,
                          RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
             // An answer left from the previous picture would satisfy the waiting step at once, so
             // it is removed before the new request appears.
             DeleteFileA("screenshot-done");
             FILE* f = std::fopen("screenshot-request.tmp", "wb");
             if (f) {
               std::fputs(name, f);
               std::fclose(f);
             }
             // The name is written to a temporary file and then renamed, so the script cannot find
             // the request half written.
             MoveFileA("screenshot-request.tmp", "screenshot-request");
             return StepResult::kDone;
           }},
          {"screenshot taken", [] {
             // The wait counts against the same limit as other steps, so a script that does not
             // answer within about 10 s fails the run.
             return GetFileAttributesA("screenshot-done") != INVALID_FILE_ATTRIBUTES
                        ? StepResult::kDone
                        : StepResult::kWait;
           }}};
}

void Append(std::vector<Step>& to, const std::vector<Step>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// ---- the module ---------------------------------------------------------------

struct Module {
  // The pointers are valid only while the module is loaded. Load fills them, the scenario frees
  // the handle, and the gain scenario loads again into the same object for each run.
  HMODULE handle = nullptr;
  InitKQModeFunction init = nullptr;
  InvokeKQSetupFunction invoke = nullptr;
  GetKQInternalFrequencyFunction frequency = nullptr;
  EncodeKQDataAFunction encode = nullptr;
};

template <class Function>
Function Resolve(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The profile must be written before this call, because the module reads its settings while
// loading. False means the library or one of the four exports was not found, and the scenario then
// stops.
bool Load(Module& m) {
  m.handle = LoadLibraryA("KQ_MT63.dll");
  if (!CHECK(m.handle != nullptr)) return false;
  m.init = Resolve<InitKQModeFunction>(m.handle, "InitKQMode");
  m.invoke = Resolve<InvokeKQSetupFunction>(m.handle, "InvokeKQSetup");
  m.frequency = Resolve<GetKQInternalFrequencyFunction>(m.handle, "GetKQInternalFrequency");
  m.encode = Resolve<EncodeKQDataAFunction>(m.handle, "EncodeKQDataA");
  return CHECK(m.init && m.invoke && m.frequency && m.encode);
}

// Runs the dialog with the steps; the result of InvokeKQSetup.
int RunDialog(Module& m, HWND parent) {
  // The position is reset here but gaveUp is not: after one run has got stuck, the dialogs of
  // later runs are cancelled on their first tick instead of waiting out the limit again.
  stepIndex = 0;
  ticksInStep = 0;
  // Without a window the timer belongs to the thread, and its procedure is called by whichever
  // message loop is running. The system picks the id, which KillTimer needs.
  const UINT_PTR timer = SetTimer(nullptr, 0, kTickMilliseconds, &OnTick);
  // Blocks until the dialog is closed; the steps run inside this call.
  const int result = m.invoke(parent);
  KillTimer(nullptr, timer);
  // A dialog that closed too early leaves steps over, which fails here even if its result looks
  // right.
  if (!CHECK(stepIndex == steps.size() && !gaveUp))
    std::printf("  stopped at step %u of %u\n", static_cast<unsigned>(stepIndex),
                static_cast<unsigned>(steps.size()));
  return result;
}

// Samples one character makes at the host rate.
int SamplesForOneCharacter(Module& m) {
  // The buffer is static to keep 40 kB off the stack. The samples themselves are not looked at,
  // only their number.
  static int16_t buffer[20000];
  return m.encode(buffer, 20000, "e", 1);
}

// The starting point of all scenarios: correction 1.0075, signal to noise 9.5, confidence 0.2 and
// gain 2.0 in their stored scales. The comment and the foreign section are there to show that
// saving leaves them alone.
const char kStartProfile[] =
    "; a host's own comment\n[Host]\nkeep=1\n[Setup]\nBandwidth=1000\nInterleave=0\nIntegLen=32\n"
    "Correction=10075\nSNR=950\nConf=20\nAmp=2000\nFilterRXInteg=1\n";

// ---- scenarios -----------------------------------------------------------------

void ScenarioOk(Module& m) {
  // The steps are only queued here. They run later, inside RunDialog, when the profile has been
  // written and the module loaded.
  steps.clear();
  steps.push_back(WaitForSetup());
  steps.push_back({"values shown", [] {
                     char text[64];
                     GetDlgItemTextA(setupDialog, 4001, text, sizeof text);
                     CHECK_TEXT(text, "8060");  // 8000 × 1.0075
                     GetDlgItemTextA(setupDialog, 4007, text, sizeof text);
                     CHECK_TEXT(text, "32");
                     GetDlgItemTextA(setupDialog, 4014, text, sizeof text);
                     CHECK_TEXT(text, "9.5");
                     GetDlgItemTextA(setupDialog, 4019, text, sizeof text);
                     CHECK_TEXT(text, "0.2");
                     CHECK(!Checked(setupDialog, 4010) && Checked(setupDialog, 4011) &&
                           !Checked(setupDialog, 4012));
                     CHECK(Checked(setupDialog, 4004) && !Checked(setupDialog, 4005));
                     CHECK(Checked(setupDialog, 4017));
                     HWND slider = GetDlgItem(setupDialog, 4016);
                     // Nine positions, 0 at the top for the largest gain and 8 at the bottom for
                     // the smallest, with 4 in the middle for the default of 2.0.
                     CHECK_EQ_INT(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), 0);
                     CHECK_EQ_INT(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), 8);
                     CHECK_EQ_INT(SendMessageA(slider, TBM_GETPOS, 0, 0), 4);  // gain 2.0
                     CHECK(GetWindow(setupDialog, GW_OWNER) != nullptr);       // the host window
                     return StepResult::kDone;
                   }});
  steps.push_back({"layout", [] {
                     CheckLayout(setupDialog, "setup dialog", 250, 177, kSetupControls,
                                 sizeof kSetupControls / sizeof kSetupControls[0]);
                     return StepResult::kDone;
                   }});
  Append(steps, Screenshot("setup_dialog"));
  steps.push_back({"fill and press OK", [] {
                     // Each value differs from the starting profile, so a field that is not saved
                     // shows up. The frequency 8000 stands for a correction of 8000 / 8000 = 1.0.
                     SetField(setupDialog, 4001, "8000");
                     SetField(setupDialog, 4007, "48");
                     SetField(setupDialog, 4014, "12.5");
                     SetField(setupDialog, 4019, "0.3");
                     Click(setupDialog, 4012);  // 2000
                     Click(setupDialog, 4005);  // Long (64)
                     Click(setupDialog, 4017);  // filter off
                     CHECK(!Checked(setupDialog, 4011) && Checked(setupDialog, 4012));
                     CHECK(!Checked(setupDialog, 4004) && Checked(setupDialog, 4005));
                     CHECK(!Checked(setupDialog, 4017));
                     SendMessageA(GetDlgItem(setupDialog, 4016), TBM_SETPOS, TRUE,
                                  3);  // gain 3.558
                     // Posted as the last act of the step, so the dialog closes from its own loop
                     // after the step has returned.
                     PostClick(setupDialog, IDOK);
                     return StepResult::kDone;
                   }});

  // The order matters: the profile first, then the load that reads it, then the modem at the host
  // rate, and the dialog last.
  WriteProfileText(kStartProfile);
  if (!Load(m)) return;
  CHECK_EQ_INT(m.init(8000.0), 1);
  CHECK_NEAR(SamplesForOneCharacter(m), 806,
             2);  // 1000 Hz: 800 samples at 8000, × 1.0075 at the host
  // Gives the dialog an owner, which the "values shown" step checks. The window stays hidden, and
  // the ready-made STATIC class saves registering one.
  HWND host = CreateWindowA("STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                            nullptr, nullptr);
  CHECK_EQ_INT(RunDialog(m, host), KQ_SETUP_OK);
  DestroyWindow(host);

  // Read after the dialog has closed but before the module is freed, so it is pressing OK that
  // must have written the file, not the unloading.
  const std::string text = ReadProfileText();
  for (const char* line :
       {"Bandwidth=2000\n", "Interleave=1\n", "IntegLen=48\n", "Correction=10000\n", "SNR=1250\n",
        "Conf=30\n", "Amp=3558\n", "FilterRXInteg=0\n", "[Host]\nkeep=1\n"}) {
    if (!CHECK(text.find(line) != std::string::npos))
      std::printf("  missing %s in\n%s\n", line, text.c_str());
  }
  // The modem runs with the new settings: 2000 Hz symbols of 400 samples,
  // and at correction 1.0 no rate conversion stretches them.
  CHECK_NEAR(m.frequency(), 2000.0, 0.0);
  // The modem was not initialised again after the dialog, so pressing OK must have rebuilt it.
  // Correction 1.0 at 8000 Hz needs no converter, so the count is exact: 800000 / 2000 = 400.
  CHECK_EQ_INT(SamplesForOneCharacter(m), 400);
  FreeLibrary(m.handle);
}

void ScenarioInvalid(Module& m) {
  // A field that is not a number must bring up a message, keep the dialog open with the focus on
  // that field, and let the user correct it and press OK again.
  steps.clear();
  steps.push_back(WaitForSetup());
  steps.push_back({"letters in the SNR field, OK", [] {
                     SetField(setupDialog, 4014, "abc");
                     // Handling this OK opens a message box with a loop of its own. Had it been
                     // sent, this step would not return while the box was open, and no later step
                     // could dismiss it.
                     PostClick(setupDialog, IDOK);
                     return StepResult::kDone;
                   }});
  steps.push_back({"message shown and dismissed", [] {
                     // Searched by owner, because the box has the same caption as the dialog
                     // beneath it.
                     HWND box = FindDialog("MT63 Setup", setupDialog);
                     if (box == nullptr) return StepResult::kWait;
                     const std::string said = AllChildText(box);
                     if (!CHECK(said.find("Please enter a number.") != std::string::npos))
                       std::printf("  %s\n", said.c_str());
                     PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                     return StepResult::kDone;
                   }});
  steps.push_back({"dialog still open, focus on the field", [] {
                     // The focus goes back to the dialog only when the box is gone, so the checks
                     // wait for that.
                     if (FindDialog("MT63 Setup", setupDialog) != nullptr) return StepResult::kWait;
                     CHECK(IsWindow(setupDialog) && IsWindowVisible(setupDialog));
                     // GetFocus reports the focus of the calling thread, and the dialog runs on
                     // this one.
                     CHECK_EQ_INT(GetDlgCtrlID(GetFocus()), 4014);
                     SetField(setupDialog, 4014, "10");
                     PostClick(setupDialog, IDOK);
                     return StepResult::kDone;
                   }});

  WriteProfileText(kStartProfile);
  if (!Load(m)) return;
  // Run without an owner window and without InitKQMode, so the dialog must work before the modem
  // has been started.
  CHECK_EQ_INT(RunDialog(m, nullptr), KQ_SETUP_OK);
  const std::string text = ReadProfileText();
  // The corrected entry counts, not the rejected one: 10 is stored times 100.
  CHECK(text.find("SNR=1000\n") != std::string::npos);
  CHECK(text.find("Amp=2000\n") !=
        std::string::npos);  // OK without touching the slider: the gain 2.0 stays
  FreeLibrary(m.handle);
}

void ScenarioAbout(Module& m) {
  // Static, so that the steps can share it without capturing; the second opening of the box
  // replaces the handle.
  static HWND about = nullptr;
  steps.clear();
  steps.push_back(WaitForSetup());
  steps.push_back({"About pressed", [] {
                     PostClick(setupDialog, 3);
                     return StepResult::kDone;
                   }});
  steps.push_back({"About box shown", [] {
                     about = FindDialog("About MT63");
                     if (about == nullptr) return StepResult::kWait;
                     CHECK(GetWindow(about, GW_OWNER) == setupDialog);
                     CheckLayout(about, "About box", 202, 86, kAboutControls,
                                 sizeof kAboutControls / sizeof kAboutControls[0]);
                     // Done before the links are clicked and before the picture is taken.
                     CheckLinkColours(GetDlgItem(about, 1108));
                     return StepResult::kDone;
                   }});
  Append(steps, Screenshot("about_box"));
  steps.push_back({"links clicked", [] {
                     // Clicks on each link, anywhere in its rectangle, and on a label.
                     const LPARAM corners[] = {MAKELPARAM(1, 1), MAKELPARAM(100, 5)};
                     // The two points lie near the corner and further inside, so the whole
                     // rectangle must react and not just the centred text.
                     for (LPARAM at : corners) {
                       SendMessageA(GetDlgItem(about, 1108), WM_LBUTTONDOWN, MK_LBUTTON, at);
                       SendMessageA(GetDlgItem(about, 1108), WM_LBUTTONUP, 0, at);
                     }
                     SendMessageA(GetDlgItem(about, 1109), WM_LBUTTONDOWN, MK_LBUTTON,
                                  MAKELPARAM(3, 3));
                     SendMessageA(GetDlgItem(about, 1109), WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
                     // The first child is the version label in row 0 of the table. It has no
                     // SS_NOTIFY, and clicking it must not open anything.
                     HWND label = GetWindow(about, GW_CHILD);  // the version label
                     SendMessageA(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
                     SendMessageA(label, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
                     // Two clicks on the first link and one on the second make three; a fourth
                     // would come from the label. The size is tested again below so that the
                     // indexing stays in range.
                     CHECK_EQ_INT(shellCalls.size(), 3);
                     if (shellCalls.size() == 3) {
                       const char* expected[] = {KQ_MT63_PROJECT_URL, KQ_MT63_PROJECT_URL,
                                                 "https://www.sigidwiki.com/wiki/MT63"};
                       for (int i = 0; i < 3; ++i) {
                         CHECK_TEXT(shellCalls[i].file.c_str(), expected[i]);
                         CHECK_TEXT(shellCalls[i].verb.c_str(), "open");
                         CHECK_TEXT(shellCalls[i].parameters.c_str(), "");
                         CHECK(shellCalls[i].noFolder);
                         CHECK_EQ_INT(shellCalls[i].show, SW_SHOWNORMAL);
                         CHECK(shellCalls[i].owner == GetDesktopWindow());
                       }
                     }
                     CHECK(IsWindowVisible(about));  // a click leaves the box open
                     PostClick(about, IDOK);
                     return StepResult::kDone;
                   }});
  steps.push_back({"About closed, setup still open", [] {
                     if (FindDialog("About MT63") != nullptr) return StepResult::kWait;
                     CHECK(IsWindowVisible(setupDialog));
                     // Opening the box a second time shows that closing it left nothing behind
                     // that prevents it.
                     PostClick(setupDialog, 3);  // and once more
                     return StepResult::kDone;
                   }});
  steps.push_back({"About again, closed by Escape", [] {
                     about = FindDialog("About MT63");
                     if (about == nullptr) return StepResult::kWait;
                     // The dialog manager turns the Escape key into this command with IDCANCEL, so
                     // the box is closed the way the key would do it.
                     PostMessageA(about, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
                     return StepResult::kDone;
                   }});
  steps.push_back({"Cancel", [] {
                     if (FindDialog("About MT63") != nullptr) return StepResult::kWait;
                     PostClick(setupDialog, IDCANCEL);
                     return StepResult::kDone;
                   }});

  WriteProfileText(kStartProfile);
  if (!Load(m)) return;
  // Must follow the load, since it changes the loaded image, and come before the dialog opens. The
  // change goes away with the module, so there is nothing to undo.
  CHECK(ReplaceShellOpener(m.handle));
  // Using the About box does not count as accepting the settings: the dialog still reports that it
  // was cancelled.
  CHECK_EQ_INT(RunDialog(m, nullptr), KQ_SETUP_CANCELLED);
  FreeLibrary(m.handle);
}

void ScenarioCancel(Module& m) {
  // Changes fields, a radio button, the check box and the slider, then cancels. Neither the file
  // nor the running modem may take on a value.
  steps.clear();
  steps.push_back(WaitForSetup());
  steps.push_back({"edit everything, then Cancel", [] {
                     SetField(setupDialog, 4001, "8000");
                     SetField(setupDialog, 4014, "3");
                     Click(setupDialog, 4010);
                     Click(setupDialog, 4017);
                     SendMessageA(GetDlgItem(setupDialog, 4016), TBM_SETPOS, TRUE, 8);
                     PostClick(setupDialog, IDCANCEL);
                     return StepResult::kDone;
                   }});

  WriteProfileText(kStartProfile);
  if (!Load(m)) return;
  CHECK_EQ_INT(m.init(8000.0), 1);
  CHECK_EQ_INT(RunDialog(m, nullptr), KQ_SETUP_CANCELLED);
  const std::string after = ReadProfileText();
  // Compares the whole text, so even an unchanged key written again in another place or form would
  // be noticed.
  CHECK_TEXT(after.c_str(), kStartProfile);
  // The edit had selected 500 Hz; 1000 is what the module loaded with.
  CHECK_NEAR(m.frequency(), 1000.0, 0.0);
  FreeLibrary(m.handle);
}

// Position → gain → profile → reload → position, for every slider position:
// moved there and accepted, the profile holds a gain the next load keeps,
// and the dialog of the reloaded module shows the slider there again; OK
// without touching it then keeps the stored gain exactly.
void ScenarioGain(Module& m) {
  // The profile's "Amp" for each position: about 2 × 10^((4 - p) / 4) × 1000.
  static const char* const kStored[] = {"20000", "11246", "6326", "3558", "2000",
                                        "1125",  "632",   "356",  "200"};
  // Static for the steps, which read it when they run and not when they are queued. The loop moves
  // on only after RunDialog has returned, so they see the right value.
  static int position = 0;
  // Starts at a position that does not exist, so a reading step that never ran fails the
  // comparison instead of matching position 0.
  static int shown = -1;
  // Written once, before the loop: each round starts from the gain the previous one stored.
  WriteProfileText(kStartProfile);
  for (position = 0; position <= 8; ++position) {
    std::printf("slider position %d\n", position);
    steps.clear();
    steps.push_back(WaitForSetup());
    steps.push_back({"move the slider, OK", [] {
                       SendMessageA(GetDlgItem(setupDialog, 4016), TBM_SETPOS, TRUE, position);
                       PostClick(setupDialog, IDOK);
                       return StepResult::kDone;
                     }});
    if (!Load(m)) return;
    CHECK_EQ_INT(RunDialog(m, nullptr), KQ_SETUP_OK);
    FreeLibrary(m.handle);
    // For position 0 the gain is 2 × 10 = 20, stored as 20000; for position 5 it is 2 × 10^(-1/4),
    // about 1.125, stored as 1125; for position 8 it is 0.2, stored as 200.
    const std::string expected = std::string("Amp=") + kStored[position] + "\n";
    std::string text = ReadProfileText();
    if (!CHECK(text.find(expected) != std::string::npos))
      std::printf("  missing %s in\n%s\n", expected.c_str(), text.c_str());

    // The module was freed in between, so the slider's position in this second run has to be
    // worked out from the stored gain and cannot be remembered.
    steps.clear();
    steps.push_back(WaitForSetup());
    steps.push_back({"slider shown, OK untouched", [] {
                       shown = static_cast<int>(
                           SendMessageA(GetDlgItem(setupDialog, 4016), TBM_GETPOS, 0, 0));
                       PostClick(setupDialog, IDOK);
                       return StepResult::kDone;
                     }});
    if (!Load(m)) return;
    CHECK_EQ_INT(RunDialog(m, nullptr), KQ_SETUP_OK);
    FreeLibrary(m.handle);
    CHECK_EQ_INT(shown, position);
    // The same text is expected again. A gain recomputed with a slightly different result on every
    // OK would drift away from the table here.
    text = ReadProfileText();
    if (!CHECK(text.find(expected) != std::string::npos))
      std::printf("  after OK untouched, missing %s in\n%s\n", expected.c_str(), text.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Registers the trackbar class. The setup dialog contains a slider of that class, and a dialog
  // with a control of an unregistered class cannot be created.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
  const std::string scenario = argc > 1 ? argv[1] : "";
  Module m;
  if (scenario == "ok")
    ScenarioOk(m);
  else if (scenario == "invalid")
    ScenarioInvalid(m);
  else if (scenario == "about")
    ScenarioAbout(m);
  else if (scenario == "cancel")
    ScenarioCancel(m);
  else if (scenario == "gain")
    ScenarioGain(m);
  else {
    std::printf("usage: setup_dialog_host ok|invalid|about|cancel|gain\n");
    // Left at once for an unknown or absent scenario, before a profile is written or the module
    // loaded.
    return 100;
  }
  // Done here and not in the scenarios, so the profile is also removed after one that returned
  // early because the module did not load.
  RemoveProfile();
  return wine_check::Finish(("setup_dialog_host " + scenario).c_str());
}
