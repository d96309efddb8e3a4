#include "platform/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace quorvel::platform {

int64_t CurrentProcessId() {
  return static_cast<int64_t>(getpid());
}

std::string ProcessStartMark(int64_t Pid) {
  // /proc/<pid>/stat: the start time in clock ticks since boot is the 22nd field; the 2nd, the
  // command name in parentheses, may hold spaces, so fields are counted after its last ')'.
  std::ifstream stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string line;
  if (!stat || !std::getline(stat, line)) return {};
  const size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return {};
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
    if (index == 22) return field;
  }
  return {};
}

bool ProcessRunning(int64_t Pid, const std::string& StartMark) {
  if (Pid <= 0 || static_cast<int64_t>(static_cast<pid_t>(Pid)) != Pid) return false;
  // EPERM: it runs, under another user.
  if (kill(static_cast<pid_t>(Pid), 0) != 0 && errno != EPERM) return false;
  if (StartMark.empty()) return true;
  const std::string now = ProcessStartMark(Pid);
  // Without /proc the id is all there is to go by.
  return now.empty() || now == StartMark;
}

}  // namespace quorvel::platform
