/*
 * Builds the panels, touch buttons, labels and edits of the DLL's windows, runs a window modally
 * on its thread, and shows a message box made of the same parts. Each control keeps its data in
 * its window's user data slot: a panel its TPanel, a button its TButtonLook, a label its text
 * colour. Panels paint the buttons on them, colour the labels and pass commands up to the root
 * window, whose procedure decides what they mean. RunModal loops until its Done flag is set, and a
 * WM_QUIT it takes is remembered per thread until PostQuitAgain hands it back.
 */
#include "ui/win32/controls.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include "model/errors.hpp"
#include "platform/win32/wide.hpp"
#include "ui/win32/control_ids.hpp"

namespace quorvel::ui::win32 {
namespace {

constexpr wchar_t kPanelClassName[] = L"Tolvane.Quorvel.Panel";
// Pixels scrolled for one wheel notch; an arrow of the scroll bar moves half of it, 30.
constexpr int kWheelStep = 60;

// What a panel keeps in its user data.
struct TPanel {
  COLORREF Colour;
  HBRUSH Brush;
  // Height in pixels of everything on the panel, or 0 while it all fits, which leaves 0 as the one
  // position ScrollPanelTo allows.
  int ContentHeight = 0;
  int Scroll = 0;
};

// Valid only for a window made by MakePanel: buttons and labels keep other things in the same
// slot, and the cast would not notice.
TPanel* PanelOf(HWND window) {
  return reinterpret_cast<TPanel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Buttons keep their look in their user data; the subclass frees it with the button.
WNDPROC g_button_proc = nullptr;

LRESULT CALLBACK ButtonProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The last message a window gets, so the look can go. The slot is zeroed to leave no stale
  // pointer, and the message still goes on to the button's own procedure.
  if (message == WM_NCDESTROY) {
    delete reinterpret_cast<TButtonLook*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  }
  // A touch button is pressed, never double-clicked: a quick second touch is a second press.
  if (message == WM_LBUTTONDBLCLK) message = WM_LBUTTONDOWN;
  return CallWindowProcW(g_button_proc, window, message, wparam, lparam);
}

// Four fifths of each channel, multiplied before dividing so that little is lost to rounding: 255
// becomes 204, 100 becomes 80.
COLORREF Darker(COLORREF colour) {
  return RGB(GetRValue(colour) * 4 / 5, GetGValue(colour) * 4 / 5, GetBValue(colour) * 4 / 5);
}

// Paints in layers, each over the last: panel colour, rounded face, small corner text, caption,
// focus frame. A button sends WM_DRAWITEM to its parent and PanelProc calls this, so the parent's
// user data holds a TPanel.
void DrawButton(const DRAWITEMSTRUCT& item) {
  const auto* look = reinterpret_cast<const TButtonLook*>(GetWindowLongPtrW(item.hwndItem, GWLP_USERDATA));
  if (look == nullptr) return;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  // Down keeps a button looking pressed with no finger on it; being disabled outranks both kinds
  // of pressed.
  const bool pressed = (item.itemState & ODS_SELECTED) != 0 || look->Down;
  const COLORREF face = disabled ? kDisabledColour : pressed ? Darker(look->Face) : look->Face;
  // The panel's colour behind the rounded corners.
  const HWND parent = GetParent(item.hwndItem);
  const TPanel* panel = parent != nullptr ? PanelOf(parent) : nullptr;
  const HBRUSH back = CreateSolidBrush(panel != nullptr ? panel->Colour : kPanelColour);
  FillRect(item.hDC, &item.rcItem, back);
  DeleteObject(back);
  const HBRUSH brush = CreateSolidBrush(face);
  const HPEN pen = CreatePen(PS_SOLID, 1, Darker(face));
  const HGDIOBJ old_brush = SelectObject(item.hDC, brush);
  const HGDIOBJ old_pen = SelectObject(item.hDC, pen);
  RoundRect(item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom, 8, 8);
  // GDI does not delete an object that is still selected into a device context, so the old pen and
  // brush go back first.
  SelectObject(item.hDC, old_pen);
  SelectObject(item.hDC, old_brush);
  DeleteObject(pen);
  DeleteObject(brush);

  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, disabled ? RGB(0x6B, 0x72, 0x80) : look->Text);
  if (!look->Small.empty() && look->SmallFont != nullptr) {
    const HGDIOBJ old_font = SelectObject(item.hDC, look->SmallFont);
    RECT corner = item.rcItem;
    InflateRect(&corner, -4, -2);
    DrawTextW(item.hDC, look->Small.c_str(), -1, &corner, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(item.hDC, old_font);
  }
  const int length = GetWindowTextLengthW(item.hwndItem);
  std::wstring caption(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(item.hwndItem, caption.data(), length + 1);
  caption.resize(static_cast<size_t>(length));
  const HGDIOBJ old_font = look->Font != nullptr ? SelectObject(item.hDC, look->Font) : nullptr;
  RECT text = item.rcItem;
  // Leaves the top fifth to the corner text: on a button 50 high the caption is centred in the
  // lower 40, so it sits 5 pixels lower.
  if (!look->Small.empty()) text.top += (text.bottom - text.top) / 5;
  DrawTextW(item.hDC, caption.c_str(), -1, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  if (old_font != nullptr) SelectObject(item.hDC, old_font);
  // Windows sets ODS_NOFOCUSRECT while keyboard cues are hidden, so the frame stays away until the
  // keyboard is used.
  if ((item.itemState & ODS_FOCUS) != 0 && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    RECT focus = item.rcItem;
    InflateRect(&focus, -3, -3);
    DrawFocusRect(item.hDC, &focus);
  }
}

// Callers may pass any position: it is clamped here. With content 900 high and a page of 400 the
// range is 0 to 500; content shorter than the page leaves only 0.
void ScrollPanelTo(HWND window, TPanel& panel, int position) {
  RECT client;
  GetClientRect(window, &client);
  const int page = client.bottom - client.top;
  position = std::clamp(position, 0, std::max(0, panel.ContentHeight - page));
  if (position == panel.Scroll) return;
  // Moves the child windows themselves: going from 0 to 60 shifts them by -60, up. Their places
  // now carry the offset, so Scroll must change by exactly the distance moved or the next scroll
  // starts from a wrong place.
  ScrollWindowEx(window, 0, panel.Scroll - position, nullptr, nullptr, nullptr, nullptr,
                 SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  panel.Scroll = position;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_POS;
  info.nPos = position;
  SetScrollInfo(window, SB_VERT, &info, TRUE);
}

// Messages that come while no TPanel is attached to the window fall through to DefWindowProcW; so
// do the cases that break instead of returning.
LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  TPanel* panel = WindowObject<TPanel>(window, message, lparam);
  switch (message) {
    case WM_NCDESTROY:
      if (panel != nullptr) {
        DeleteObject(panel->Brush);
        delete panel;
      }
      break;
    case WM_ERASEBKGND:
      if (panel != nullptr) {
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wparam), &client, panel->Brush);
        // A nonzero answer tells Windows that the background is done.
        return 1;
      }
      break;
    // The label's own user data is its text colour, put there by MakeLabel. Read-only and disabled
    // edits send this message too; MakeEdit leaves their slot at 0, which is black.
    case WM_CTLCOLORSTATIC:
      if (panel != nullptr) {
        const HDC dc = reinterpret_cast<HDC>(wparam);
        SetTextColor(dc,
                     static_cast<COLORREF>(GetWindowLongPtrW(reinterpret_cast<HWND>(lparam), GWLP_USERDATA)));
        SetBkColor(dc, panel->Colour);
        // Windows fills the control's background with this brush but does not take it over; it
        // remains the panel's until WM_NCDESTROY.
        return reinterpret_cast<LRESULT>(panel->Brush);
      }
      break;
    case WM_DRAWITEM:
      DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case WM_COMMAND:
      // The window the panel belongs to acts on its controls.
      return SendMessageW(GetAncestor(window, GA_ROOT), message, wparam, lparam);
    case WM_VSCROLL:
      if (panel != nullptr) {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        GetScrollInfo(window, SB_VERT, &info);
        int position = panel->Scroll;
        switch (LOWORD(wparam)) {
          case SB_LINEUP:
            position -= kWheelStep / 2;
            break;
          case SB_LINEDOWN:
            position += kWheelStep / 2;
            break;
          case SB_PAGEUP:
            position -= static_cast<int>(info.nPage);
            break;
          case SB_PAGEDOWN:
            position += static_cast<int>(info.nPage);
            break;
          case SB_THUMBTRACK:
          case SB_THUMBPOSITION:
            // The position in wparam has only 16 bits; nTrackPos has the full 32, so tall content
            // can be dragged too.
            position = info.nTrackPos;
            break;
          case SB_TOP:
            position = 0;
            break;
          case SB_BOTTOM:
            // Past the last valid position on purpose; ScrollPanelTo clamps it to the end.
            position = panel->ContentHeight;
            break;
          default:
            break;
        }
        ScrollPanelTo(window, *panel, position);
        return 0;
      }
      break;
    case WM_MOUSEWHEEL:
      // A panel without a scroll bar leaves the wheel to DefWindowProcW, which passes it to the
      // parent, so a scrolling panel around it still moves. Turning the wheel away from the user
      // is positive and scrolls up: one notch is 120 * 60 / 120 = 60 pixels, from 100 to 40.
      if (panel != nullptr && (GetWindowLongW(window, GWL_STYLE) & WS_VSCROLL) != 0) {
        ScrollPanelTo(window, *panel,
                      panel->Scroll - GET_WHEEL_DELTA_WPARAM(wparam) * kWheelStep / WHEEL_DELTA);
        return 0;
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// The panel class lives while any panel may: from the first window of the module to the unload.
TPanelClass& Panels() {
  static TPanelClass panels;
  return panels;
}

struct TCollect {
  HWND Self;
  std::vector<HWND>* Windows;
};

// Gathers only windows that are enabled now, so that nested runs undo just their own work. With a
// box over a modal window, the box's run disables that window and later enables it, while the
// host's window, disabled by the outer run, stays disabled.
BOOL CALLBACK CollectEnabled(HWND other, LPARAM param) {
  auto* collect = reinterpret_cast<TCollect*>(param);
  if (other != collect->Self && IsWindowVisible(other) && IsWindowEnabled(other))
    collect->Windows->push_back(other);
  return TRUE;
}

// GetMessageW takes WM_QUIT off the queue, so it is noted here for the outer runs of this thread,
// which would otherwise go on waiting for messages.
thread_local bool g_quit_seen = false;
thread_local WPARAM g_quit_code = 0;

// Calls of RunModal now active on this thread. At 0 no loop of ours remains to be ended by
// g_quit_seen.
thread_local int g_modal_depth = 0;

}  // namespace

// Looks the module up by an address inside it, which gives the DLL this code is in and not the
// host's executable. The reference count is left alone, so there is nothing to release.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// False for a process on a window station without a visible display, such as a usual service, and
// also when the station cannot be queried.
bool DesktopVisible() {
  USEROBJECTFLAGS flags{};
  const HWINSTA station = GetProcessWindowStation();
  return station != nullptr &&
         GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) != 0 &&
         (flags.dwFlags & WSF_VISIBLE) != 0;
}

// The minus sign makes PixelHeight the height of the characters; a positive value would mean the
// whole cell, with its inner leading, and give smaller letters.
TFont::TFont(const wchar_t* Face, int PixelHeight, bool Bold)
    : font_(CreateFontW(-PixelHeight, 0, 0, 0, Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, Face)) {}

// Controls use the handle without owning it, so a TFont must outlive the windows that were given
// it.
TFont::~TFont() {
  if (font_ != nullptr) DeleteObject(font_);
}

// Registers the class for this module. GetLastError is read straight after the failed call, before
// anything can overwrite it, and a class of that name is replaced only if Windows lets it go,
// which it refuses while a window of the class exists.
TWindowClass::TWindowClass(const wchar_t* Name, WNDPROC Proc, HBRUSH Background) : name_(Name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_DBLCLKS;
  window_class.lpfnWndProc = Proc;
  window_class.hInstance = ThisModule();
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = Background;
  window_class.lpszClassName = Name;
  registered_ = RegisterClassExW(&window_class) != 0;
  if (!registered_ && GetLastError() == ERROR_CLASS_ALREADY_EXISTS &&
      UnregisterClassW(Name, window_class.hInstance)) {
    // Left by an earlier load of the DLL, whose window procedure may be gone: made again with ours.
    registered_ = RegisterClassExW(&window_class) != 0;
  }
}

// Unregistering fails while a window of the class is left, so the windows must be destroyed before
// this object.
TWindowClass::~TWindowClass() {
  if (registered_) UnregisterClassW(name_, ThisModule());
}

TPanelClass::TPanelClass() : class_(kPanelClassName, PanelProc) {}

HWND MakePanel(HWND Parent, COLORREF Colour, int X, int Y, int Width, int Height, DWORD ExtraStyle) {
  // Registers the panel class on first use; CreateWindowExW below finds it by name.
  Panels();
  // Once created, the window owns this object and its brush, and PanelProc frees both at
  // WM_NCDESTROY.
  auto* panel = new TPanel{Colour, CreateSolidBrush(Colour)};
  const HWND window = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClassName, L"",
                                      WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | ExtraStyle, X, Y, Width,
                                      Height, Parent, nullptr, ThisModule(), panel);
  if (window == nullptr) {
    DeleteObject(panel->Brush);
    delete panel;
  }
  return window;
}

// Call it once the panel has its size, and again when the content or the size changes. It first
// scrolls back to 0, which returns the children to their unscrolled places; content that fits then
// gets no scroll bar.
void SetPanelScroll(HWND Panel, int ContentHeight) {
  TPanel* panel = PanelOf(Panel);
  if (panel == nullptr) return;
  ScrollPanelTo(Panel, *panel, 0);
  RECT client;
  GetClientRect(Panel, &client);
  if (ContentHeight <= client.bottom - client.top) {
    panel->ContentHeight = 0;
    ShowScrollBar(Panel, SB_VERT, FALSE);
    return;
  }
  panel->ContentHeight = ContentHeight;
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  // The range includes its end, and Windows stops the thumb at nMax - nPage + 1. For 900 of
  // content and a page of 400 that is 899 - 400 + 1 = 500, the same limit as in ScrollPanelTo.
  info.nMax = ContentHeight - 1;
  info.nPage = static_cast<UINT>(client.bottom - client.top);
  info.nPos = 0;
  SetScrollInfo(Panel, SB_VERT, &info, TRUE);
}

// For a child window the menu argument carries the control id. BS_OWNERDRAW makes the parent draw
// the button, so Parent has to be a panel. Answers null when the button cannot be made.
HWND MakeButton(HWND Parent, int Id, std::string_view Caption, const TButtonLook& Look, int X, int Y,
                int Width, int Height) {
  const HWND button = CreateWindowExW(
      0, L"BUTTON", platform::Wide(Caption).c_str(), WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, X, Y,
      Width, Height, Parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), ThisModule(), nullptr);
  if (button == nullptr) return nullptr;
  // The button gets its own copy of the look, freed in ButtonProc. The fonts in it are only
  // handles and must outlive the button.
  SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new TButtonLook(Look)));
  const auto proc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ButtonProc)));
  // Kept from the first button, since ButtonProc passes the messages of every button on to this
  // one procedure.
  if (g_button_proc == nullptr) g_button_proc = proc;
  return button;
}

// The button must come from MakeButton and still exist, as the pointer is not checked. A change
// made through the reference shows at the next painting, which Redraw asks for.
TButtonLook& ButtonLook(HWND Button) {
  return *reinterpret_cast<TButtonLook*>(GetWindowLongPtrW(Button, GWLP_USERDATA));
}

// Only marks the window as needing paint; the drawing follows when its WM_PAINT is handled.
void Redraw(HWND Window) {
  InvalidateRect(Window, nullptr, TRUE);
}

HWND MakeLabel(HWND Parent, int Id, std::string_view Caption, HFONT Font, COLORREF Colour, int X, int Y,
               int Width, int Height, DWORD Style) {
  const HWND label = CreateWindowExW(
      0, L"STATIC", platform::Wide(Caption).c_str(), WS_CHILD | WS_VISIBLE | SS_NOPREFIX | Style, X, Y, Width,
      Height, Parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), ThisModule(), nullptr);
  if (label == nullptr) return nullptr;
  // Holds the colour value itself, not a pointer, so nothing needs freeing; PanelProc reads it in
  // WM_CTLCOLORSTATIC.
  SetWindowLongPtrW(label, GWLP_USERDATA, static_cast<LONG_PTR>(Colour));
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  return label;
}

HWND MakeEdit(HWND Parent, int Id, HFONT Font, int X, int Y, int Width, int Height, DWORD Style) {
  const HWND edit = CreateWindowExW(
      0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | Style, X, Y, Width,
      Height, Parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(Id)), ThisModule(), nullptr);
  if (edit != nullptr) SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  return edit;
}

// Writes only when the text differs: setting an edit's text, even to the same value, sends
// EN_CHANGE and moves the caret to the start.
void SetText(HWND Window, std::string_view Text) {
  const std::wstring wide = platform::Wide(Text);
  const int length = GetWindowTextLengthW(Window);
  std::wstring now(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(Window, now.data(), length + 1);
  now.resize(static_cast<size_t>(length));
  if (now != wide) SetWindowTextW(Window, wide.c_str());
}

std::string GetText(HWND Window) {
  const int length = GetWindowTextLengthW(Window);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  // The length asked for beforehand may be larger than the text, so the count really copied
  // decides where the string ends.
  const int copied = GetWindowTextW(Window, text.data(), length + 1);
  text.resize(static_cast<size_t>(std::max(copied, 0)));
  return platform::Narrow(text);
}

// Width and Height are the inside of the window; the answer is the outer frame in screen
// coordinates, centred in the primary monitor's work area. A frameless 560 by 130 window in a work
// area of 1920 by 1040 at 0,0 starts at 680,455.
RECT CentredFrame(int Width, int Height, DWORD Style, DWORD ExStyle) {
  RECT frame{0, 0, Width, Height};
  AdjustWindowRectEx(&frame, Style, FALSE, ExStyle);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // A frame larger than the work area starts at its left or top edge, so the overflow is on the
  // right or at the bottom.
  const LONG left = work.left + std::max<LONG>(0, ((work.right - work.left) - width) / 2);
  const LONG top = work.top + std::max<LONG>(0, ((work.bottom - work.top) - height) / 2);
  return RECT{left, top, left + width, top + height};
}

// Takes the monitor that Window is on or nearest to, and falls back to the primary one's work
// area.
int WorkAreaHeight(HWND Window) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  const HMONITOR monitor = MonitorFromWindow(Window, MONITOR_DEFAULTTONEAREST);
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) return info.rcWork.bottom - info.rcWork.top;
  RECT work{0, 0, 0, GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work.bottom - work.top;
}

// Returns once Done is true, the thread's loop is told to quit, or GetMessageW fails. Window is
// then hidden but not destroyed; that is left to the caller. Done is a reference read again after
// each message, so the variable behind it must outlive the call.
void RunModal(HWND Window, const bool& Done, const std::function<bool(const MSG&)>& Preview) {
  ++g_modal_depth;
  // The thread's other windows (the host's, a window under this one) take no input meanwhile.
  std::vector<HWND> disabled;
  TCollect collect{Window, &disabled};
  EnumThreadWindows(GetCurrentThreadId(), CollectEnabled, reinterpret_cast<LPARAM>(&collect));
  for (const HWND other : disabled) EnableWindow(other, FALSE);
  ShowWindow(Window, SW_SHOW);
  UpdateWindow(Window);
  SetForegroundWindow(Window);
  MSG message;
  while (!Done && !g_quit_seen) {
    // No window filter: the host's windows on this thread still get their paint and timer messages
    // while they are disabled.
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // The host is ending its loop: this run ends, and so must every run and loop under it.
      g_quit_seen = true;
      g_quit_code = message.wParam;
      break;
    }
    if (got < 0) break;
    // Preview sees a message before anything else, and answering true swallows it.
    if (Preview && Preview(message)) continue;
    // Turns Tab, Enter and Escape into focus moves and commands. A message it has handled must not
    // be dispatched a second time.
    if (IsDialogMessageW(Window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Enabled before Window is hidden: with every other window of the thread disabled, Windows could
  // activate another program's window. A window may have been destroyed during the loop, hence the
  // check.
  for (const HWND other : disabled)
    if (IsWindow(other)) EnableWindow(other, TRUE);
  ShowWindow(Window, SW_HIDE);
  --g_modal_depth;
}

// For use when no modal run is left on this thread. Clearing the flag matters as well, since a
// later RunModal would otherwise end before its first message.
void PostQuitAgain() {
  if (!g_quit_seen) return;
  g_quit_seen = false;
  PostQuitMessage(static_cast<int>(g_quit_code));
}

// Keeps exceptions from leaving a window procedure, where they would unwind through system code.
// The text is made inside the handler, while the exception is still current.
void Guarded(const std::function<void()>& Action) noexcept {
  try {
    Action();
  } catch (...) {
    try {
      RussianMessageBox(DescribeCurrentException(), MB_OK);
    } catch (...) {
      // Not even the message could be shown: the click is lost, the window stays.
    }
  }
}

namespace {

// The message box: drawn like the windows it speaks for, its buttons as large as theirs.
constexpr int kBoxWidth = 560, kBoxBorder = 5, kBoxPad = 16, kBoxGap = 8;
constexpr int kBoxButtonWidth = 160, kBoxButtonHeight = 56;
// No caption or border, so the frame CentredFrame answers is exactly as large as the inside.
constexpr DWORD kBoxStyle = WS_POPUP | WS_CLIPCHILDREN;
// WS_EX_CONTROLPARENT lets the dialog keys reach the buttons inside the nested panels, which carry
// the same style.
constexpr DWORD kBoxExStyle = WS_EX_TOPMOST | WS_EX_CONTROLPARENT;

// One box for one question: answer_ and done_ are not reset, so Run is called once per object. The
// window procedure sets both, and Run reads the answer after its loop.
class TMessageBox {
 public:
  // The mask keeps only the button set: MB_YESNO | MB_ICONQUESTION is treated as MB_YESNO. A set
  // that Run does not know gets a single OK.
  TMessageBox(std::string_view Text, UINT Type)
      : class_(kMessageBoxClass, WindowProc),
        text_(platform::Wide(Text)),
        type_(Type & MB_TYPEMASK),
        text_font_(L"Segoe UI", 18),
        button_font_(L"Segoe UI", 16, true) {}

  int Run() {
    struct TButton {
      int Id;
      const char* Caption;
      COLORREF Face;
    };
    std::vector<TButton> buttons;
    if (type_ == MB_YESNO || type_ == MB_YESNOCANCEL) {
      buttons = {{IDYES, "Да", kSaveColour}, {IDNO, "Нет", kTestColour}};
      if (type_ == MB_YESNOCANCEL) buttons.push_back({IDCANCEL, "Отмена", kCancelColour});
    } else if (type_ == MB_OKCANCEL) {
      buttons = {{IDOK, "ОК", kSaveColour}, {IDCANCEL, "Отмена", kCancelColour}};
    } else {
      buttons = {{IDOK, "ОК", kSaveColour}};
    }
    default_ = buttons.front().Id;
    for (const TButton& button : buttons) {
      if (button.Id == IDCANCEL) escape_ = IDCANCEL;
    }
    // Escape may stand for a lone OK. A Yes/No box keeps escape_ at 0, so neither Escape nor
    // closing answers it.
    if (escape_ == 0 && buttons.size() == 1) escape_ = default_;

    // As high as the wrapped text, within the screen.
    const int text_width = kBoxWidth - 2 * kBoxBorder - 2 * kBoxPad;
    // DT_CALCRECT draws nothing and only extends the bottom of the rectangle. The font must be the
    // label's, or the lines would wrap elsewhere than measured.
    RECT measured{0, 0, text_width, 0};
    const HDC dc = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, text_font_.Get());
    DrawTextW(dc, text_.c_str(), -1, &measured, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    // Everything but the text: 10 + 32 + 8 + 56 = 106. In a work area 1040 high the text may then
    // take up to 1040 - 106 - 40 = 894.
    const int chrome = 2 * kBoxBorder + 2 * kBoxPad + kBoxGap + kBoxButtonHeight;
    const int text_height = std::max<int>(24, std::min<int>(measured.bottom - measured.top + 2,
                                                            WorkAreaHeight(GetActiveWindow()) - chrome - 40));
    const int height = chrome + text_height;

    // Owned by the window it speaks for, so it stays in front of it.
    const HWND owner = GetActiveWindow();
    const RECT frame = CentredFrame(kBoxWidth, height, kBoxStyle, kBoxExStyle);
    window_ = CreateWindowExW(kBoxExStyle, class_.Name(), L"Tolvane.", kBoxStyle, frame.left, frame.top,
                              frame.right - frame.left, frame.bottom - frame.top, owner, nullptr,
                              ThisModule(), this);
    // 0 is none of the button ids, so the caller can tell that nothing was shown.
    if (window_ == nullptr) return 0;
    // The outer panel fills the whole window and the inner one leaves 5 pixels of it uncovered on
    // each side, which makes the coloured border.
    const HWND border = MakePanel(window_, kLabelColour, 0, 0, kBoxWidth, height);
    const HWND panel = MakePanel(border, kPanelColour, kBoxBorder, kBoxBorder, kBoxWidth - 2 * kBoxBorder,
                                 height - 2 * kBoxBorder);
    const HWND label = MakeLabel(panel, id::BoxText, "", text_font_.Get(), kDarkText, kBoxPad, kBoxPad,
                                 text_width, text_height, SS_LEFT);
    SetWindowTextW(label, text_.c_str());
    const int count = static_cast<int>(buttons.size());
    // Aligns the row to the right: two buttons start at 560 - 10 - 16 - 320 - 8 = 206, and the
    // last ends at 534, 16 short of the inner panel's edge.
    int left = kBoxWidth - 2 * kBoxBorder - kBoxPad - count * kBoxButtonWidth - (count - 1) * kBoxGap;
    const int top = kBoxPad + text_height + kBoxGap;
    for (const TButton& button : buttons) {
      const HWND made =
          MakeButton(panel, button.Id, button.Caption, Look(button.Face, kWhite, button_font_.Get()), left,
                     top, kBoxButtonWidth, kBoxButtonHeight);
      if (first_ == nullptr) first_ = made;
      left += kBoxButtonWidth + kBoxGap;
    }
    RunModal(window_, done_);
    // Destroyed while this object is still alive, because WindowProc uses it and the controls use
    // its fonts.
    DestroyWindow(window_);
    // Shown where no window of ours runs its own loop: the host's WM_QUIT goes back to the host.
    if (g_modal_depth == 0) PostQuitAgain();
    // The loop ended without a choice, for instance by WM_QUIT. The cautious answer is taken:
    // Cancel if there is one, No for a Yes/No box, OK for a lone OK.
    if (answer_ == 0) answer_ = escape_ != 0 ? escape_ : buttons.size() > 1 ? buttons[1].Id : default_;
    return answer_;
  }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = WindowObject<TMessageBox>(window, message, lparam);
    if (self != nullptr) {
      switch (message) {
        case WM_COMMAND: {
          int id = LOWORD(wparam);
          // Enter and Escape come as IDOK and IDCANCEL: the first button, and the one that gives up.
          // Enter takes the button that has the focus.
          if (HIWORD(wparam) == 0 && lparam == 0) {
            const HWND focus = GetFocus();
            const int focused = focus != nullptr && IsChild(window, focus) ? GetDlgCtrlID(focus) : 0;
            if (id == IDOK)
              id = focused == IDYES || focused == IDNO || focused == IDCANCEL ? focused : self->default_;
            if (id == IDCANCEL) id = self->escape_;
          }
          // Other ids are ignored, among them the 0 that Escape becomes in a Yes/No box. Setting
          // done_ ends the loop in RunModal.
          if (id == IDOK || id == IDCANCEL || id == IDYES || id == IDNO) {
            self->answer_ = id;
            self->done_ = true;
          }
          return 0;
        }
        case WM_ACTIVATE:
          // The first button has the focus, so Enter and Space take it.
          if (LOWORD(wparam) != WA_INACTIVE && self->first_ != nullptr) SetFocus(self->first_);
          return 0;
        // Not passed to DefWindowProcW, which would destroy the window here; Run does that after
        // its loop.
        case WM_CLOSE:
          if (self->escape_ != 0) {
            self->answer_ = self->escape_;
            self->done_ = true;
          }
          return 0;
        default:
          break;
      }
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  TWindowClass class_;
  std::wstring text_;
  UINT type_;
  TFont text_font_, button_font_;
  HWND window_ = nullptr, first_ = nullptr;
  int default_ = IDOK, escape_ = 0, answer_ = 0;
  bool done_ = false;
};

}  // namespace

// Blocks until the box is answered and gives the id of the chosen button, or 0 when the window
// could not be made.
int RussianMessageBox(std::string_view Text, UINT Type) {
  return TMessageBox(Text, Type).Run();
}

}  // namespace quorvel::ui::win32
