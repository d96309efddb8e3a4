#include "platform/process.hpp"

#include <windows.h>

namespace quorvel::platform {
namespace {

// An open handle to the process, closed with this object; null when none can be had.
class TProcessHandle {
 public:
  explicit TProcessHandle(int64_t Pid)
      : handle_(Pid > 0 && Pid <= 0xFFFFFFFFLL
                    ? OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(Pid))
                    : nullptr) {}
  ~TProcessHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  TProcessHandle(const TProcessHandle&) = delete;
  TProcessHandle& operator=(const TProcessHandle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

std::string CreationTime(HANDLE Process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(Process, &created, &exited, &kernel, &user)) return {};
  const unsigned long long ticks =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return std::to_string(ticks);
}

}  // namespace

int64_t CurrentProcessId() {
  return static_cast<int64_t>(GetCurrentProcessId());
}

std::string ProcessStartMark(int64_t Pid) {
  const TProcessHandle process(Pid);
  return process.Get() == nullptr ? std::string() : CreationTime(process.Get());
}

bool ProcessRunning(int64_t Pid, const std::string& StartMark) {
  const TProcessHandle process(Pid);
  if (process.Get() == nullptr) {
    // Access denied: it runs, under another user, and is taken for the one that wrote.
    return GetLastError() == ERROR_ACCESS_DENIED;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process.Get(), &code) || code != STILL_ACTIVE) return false;
  return StartMark.empty() || CreationTime(process.Get()) == StartMark;
}

}  // namespace quorvel::platform
