// Listening hosts on loopback addresses for the terminal scan: ones that accept a connection, and ones
// that behave as the empty addresses of a real network, where a connection attempt gets no answer at
// all and the prober waits out its whole time-out instead of being refused at once.
//
// Nothing privileged is needed for the silent kind: its listener's queue of finished handshakes is
// already full (backlog 0, one connection made and never accepted), and a full queue makes the system
// drop every further SYN unanswered.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace quorvel::testing {

// A 127.x.y.n address of this process alone: test programs run side by side, and every terminal needs
// port 8080 of its own address. The second octet stays above the emulator tests' range.
inline std::string OwnLoopback(int n) {
  const unsigned pid = static_cast<unsigned>(getpid());
  return "127." + std::to_string(128 + ((pid >> 8) & 0x7f)) + "." + std::to_string(pid & 0xff) + "." +
         std::to_string(n);
}

class LoopbackHosts {
 public:
  enum class Kind { Accepting, Silent };

  // A listener of Kind on Port of each address. Throws std::runtime_error when one cannot be made.
  LoopbackHosts(const std::vector<std::string>& Addresses, int Port, Kind What);
  ~LoopbackHosts();
  LoopbackHosts(const LoopbackHosts&) = delete;
  LoopbackHosts& operator=(const LoopbackHosts&) = delete;

 private:
  std::vector<int> descriptors_;
};

// The number of sockets this process has open.
size_t OpenSockets();

}  // namespace quorvel::testing
