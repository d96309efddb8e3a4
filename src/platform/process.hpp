// Which process wrote something, and whether it still runs: a process id alone may name a later
// process once the first has ended, so the id goes with the moment that process started.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::platform {

// This process's id.
int64_t CurrentProcessId();
// A text that tells the process Pid from any later one given the same id (its start time as the
// system keeps it); "" when no such process runs or the system does not say.
std::string ProcessStartMark(int64_t Pid);
// True while the process Pid that started at StartMark runs. An empty StartMark is matched by the
// id alone.
bool ProcessRunning(int64_t Pid, const std::string& StartMark);

}  // namespace quorvel::platform
