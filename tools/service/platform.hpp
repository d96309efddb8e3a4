// What the service needs of the system beside its sockets (sockets.hpp), one implementation per system
// (posix/, win32/): random bytes, the token's file readable by its owner alone, the environment, and
// the signals that stop it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvel::service::platform {

// Bytes from the system's random source (OpenSSL's on Linux, BCryptGenRandom on Windows); throws
// when it gives none.
void RandomBytes(unsigned char* out, std::size_t size);

// Whether two texts are equal, in a time that does not depend on where they differ.
bool SameBytes(const std::string& given, const std::string& expected);

// The folder the service keeps its token in: on Linux the plug-in's profile folder
// ($XDG_CONFIG_HOME/tolvane, else ~/.config/tolvane), made 0700; on Windows Tolvane in the user's
// roaming application data (%APPDATA%\Tolvane), inside the user's profile, which only the user (and
// the machine's administrators) may read.
std::filesystem::path PrivateFolder();

// The first bytes (at most most) of a file of that folder; on Linux its mode brought back to 0600 if
// someone widened it. Throws with the reason when it cannot be read.
std::string ReadPrivateFile(const std::filesystem::path& file, std::size_t most);

// Writes text into file when there is none yet, whole or not at all (written under a name of its own,
// then moved into place), readable by the owner alone. A file that another process put there first
// stays as it is. Throws with the reason on failure.
void WriteNewPrivateFile(const std::filesystem::path& file, const std::string& text);

// Sets an environment variable of this process.
void SetEnvironment(const char* name, const char* value);

// The signals that stop the service: SIGTERM, SIGINT and SIGHUP on Linux (blocked in this thread and
// every thread started after it, taken with sigwait); Ctrl+C, Ctrl+Break and closing the console window
// on Windows (the system then waits for Stopped, a few seconds at the most, before it ends the process).
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits for one; its name.
  std::string Wait();
  // The service has stopped: a console being closed may end the process now.
  void Stopped();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::service::platform
