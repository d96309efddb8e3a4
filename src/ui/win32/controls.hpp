// What the DLL's windows share: the module and desktop checks, fonts, the plain panels the rows are
// drawn on, the touch buttons with their face colour, the labels, the modal run on the host's thread
// and the message boxes with Russian buttons.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

namespace quorvel::ui::win32 {

inline constexpr COLORREF kLabelColour = RGB(0x50, 0x79, 0xAA);
inline constexpr COLORREF kRowColour = RGB(0xE5, 0xE7, 0xEB);
inline constexpr COLORREF kPanelColour = RGB(0xF3, 0xF4, 0xF6);
inline constexpr COLORREF kCancelColour = RGB(0xFF, 0x74, 0x6C);
inline constexpr COLORREF kTestColour = RGB(0x62, 0x8C, 0xBE);
inline constexpr COLORREF kSaveColour = RGB(0x12, 0xCB, 0x67);
inline constexpr COLORREF kClearColour = RGB(0xC9, 0xCE, 0xD6);
inline constexpr COLORREF kSwitchOffColour = RGB(0xB8, 0xBE, 0xC8);
inline constexpr COLORREF kDisabledColour = RGB(0xC4, 0xC8, 0xCE);
inline constexpr COLORREF kWhite = RGB(0xFF, 0xFF, 0xFF);
inline constexpr COLORREF kDarkText = RGB(0x37, 0x41, 0x51);

HINSTANCE ThisModule();
// A service's window station has no visible desktop: nothing shown there would ever be seen.
bool DesktopVisible();

// A font by pixel height; released with the owner of the handle.
class TFont {
 public:
  TFont(const wchar_t* Face, int PixelHeight, bool Bold = false);
  ~TFont();
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;
  HFONT Get() const { return font_; }

 private:
  HFONT font_;
};

// A window class of this module for as long as one of its windows may live: registered when made,
// unregistered when it goes (a later load of the DLL may sit elsewhere in memory).
class TWindowClass {
 public:
  TWindowClass(const wchar_t* Name, WNDPROC Proc, HBRUSH Background = nullptr);
  ~TWindowClass();
  TWindowClass(const TWindowClass&) = delete;
  TWindowClass& operator=(const TWindowClass&) = delete;
  const wchar_t* Name() const { return name_; }

 private:
  const wchar_t* name_;
  bool registered_ = false;
};

// A plain panel filled with one colour, holding labels, edits and touch buttons. It forwards the
// commands of its controls to its top-level window, draws its touch buttons and, made with
// WS_VSCROLL, scrolls its children (SetPanelScroll).
class TPanelClass {
 public:
  TPanelClass();
  const wchar_t* Name() const { return class_.Name(); }

 private:
  TWindowClass class_;
};
HWND MakePanel(HWND Parent, COLORREF Colour, int X, int Y, int Width, int Height, DWORD ExtraStyle = 0);
// The height of what a scrolling panel holds; the scroll bar shows while it exceeds the panel.
void SetPanelScroll(HWND Panel, int ContentHeight);

struct TButtonLook {
  COLORREF Face = kTestColour;
  COLORREF Text = kWhite;
  HFONT Font = nullptr;
  // Drawn pressed (Shift or Caps Lock engaged, a switch that is on).
  bool Down = false;
  // Small caption drawn in the top left corner (a key's shifted symbol).
  std::wstring Small;
  HFONT SmallFont = nullptr;
};
inline TButtonLook Look(COLORREF Face, COLORREF Text, HFONT Font) {
  TButtonLook look;
  look.Face = Face;
  look.Text = Text;
  look.Font = Font;
  return look;
}
// An owner-drawn button with a face colour; its command reaches the top-level window.
HWND MakeButton(HWND Parent, int Id, std::string_view Caption, const TButtonLook& Look, int X, int Y,
                int Width, int Height);
// The look of a button made by MakeButton, changed afterwards (redrawn).
TButtonLook& ButtonLook(HWND Button);
void Redraw(HWND Window);

// A static text; Colour is its text colour on the panel's background.
HWND MakeLabel(HWND Parent, int Id, std::string_view Caption, HFONT Font, COLORREF Colour, int X, int Y,
               int Width, int Height, DWORD Style = SS_LEFT);
// A single-line edit.
HWND MakeEdit(HWND Parent, int Id, HFONT Font, int X, int Y, int Width, int Height, DWORD Style = 0);

void SetText(HWND Window, std::string_view Text);
std::string GetText(HWND Window);

// The rectangle, in screen coordinates, of a window whose client area is Width x Height, centred in
// the work area (never above or left of it).
RECT CentredFrame(int Width, int Height, DWORD Style, DWORD ExStyle);
int WorkAreaHeight(HWND Window);

// Shows Window and runs the thread's messages until Done holds, with the thread's other windows (the
// host's among them) disabled meanwhile. Preview sees each message first and may take it (true). A
// WM_QUIT ends the run early and is posted again for the loop underneath.
void RunModal(HWND Window, const bool& Done, const std::function<bool(const MSG&)>& Preview = {});
// Posts that WM_QUIT again for the host's loop; the outermost window calls it once it is gone.
void PostQuitAgain();

// Runs what a click or a timer does; a failure is shown in a message box instead of crossing the
// system's window code.
void Guarded(const std::function<void()>& Action) noexcept;

// A message box of our own, drawn like the windows and with buttons as large as theirs (a finger's
// touch, not the system's small box), reading "Да", "Нет", "Отмена", "ОК" whatever the system's
// language. Modal over the thread's windows, on top of an always-on-top one too. Type as for
// MessageBoxW (MB_OK, MB_OKCANCEL, MB_YESNO, MB_YESNOCANCEL; icons are not drawn); answers IDYES, IDNO,
// IDCANCEL or IDOK. Enter takes the first button, Escape the one that gives up.
int RussianMessageBox(std::string_view Text, UINT Type);

// The object a window procedure serves: bound at WM_NCCREATE from CreateWindowEx's last argument,
// unbound at WM_NCDESTROY (which it still gets). Null before the binding.
template <class T>
T* WindowObject(HWND Window, UINT Message, LPARAM Lparam) {
  if (Message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(Lparam);
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
  if (Message == WM_NCDESTROY) SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
  return self;
}

}  // namespace quorvel::ui::win32
