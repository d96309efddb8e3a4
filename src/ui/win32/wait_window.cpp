// The wait window: borderless, 453 x 158, centred, a light panel with the blue caption "ПОЖАЛУЙСТА
// ПОДОЖДИТЕ" whose dots cycle once a second, and a close button in the top right corner from the
// moment TWaitTicker says. The host's messages keep flowing while it shows.
#include "ui/win32/wait_window.hpp"

#include <windows.h>

#include "model/state.hpp"
#include "platform/win32/wide.hpp"
#include "ui/wait.hpp"
#include "ui/win32/controls.hpp"

namespace quorvel {
namespace {

constexpr int kClientWidth = 453;
constexpr int kClientHeight = 158;
constexpr int kInnerBorder = 5;
constexpr int kButtonWidth = 37;
constexpr int kButtonHeight = 33;
constexpr int kFontHeight = 29;
constexpr COLORREF kPanelColour = RGB(243, 244, 246);
constexpr COLORREF kCaptionColour = RGB(71, 110, 154);
constexpr UINT_PTR kTickTimer = 1;
constexpr int kCloseButtonId = 1;
constexpr DWORD kPassMilliseconds = 100;
constexpr wchar_t kClassName[] = L"Tolvane.Quorvel.Wait";

// What one wait window shows; the window procedure finds it through the window's user data.
struct TWaitWindow {
  explicit TWaitWindow(int32_t close_after) : Ticker(close_after) {}
  TWaitTicker Ticker;
  std::wstring Caption = platform::Wide(kWaitCaption);
  HWND Button = nullptr;
  HFONT Font = nullptr;
  HBRUSH Panel = nullptr;
};

using ui::win32::DesktopVisible;
using ui::win32::RussianMessageBox;
using ui::win32::ThisModule;

void Paint(HWND window, const TWaitWindow& wait) {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window, &paint);
  RECT client;
  GetClientRect(window, &client);
  FillRect(dc, &client, wait.Panel);
  const HGDIOBJ old_font = SelectObject(dc, wait.Font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, kCaptionColour);
  RECT text = client;
  InflateRect(&text, -kInnerBorder, -kInnerBorder);
  // Centred both ways, wrapped: measure the wrapped height first, then place it in the middle.
  RECT measured = text;
  DrawTextW(dc, wait.Caption.c_str(), -1, &measured, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
  const int offset = ((text.bottom - text.top) - (measured.bottom - measured.top)) / 2;
  text.top += offset > 0 ? offset : 0;
  DrawTextW(dc, wait.Caption.c_str(), -1, &text, DT_CENTER | DT_WORDBREAK);
  SelectObject(dc, old_font);
  EndPaint(window, &paint);
}

// The close button's picture: a cross in the caption's colour.
void DrawCloseButton(const DRAWITEMSTRUCT& item) {
  const HBRUSH panel = CreateSolidBrush(kPanelColour);
  FillRect(item.hDC, &item.rcItem, panel);
  DeleteObject(panel);
  const HPEN pen = CreatePen(PS_SOLID, 3, kCaptionColour);
  const HGDIOBJ old_pen = SelectObject(item.hDC, pen);
  const int cx = (item.rcItem.left + item.rcItem.right) / 2;
  const int cy = (item.rcItem.top + item.rcItem.bottom) / 2;
  constexpr int arm = 8;
  MoveToEx(item.hDC, cx - arm, cy - arm, nullptr);
  LineTo(item.hDC, cx + arm + 1, cy + arm + 1);
  MoveToEx(item.hDC, cx + arm, cy - arm, nullptr);
  LineTo(item.hDC, cx - arm - 1, cy + arm + 1);
  SelectObject(item.hDC, old_pen);
  DeleteObject(pen);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* wait = ui::win32::WindowObject<TWaitWindow>(window, message, lparam);
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the paint fills it all
    case WM_PAINT:
      if (wait != nullptr) {
        Paint(window, *wait);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wait != nullptr && wparam == kTickTimer) {
        const TWaitTicker::TTick tick = wait->Ticker.Tick();
        wait->Caption = platform::Wide(tick.Caption);
        if (tick.CloseButton && !IsWindowVisible(wait->Button)) {
          ShowWindow(wait->Button, SW_SHOW);
          BringWindowToTop(wait->Button);
        }
        InvalidateRect(window, nullptr, FALSE);
        return 0;
      }
      break;
    case WM_DRAWITEM:
      if (wparam == kCloseButtonId) {
        DrawCloseButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
        return TRUE;
      }
      break;
    case WM_SETCURSOR:
      if (wait != nullptr && reinterpret_cast<HWND>(wparam) == wait->Button) {
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
      }
      break;
    case WM_COMMAND:
      if (LOWORD(wparam) == kCloseButtonId && HIWORD(wparam) == BN_CLICKED) {
        InterruptWait();  // the work goes on; the wait ends as given up
        return 0;
      }
      break;
    case WM_CLOSE:
      return 0;  // only the close button or the end of the work closes it
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool RegisterWindowClass(HINSTANCE module) {
  WNDCLASSEXW existing{};
  existing.cbSize = sizeof existing;
  if (GetClassInfoExW(module, kClassName, &existing)) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = module;
  window_class.hCursor = LoadCursorW(nullptr, IDC_WAIT);
  window_class.lpszClassName = kClassName;
  return RegisterClassExW(&window_class) != 0;
}

// The window, or nullptr when none can be made (no desktop, no window station of use).
HWND CreateWaitWindow(TWaitWindow& wait) {
  const HINSTANCE module = ThisModule();
  if (!DesktopVisible() || !RegisterWindowClass(module)) return nullptr;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, WS_POPUP, FALSE, WS_EX_TOOLWINDOW);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int left = work.left + ((work.right - work.left) - width) / 2;
  const int top = work.top + ((work.bottom - work.top) - height) / 2;
  // No owner: the host's windows stay usable, as the wait is not modal.
  const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kClassName, L"Tolvane. Level #8",
                                      WS_POPUP, left, top, width, height, nullptr, nullptr, module, &wait);
  if (window == nullptr) return nullptr;
  wait.Font =
      CreateFontW(-kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
  wait.Panel = CreateSolidBrush(kPanelColour);
  wait.Button = CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | BS_OWNERDRAW, kClientWidth - kButtonWidth, 0,
                                kButtonWidth, kButtonHeight, window, reinterpret_cast<HMENU>(kCloseButtonId),
                                module, nullptr);
  SetTimer(window, kTickTimer, 1000, nullptr);
  return window;
}

void DestroyWaitWindow(HWND window, TWaitWindow& wait) {
  if (window == nullptr) return;
  KillTimer(window, kTickTimer);
  DestroyWindow(window);
  if (wait.Font != nullptr) DeleteObject(wait.Font);
  if (wait.Panel != nullptr) DeleteObject(wait.Panel);
}

// The host's forms that the wait window must stay in front of.
void KeepInFrontOfHost(HWND window) {
  wchar_t caption[64] = {};
  const HWND active = GetActiveWindow();
  if (active == nullptr || active == window) return;
  GetWindowTextW(active, caption, 64);
  const std::wstring_view text(caption);
  if (text == L"Tolvane." || text == L"Tolvane. Front-Office")
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

class TWin32UserInterface final : public IUserInterface {
 public:
  void ShowInfo(const std::string& text) override {
    if (!DesktopVisible()) return HeadlessUserInterface().ShowInfo(text);
    RussianMessageBox(text, MB_OK | MB_ICONINFORMATION);
  }

  void ShowMessage(const std::string& text) override {
    if (!DesktopVisible()) return HeadlessUserInterface().ShowInfo(text);
    RussianMessageBox(text, MB_OK);
  }

  bool AskYesNo(const std::string& text) override {
    if (!DesktopVisible()) return false;
    return RussianMessageBox(text, MB_YESNO | MB_ICONQUESTION) == IDYES;
  }

  TAnswer AskYesNoCancel(const std::string& text) override {
    if (!DesktopVisible()) return TAnswer::Cancel;
    switch (RussianMessageBox(text, MB_YESNOCANCEL | MB_ICONQUESTION)) {
      case IDYES:
        return TAnswer::Yes;
      case IDNO:
        return TAnswer::No;
      default:
        return TAnswer::Cancel;
    }
  }

  void RunWait(TCompletion& Done, int32_t CloseAfterSeconds) override {
    TWaitWindow wait(CloseAfterSeconds);
    const HWND window = CreateWaitWindow(wait);
    bool shown = false;
    bool quit = false;
    WPARAM quit_code = 0;
    while (!Done.IsSet() && !WaitCancelled) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
          // The host's own loop must still see it: handed back once the wait is over.
          quit = true;
          quit_code = message.wParam;
          continue;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (window != nullptr && !shown) {
        ShowWindow(window, SW_SHOWNOACTIVATE);
        UpdateWindow(window);
        shown = true;
      }
      if (window != nullptr) KeepInFrontOfHost(window);
      if (Done.IsSet() || WaitCancelled) break;
      // Until a message comes or the pass is over; the completion is looked at every pass.
      MsgWaitForMultipleObjectsEx(0, nullptr, kPassMilliseconds, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    DestroyWaitWindow(window, wait);
    if (quit) PostQuitMessage(static_cast<int>(quit_code));
  }
};

}  // namespace

std::shared_ptr<IUserInterface> MakeWin32UserInterface() {
  return std::make_shared<TWin32UserInterface>();
}

}  // namespace quorvel
