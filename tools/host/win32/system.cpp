// The host on Windows: LoadLibraryW, the wide command line, the console in UTF-8, Ctrl+C through the
// console's control handler (which the system calls on a thread of its own).
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <mutex>

#include "platform/win32/wide.hpp"
#include "system.hpp"

namespace quorvel::host::system {

void* OpenLibrary(const std::string& path, std::string& why) {
  HMODULE library = LoadLibraryW(platform::Wide(path).c_str());
  if (library == nullptr) why = "Windows error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* FindExport(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

std::vector<std::string> Arguments(int, char**) {
  int count = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; words != nullptr && i < count; ++i) arguments.push_back(platform::Narrow(words[i]));
  LocalFree(words);
  return arguments;
}

Console::Console() : previous_(GetConsoleOutputCP()) {
  SetConsoleOutputCP(CP_UTF8);
  // The progress line is taken away with an escape sequence, which a console shows as text unless asked.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (GetConsoleMode(error, &mode)) SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

Console::~Console() {
  if (previous_ != 0) SetConsoleOutputCP(previous_);
}

bool ErrorIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::tm LocalTime(std::time_t moment) {
  std::tm local{};
  localtime_s(&local, &moment);
  return local;
}

namespace {

std::mutex g_handler_mutex;
std::function<void()>* g_on_interrupt = nullptr;

BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing: the default ends us
  std::lock_guard lock(g_handler_mutex);
  if (g_on_interrupt != nullptr) (*g_on_interrupt)();
  return TRUE;
}

}  // namespace

struct Interrupts::State {
  std::function<void()> on_interrupt;
};

Interrupts::Interrupts(std::function<void()> on_interrupt) : state_(new State{std::move(on_interrupt)}) {
  {
    std::lock_guard lock(g_handler_mutex);
    g_on_interrupt = &state_->on_interrupt;
  }
  SetConsoleCtrlHandler(OnControl, TRUE);
}

Interrupts::~Interrupts() {
  SetConsoleCtrlHandler(OnControl, FALSE);
  {
    std::lock_guard lock(g_handler_mutex);
    g_on_interrupt = nullptr;
  }
  delete state_;
}

}  // namespace quorvel::host::system
