// The service on Windows: BCryptGenRandom, the token's file in the user's roaming application data,
// the console's control events.
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <shlobj.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "platform.hpp"
#include "platform/paths.hpp"
#include "token.hpp"

namespace quorvel::service::platform {
namespace {

std::string Why() {
  return "Windows error " + std::to_string(GetLastError());
}

std::string Utf8(const std::filesystem::path& path) {
  return quorvel::platform::PathToUtf8(path);
}

}  // namespace

void RandomBytes(unsigned char* out, std::size_t size) {
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    throw std::runtime_error("the system's random source gave no bytes");
}

bool SameBytes(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  // Every byte is compared, wherever the first difference is.
  volatile unsigned char differ = 0;
  for (std::size_t i = 0; i < given.size(); ++i)
    differ = differ | static_cast<unsigned char>(given[i] ^ expected[i]);
  return differ == 0;
}

std::filesystem::path PrivateFolder() {
  PWSTR roaming = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &roaming)))
    throw TokenError("no application data folder for this user");
  const std::filesystem::path folder = std::filesystem::path(roaming) / L"Tolvane";
  CoTaskMemFree(roaming);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) throw TokenError("cannot make the folder " + Utf8(folder) + ": " + error.message());
  return folder;
}

std::string ReadPrivateFile(const std::filesystem::path& file, std::size_t most) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw TokenError("cannot read " + Utf8(file));
  std::string text(most, '\0');
  in.read(text.data(), static_cast<std::streamsize>(most));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

void WriteNewPrivateFile(const std::filesystem::path& file, const std::string& text) {
  if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  const std::filesystem::path draft = file.wstring() + L"." + std::to_wstring(GetCurrentProcessId());
  // The folder's rights are inherited: the user's profile is the user's own.
  HANDLE handle =
      CreateFileW(draft.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw TokenError("cannot write " + Utf8(draft) + ": " + Why());
  DWORD wrote = 0;
  const bool written = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) &&
                       wrote == text.size() && FlushFileBuffers(handle);
  CloseHandle(handle);
  // Without MOVEFILE_REPLACE_EXISTING: a second service starting at the same moment that moved its
  // file first keeps it, and this one reads that.
  const bool moved = written && MoveFileExW(draft.c_str(), file.c_str(), MOVEFILE_WRITE_THROUGH);
  const DWORD move_error = GetLastError();
  DeleteFileW(draft.c_str());
  if (!written) throw TokenError("cannot write " + Utf8(draft));
  if (!moved && move_error != ERROR_ALREADY_EXISTS && move_error != ERROR_FILE_EXISTS)
    throw TokenError("cannot make " + Utf8(file) + ": Windows error " + std::to_string(move_error));
}

void SetEnvironment(const char* name, const char* value) {
  _putenv_s(name, value);
}

namespace {

// The console's handler runs on a thread the system starts for each event.
std::mutex g_mutex;
std::condition_variable g_changed;
const char* g_signal = nullptr;
bool g_stopped = false;

BOOL WINAPI OnControl(DWORD event) {
  const char* name = event == CTRL_C_EVENT       ? "Ctrl+C"
                     : event == CTRL_BREAK_EVENT ? "Ctrl+Break"
                     : event == CTRL_CLOSE_EVENT ? "the console window closed"
                                                 : "the session ending";
  std::unique_lock lock(g_mutex);
  if (g_signal == nullptr) g_signal = name;
  g_changed.notify_all();
  // Returning lets the system end the process (for a closed console); the service stops first.
  g_changed.wait_for(lock, std::chrono::seconds(4), [] { return g_stopped; });
  return TRUE;
}

}  // namespace

struct StopSignals::State {};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  SetConsoleCtrlHandler(OnControl, TRUE);
}

StopSignals::~StopSignals() {
  Stopped();
  SetConsoleCtrlHandler(OnControl, FALSE);
}

std::string StopSignals::Wait() {
  std::unique_lock lock(g_mutex);
  g_changed.wait(lock, [] { return g_signal != nullptr; });
  return g_signal;
}

void StopSignals::Stopped() {
  {
    std::lock_guard lock(g_mutex);
    g_stopped = true;
  }
  g_changed.notify_all();
}

}  // namespace quorvel::service::platform
