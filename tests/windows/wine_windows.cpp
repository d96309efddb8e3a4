// The DLL's windows under Wine, as an operator meets them: a Windows host loads quorvel.dll and calls
// Quorvel_SetLoginData on its main thread; a second thread plays the operator, clicking the controls
// of the settings window, the on-screen keyboard, the registration window and the message boxes by
// their ids, and reading what they show. The store is read back through Quorvel_Command.
//   wine_windows.exe DLL SERVICE_URL TERMINAL_ADDRESS
// Needs an X display (the script starts Xvfb). Prints one line per check, exits 1 on any failure.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui/win32/control_ids.hpp"

namespace {

namespace id = quorvel::ui::win32::id;
using quorvel::ui::win32::kKeyboardClass;
using quorvel::ui::win32::kMessageBoxClass;
using quorvel::ui::win32::kRegistrationClass;
using quorvel::ui::win32::kSettingsClass;

using CommandFn = char*(__stdcall*)(const char*);
using FreeFn = void(__stdcall*)(char*);
using SetLoginDataFn = int32_t(__stdcall*)(int32_t);

// main fills these four before the first operator thread starts, and afterwards both threads only
// read them, so they need no lock. Once QuitAndUnload has freed the library the function pointers
// lead nowhere, and Command must not be used again.
HMODULE g_plugin;
CommandFn g_command;
FreeFn g_free;
SetLoginDataFn g_set_login_data;
// Check runs on the host's thread as well as on the operator's, hence the atomic counters.
std::atomic<int> g_passed{0}, g_failed{0};

// The name fields of the settings window, by their place in its list of text fields.
constexpr int kZnk = 2, kPin = 4, kName = 5, kBin = 6;

// With a length of -1 the converter also writes the closing null and counts it, which is why one
// unit is popped at the end. UTF-16 never needs more units than UTF-8 needs bytes, so size + 1 is
// enough: "Да" is 4 bytes, the buffer holds 5, the call returns 3 and 2 units remain. A failed
// conversion returns 0 and gives an empty string, which must not be popped.
std::wstring Wide(const std::string& utf8) {
  std::wstring out(utf8.size() + 1, L'\0');
  out.resize(static_cast<size_t>(
      MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), static_cast<int>(out.size()))));
  if (!out.empty()) out.pop_back();
  return out;
}

// The reverse of Wide, with four bytes reserved per unit as an upper bound. "Тест2" gets a buffer
// of 21 bytes, the call returns 10 with the null, and 9 bytes are left.
std::string Narrow(const std::wstring& wide) {
  std::string out(wide.size() * 4 + 1, '\0');
  out.resize(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, out.data(),
                                                     static_cast<int>(out.size()), nullptr, nullptr)));
  if (!out.empty()) out.pop_back();
  return out;
}

// Detail is evaluated on every call, passed or not, and usually by a separate read of the window.
// After a timed-out wait it may therefore show a text newer than the one the condition last saw.
void Check(bool ok, const std::string& what, const std::string& detail = {}) {
  ++(ok ? g_passed : g_failed);
  if (ok)
    std::printf("ok - %s\n", what.c_str());
  else
    std::printf("not ok - %s\n    %s\n", what.c_str(), detail.c_str());
  // Flushed line by line, so the output shows how far the run came even if a later step hangs and
  // the process is killed.
  std::fflush(stdout);
}

// The answer is memory of the DLL and has to go back through its own Quorvel_Free, so it is copied
// first. A null answer becomes the text "(null)", which then fails the caller's search and shows
// up in the detail.
std::string Command(const std::string& request) {
  char* answer = g_command(request.c_str());
  std::string copy = answer != nullptr ? answer : "(null)";
  if (answer != nullptr) g_free(answer);
  return copy;
}

// Polls every 20 ms on the calling thread. The condition is tried before the clock is looked at,
// so it runs at least once whatever the limit. Conditions may have side effects: the Wait
// functions use theirs to hand out the window they found.
bool Eventually(const std::function<bool()>& condition, int milliseconds = 20000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    Sleep(20);
  }
  return true;
}

HWND FindTop(const wchar_t* window_class) {
  const HWND window = FindWindowW(window_class, nullptr);
  // A window that exists but is hidden counts as absent. WaitTop and Gone both rest on this, so
  // hiding a window is as good as destroying it for them.
  return window != nullptr && IsWindowVisible(window) ? window : nullptr;
}

HWND WaitTop(const wchar_t* window_class) {
  HWND window = nullptr;
  // The assignment inside the condition keeps the last result: the window on success, null when
  // the time ran out.
  Eventually([&] { return (window = FindTop(window_class)) != nullptr; });
  return window;
}

bool Gone(const wchar_t* window_class) {
  return Eventually([&] { return FindTop(window_class) == nullptr; });
}

// Every window under Root, at any depth: the rows of a window are panels holding their controls.
// Windows calls the enumeration's callback as CALLBACK (stdcall), which a lambda on 32-bit Windows is
// only when it says so.
std::vector<HWND> Descendants(HWND root) {
  std::vector<HWND> all;
  EnumChildWindows(
      root,
      [](HWND child, LPARAM list) CALLBACK -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// GetDlgItem looks at direct children only and would miss a control inside a row's panel, so the
// whole tree is searched. The first control with the id wins; null when there is none.
HWND Control(HWND root, int control_id) {
  for (const HWND child : Descendants(root))
    if (GetDlgCtrlID(child) == control_id) return child;
  return nullptr;
}

// For a window of the same process GetWindowTextW sends WM_GETTEXT to the thread that owns it, so
// the operator waits here until that thread handles messages. Texts are cut at 1023 units, and a
// missing window reads as "(no window)" so that a failed check explains itself.
std::string Text(HWND window) {
  if (window == nullptr) return "(no window)";
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1024);
  return Narrow(text);
}

std::string TextOf(HWND root, int control_id) {
  return Text(Control(root, control_id));
}

// A click as the operator's touch gives it: the button presses itself on the window's own thread.
void Click(HWND button) {
  // Posted, not sent: a sent click returns only when its handler does, and a handler that opens a
  // modal window would hold the operator back from the very window it has to answer. As a result
  // nothing has happened yet when this returns, and callers must wait for the effect.
  PostMessageW(button, BM_CLICK, 0, 0);
}

void ClickId(HWND root, int control_id) {
  Click(Control(root, control_id));
}

// The visible key of the keyboard that reads Caption.
HWND Key(HWND keyboard, const std::string& caption) {
  for (const HWND child : Descendants(keyboard)) {
    const int control_id = GetDlgCtrlID(child);
    // The caption must match exactly, including upper case, and visibility picks the layout that
    // is on show. Controls with ids below RussianKeys are not taken for keys.
    if (control_id >= id::RussianKeys && IsWindowVisible(child) && Text(child) == caption) return child;
  }
  return nullptr;
}

// Measured without frame and title bar, so the expected sizes do not depend on how Wine decorates
// the window.
SIZE ClientSize(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return SIZE{client.right - client.left, client.bottom - client.top};
}

// Whether a label is as high as its wrapped text needs (Detail says what was measured).
bool FitsText(HWND label, std::string& detail, int* line_height = nullptr, int* lines = nullptr) {
  RECT client{};
  GetClientRect(label, &client);
  const HDC dc = GetDC(label);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(label, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  const std::wstring text = Wide(Text(label));
  RECT needed{0, 0, client.right, 0};
  DrawTextW(dc, text.c_str(), -1, &needed, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  const int count = (needed.bottom + metrics.tmHeight / 2) / std::max<int>(1, metrics.tmHeight);
  if (line_height != nullptr) *line_height = metrics.tmHeight;
  if (lines != nullptr) *lines = count;
  detail = std::to_string(count) + " lines of " + std::to_string(metrics.tmHeight) + " px need " +
           std::to_string(needed.bottom) + " px; the label is " + std::to_string(client.bottom) + " px high";
  return client.bottom >= needed.bottom;
}

// Whether the text of a label shows whole as it is on the screen now, without asking for a redraw: the
// label fits its text, and its pixels on the screen carry the background and text down to its last line.
bool ShowsWholeText(HWND label, std::string& detail) {
  int line_height = 0, lines = 0;
  const bool fits = FitsText(label, detail, &line_height, &lines);
  RECT client{};
  GetClientRect(label, &client);
  // The screen's pixels where the label is, as the operator sees them.
  POINT origin{0, 0};
  ClientToScreen(label, &origin);
  const int width = client.right, height = client.bottom;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  int last_ink = -1, first_ink = -1, background = 0;
  const auto* pixels = static_cast<const uint32_t*>(bits);
  for (int y = 0; bits != nullptr && y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint32_t p = pixels[y * width + x];
      const uint32_t sum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
      // Darker than the panel's light grey is the text's ink; the panel's own light grey is there too.
      if (sum < 3 * 0xC0) {
        if (first_ink < 0) first_ink = y;
        last_ink = y;
      } else if (sum > 3 * 0xE8) {
        ++background;
      }
    }
  }
  SelectObject(memory, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  detail += ", ink from " + std::to_string(first_ink) + " to " + std::to_string(last_ink) + " on " +
            std::to_string(background) + " background pixels";
  return fits && background > width * height / 2 && first_ink >= 0 &&
         last_ink - first_ink > (lines - 1) * line_height;
}

// A message box of this process.
HWND FindBox() {
  struct TFind {
    HWND Box = nullptr;
  } find;
  EnumWindows(
      [](HWND window, LPARAM param) CALLBACK -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (std::wstring(name) == kMessageBoxClass && process == GetCurrentProcessId() &&
            IsWindowVisible(window)) {
          reinterpret_cast<TFind*>(param)->Box = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.Box;
}

HWND WaitBox() {
  HWND box = nullptr;
  Eventually([&] { return (box = FindBox()) != nullptr; });
  return box;
}

// What the box says: its static texts together.
std::string BoxText(HWND box) {
  // The pieces are joined without a separator in the order of enumeration, so callers search the
  // result with find instead of comparing it whole.
  std::string text;
  for (const HWND child : Descendants(box)) {
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    if (std::wstring(name) == L"Static") text += Text(child);
  }
  return text;
}

// Checks that the box's buttons are as large as the windows' own touch buttons and that its text shows
// whole, then touches the button.
void Answer(HWND box, int button) {
  for (const int each : {IDOK, IDYES, IDNO, IDCANCEL}) {
    const HWND control = Control(box, each);
    if (control == nullptr) continue;
    const SIZE size = ClientSize(control);
    Check(size.cx >= 150 && size.cy >= 56, "the box's \"" + Text(control) + "\" is sized for a finger",
          std::to_string(size.cx) + " x " + std::to_string(size.cy));
  }
  Click(Control(box, button));
}

// With QUORVEL_SHOTS set (a Linux folder the script watches), asks for a picture of Window: writes
// its screen rectangle into NAME.req there and waits until the script has taken the picture.
void Picture(HWND window, const std::string& name) {
  char folder[1024] = {};
  if (window == nullptr || GetEnvironmentVariableA("QUORVEL_SHOTS", folder, sizeof folder) == 0 ||
      folder[0] == 0)
    return;
  // Wine shows the Linux root as drive Z:, so a folder "/tmp/shots" and the name "win32-settings"
  // give "Z:\tmp\shots\win32-settings".
  std::string path = std::string("Z:") + folder + "\\" + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  // Let the window finish painting first.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  Sleep(300);
  RECT rect{};
  GetWindowRect(window, &rect);
  // The rectangle is written under a .tmp name and renamed only after the file is closed, so the
  // script cannot pick up a half-written request.
  if (FILE* file = std::fopen((path + ".tmp").c_str(), "wb")) {
    std::fprintf(file, "%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left,
                 rect.bottom - rect.top);
    std::fclose(file);
    MoveFileA((path + ".tmp").c_str(), (path + ".req").c_str());
    // The script answers by removing the request. After 10 seconds the test goes on without
    // counting a failure, as pictures are not part of the result.
    Eventually([&] { return GetFileAttributesA((path + ".req").c_str()) == INVALID_FILE_ATTRIBUTES; }, 10000);
  }
}

// Runs the operator on a thread of its own while the host's thread is inside Quorvel_SetLoginData.
int32_t WithOperator(const std::function<void()>& operator_steps) {
  // The thread has to start first because the call on the next line blocks while the window is up.
  // The steps therefore begin by waiting for the window and must end with it closing, otherwise
  // the host's call does not come back.
  std::thread operator_thread(operator_steps);
  const int32_t result = g_set_login_data(0);
  operator_thread.join();
  return result;
}

void TypeOnKeyboard(HWND keyboard, const std::vector<std::string>& keys) {
  // Clicks posted to one thread are handled in the order they were posted, so no pause is needed
  // between keys. Each key is looked up at once, though, so the wanted layout must already be on
  // show when this is called.
  for (const std::string& caption : keys) {
    const HWND key = Key(keyboard, caption);
    if (key == nullptr) {
      Check(false, "the keyboard has the key \"" + caption + "\"");
      return;
    }
    Click(key);
  }
}

// The user's path: a keyboard button, keys, "Принять", "Сохранить"; the keyboard's "Закрыть" too.
void SettingsAndKeyboard() {
  const int32_t result = WithOperator([] {
    const HWND settings = WaitTop(kSettingsClass);
    Check(settings != nullptr, "Quorvel_SetLoginData shows the settings window");
    if (settings == nullptr) return;
    const SIZE size = ClientSize(settings);
    Check(size.cx == 590 && size.cy >= 300 && size.cy <= 768,
          "the settings window is 590 wide, fitted to its rows",
          std::to_string(size.cx) + " x " + std::to_string(size.cy));
    Check(Text(settings) == "Tolvane. Plugins", "its caption", Text(settings));
    Check(TextOf(settings, id::FieldLabel + kZnk) == "ID терминала SmartPOS:",
          "the terminal ID row's caption", TextOf(settings, id::FieldLabel + kZnk));
    Check(TextOf(settings, id::FieldEdit + kName) == "ТОО «Тестовая организация»",
          "the name field holds the stored name", TextOf(settings, id::FieldEdit + kName));
    Check(!IsWindowVisible(Control(settings, id::FieldEdit + 0)), "the login row is hidden");
    Check(TextOf(settings, id::LibName) == "API Quorvel", "the library's name",
          TextOf(settings, id::LibName));
    Check(TextOf(settings, id::KaspiState).rfind("Интеграция не зарегистрирована", 0) == 0,
          "the registration state under \"Регистрация\"", TextOf(settings, id::KaspiState));
    Picture(settings, "win32-settings");

    // A second opening while the window is up shows no second window.
    Check(g_set_login_data(0) == 1, "a second Quorvel_SetLoginData while the window is up answers 1");
    int windows = 0;
    EnumWindows(
        [](HWND window, LPARAM count) CALLBACK -> BOOL {
          wchar_t name[64] = {};
          GetClassNameW(window, name, 64);
          if (std::wstring(name) == kSettingsClass && IsWindowVisible(window))
            ++*reinterpret_cast<int*>(count);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    Check(windows == 1, "and leaves one settings window", std::to_string(windows));

    ClickId(settings, id::FieldKey + kName);
    HWND keyboard = WaitTop(kKeyboardClass);
    Check(keyboard != nullptr, "the name's keyboard button opens the on-screen keyboard");
    if (keyboard == nullptr) return;
    const SIZE keyboard_size = ClientSize(keyboard);
    Check(keyboard_size.cx == 790 && keyboard_size.cy == 387, "the keyboard is 790 x 387",
          std::to_string(keyboard_size.cx) + " x " + std::to_string(keyboard_size.cy));
    int keys = 0;
    for (const HWND child : Descendants(keyboard)) {
      RECT rect{};
      GetWindowRect(child, &rect);
      if (GetDlgCtrlID(child) >= id::RussianKeys && IsWindowVisible(child) && rect.right - rect.left >= 40)
        ++keys;
    }
    Check(keys >= 55, "the Russian layout shows its keys", std::to_string(keys) + " keys");
    Check(TextOf(keyboard, id::KeyboardText).empty(), "the keyboard's field starts empty");
    Picture(keyboard, "win32-keyboard-russian");
    TypeOnKeyboard(keyboard, {"Shift", "Т", "Е", "С", "Т"});
    ClickId(keyboard, id::KeyboardLanguage);
    Check(Eventually([&] { return TextOf(keyboard, id::KeyboardLanguage) == "Сменить язык: АНГЛИСКИЙ"; }),
          "the language button switches to English", TextOf(keyboard, id::KeyboardLanguage));
    Picture(keyboard, "win32-keyboard-english");
    TypeOnKeyboard(keyboard, {"Q", "Back", "2"});
    Check(Eventually([&] { return TextOf(keyboard, id::KeyboardText) == "Тест2"; }),
          "the touched keys type \"Тест2\" (Shift for one key, Backspace)",
          TextOf(keyboard, id::KeyboardText));
    ClickId(keyboard, id::KeyboardAccept);
    Check(Gone(kKeyboardClass), "\"Принять\" closes the keyboard");
    Check(Eventually([&] { return TextOf(settings, id::FieldEdit + kName) == "Тест2"; }),
          "and the typed text is in the name field", TextOf(settings, id::FieldEdit + kName));

    ClickId(settings, id::FieldKey + kBin);
    keyboard = WaitTop(kKeyboardClass);
    Check(keyboard != nullptr && TextOf(keyboard, id::KeyboardText).empty(),
          "the BIN's keyboard opens empty, whatever the field holds");
    ClickId(keyboard, id::KeyboardClose);
    Check(Gone(kKeyboardClass) &&
              Eventually([&] { return TextOf(settings, id::FieldEdit + kBin) == "123456789012"; }),
          "\"Закрыть\" leaves the field that opened it as it was", TextOf(settings, id::FieldEdit + kBin));

    ClickId(settings, id::Nds);
    Check(Eventually([&] { return TextOf(settings, id::Nds) == "Да"; }), "the VAT switch turns to \"Да\"");

    ClickId(settings, id::Save);
    const HWND box = WaitBox();
    Check(BoxText(box).find("Сохранение завершено") != std::string::npos,
          "\"Сохранить\" says \"Сохранение завершено\"", BoxText(box));
    Check(TextOf(box, IDOK) == "ОК", "its button reads \"ОК\"", TextOf(box, IDOK));
    Answer(box, IDOK);
    Check(Gone(kSettingsClass), "and the settings window closes");
  });
  Check(result == 1, "Quorvel_SetLoginData answers 1");
  const std::string name = Command(R"({"command":"settings.get","name":"NAM"})");
  Check(name.find("Тест2") != std::string::npos, "the typed name is in the store", name);
  const std::string bin = Command(R"({"command":"settings.get","name":"BIN"})");
  Check(bin.find("123456789012") != std::string::npos, "the BIN keeps its stored value", bin);
  const std::string nds = Command(R"({"command":"settings.get","name":"NDS"})");
  Check(nds.find("\"value\":\"1\"") != std::string::npos, "the VAT switch is stored on", nds);
}

// "Регистрация": send the request (answering the question "Да"), fetch the tokens, close.
void Registration() {
  const int32_t result = WithOperator([] {
    const HWND settings = WaitTop(kSettingsClass);
    if (settings == nullptr) return Check(false, "the settings window opens again");
    ClickId(settings, id::KaspiRegister);
    const HWND reg = WaitTop(kRegistrationClass);
    Check(reg != nullptr, "\"Регистрация\" opens the registration window");
    if (reg == nullptr) return;
    const SIZE size = ClientSize(reg);
    Check(size.cx == 620 && size.cy == 340, "the registration window is 620 x 340",
          std::to_string(size.cx) + " x " + std::to_string(size.cy));
    Check(TextOf(reg, id::RegMain) == "Интеграция не зарегистрирована", "nothing registered yet",
          TextOf(reg, id::RegMain));
    Check(TextOf(reg, id::RegCancel) == "Закрыть" && !IsWindowEnabled(Control(reg, id::RegFetch)),
          "\"Закрыть\", and nothing to fetch");
    Picture(reg, "win32-registration");

    ClickId(reg, id::RegSend);
    HWND box = WaitBox();
    Check(BoxText(box).find("Начать регистрацию интеграции?") != std::string::npos, "the send question",
          BoxText(box));
    Check(TextOf(box, IDYES) == "Да" && TextOf(box, IDNO) == "Нет" && Control(box, IDCANCEL) == nullptr,
          "its buttons read \"Да\" and \"Нет\"", TextOf(box, IDYES) + " " + TextOf(box, IDNO));
    std::string box_measured;
    Check(FitsText(Control(box, id::BoxText), box_measured), "the question's text has room for all of it",
          box_measured);
    Answer(box, IDYES);
    Check(Eventually([&] { return IsWindowEnabled(Control(reg, id::RegFetch)) != 0; }),
          "the request is sent on its own thread: \"Получить токены\" becomes available",
          TextOf(reg, id::RegMain));
    Check(TextOf(reg, id::RegCancel) == "Отмена", "with a pending request the left button reads \"Отмена\"");
    // The step's answer takes two lines, where the wait before it took one.
    std::string painted;
    const bool whole = Eventually([&] { return ShowsWholeText(Control(reg, id::RegMain), painted); }, 3000);
    Check(whole, "the step's answer shows whole, every line of it painted",
          TextOf(reg, id::RegMain) + ": " + painted);
    Picture(reg, "win32-registration-pending");

    ClickId(reg, id::RegFetch);
    Check(Eventually([&] {
            return !IsWindowEnabled(Control(reg, id::RegFetch)) &&
                   IsWindowEnabled(Control(reg, id::RegSend)) && TextOf(reg, id::RegCancel) == "Закрыть";
          }),
          "the tokens are fetched: nothing pending any more", TextOf(reg, id::RegMain));
    ClickId(reg, id::RegCancel);
    Check(Gone(kRegistrationClass), "\"Закрыть\" closes the registration window without a question");
    Check(Eventually([&] { return TextOf(settings, id::KaspiState).rfind("Зарегистрирована", 0) == 0; }),
          "the settings window shows the new registration state", TextOf(settings, id::KaspiState));
    ClickId(settings, id::CancelClient);
    Check(Gone(kSettingsClass), "\"Отмена\" closes the settings window");
  });
  Check(result == 1, "Quorvel_SetLoginData answers 1 after the registration");
  const std::string state = Command(R"({"command":"register.state"})");
  Check(state.find("Зарегистрирована") != std::string::npos, "the integration is registered in the store",
        state);
}

// The host's loop ends while the windows are up: they close, the WM_QUIT reaches the host, and the DLL
// unloads.
void QuitAndUnload() {
  // Taken here because inside the lambda the same call would give the operator's thread.
  const DWORD host_thread = GetCurrentThreadId();
  const auto started = GetTickCount();
  const int32_t result = WithOperator([host_thread] {
    const HWND settings = WaitTop(kSettingsClass);
    if (settings == nullptr) return Check(false, "the settings window opens a third time");
    ClickId(settings, id::FieldKey + kZnk);
    Check(WaitTop(kKeyboardClass) != nullptr, "the keyboard is open over it");
    // The message goes to the thread's queue, not to a window. 7 is the exit code carried in
    // wParam, looked for again after the call to prove that the same quit came through.
    PostThreadMessageW(host_thread, WM_QUIT, 7, 0);
    Check(Gone(kKeyboardClass) && Gone(kSettingsClass),
          "a WM_QUIT closes the keyboard and the settings window");
  });
  // The unsigned difference of two tick counts stays right even when the counter wraps around
  // between them.
  Check(result == 1 && GetTickCount() - started < 30000, "Quorvel_SetLoginData returns");
  MSG message{};
  // The loops inside the DLL have already taken this message to learn of the quit, so it can be
  // found here only if the DLL posted it again. PM_REMOVE takes it out of the queue for good.
  const bool quit = PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
  Check(quit && message.wParam == 7, "the WM_QUIT is there again for the host's own loop");
  // This must stay ahead of FreeLibrary, since Command calls into the DLL.
  const std::string znk = Command(R"({"command":"settings.get","name":"ZNK"})");
  Check(znk.find("30001234") != std::string::npos, "nothing was saved", znk);
  Check(FreeLibrary(g_plugin) != 0, "FreeLibrary after the windows");
  // FreeLibrary succeeds as soon as one reference is dropped, which does not show that the module
  // is gone. GetModuleHandleW adds no reference of its own, so polling it does not keep the DLL
  // loaded.
  Check(Eventually([] { return GetModuleHandleW(L"quorvel.dll") == nullptr; }, 10000), "the DLL unloads");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: wine_windows.exe DLL SERVICE_URL TERMINAL_ADDRESS\n");
    return 2;
  }
  g_plugin = LoadLibraryW(Wide(argv[1]).c_str());
  // The comma records the failure and then yields 1 as the exit code.
  if (g_plugin == nullptr) return Check(false, "LoadLibrary"), 1;
  // The step through void (*)() is the neutral function pointer type, which GCC accepts without a
  // warning about mismatched function types.
  g_command =
      reinterpret_cast<CommandFn>(reinterpret_cast<void (*)()>(GetProcAddress(g_plugin, "Quorvel_Command")));
  g_free = reinterpret_cast<FreeFn>(reinterpret_cast<void (*)()>(GetProcAddress(g_plugin, "Quorvel_Free")));
  g_set_login_data = reinterpret_cast<SetLoginDataFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(g_plugin, "Quorvel_SetLoginData")));
  if (g_command == nullptr || g_free == nullptr || g_set_login_data == nullptr)
    return Check(false, "the exports"), 1;

  // A clean start, whatever an earlier test left in the prefix; and a clean end for the next.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tolvane");
  // Later checks compare with these values: ZNK after the quit, NAM in the first window, BIN after
  // the keyboard is closed. They are pasted into the JSON as they are, so none may hold a quote or
  // a backslash.
  const std::string settings[][2] = {
      {"WEB", argv[2]},        {"PIN", argv[3]}, {"ZNK", "30001234"}, {"NAM", "ТОО «Тестовая организация»"},
      {"BIN", "123456789012"}, {"TOUT", "3000"}, {"SCN", "0"}};
  for (const auto& [name, value] : settings) {
    const std::string answer =
        Command(R"({"command":"settings.set","name":")" + name + R"(","value":")" + value + R"("})");
    if (answer.find("\"ok\":true") == std::string::npos)
      return Check(false, "settings.set " + name, answer), 1;
  }
  Command(R"({"command":"iak.set","value":"wine-integrator-key"})");
  Command(R"({"command":"token","token":"wine-system-token"})");

  // The order matters: Registration expects a store that is not yet registered, and QuitAndUnload
  // must come last because it unloads the DLL.
  SettingsAndKeyboard();
  Registration();
  QuitAndUnload();
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Tolvane");
  std::printf("%d passed, %d failed\n", g_passed.load(), g_failed.load());
  return g_failed.load() == 0 ? 0 : 1;
}
