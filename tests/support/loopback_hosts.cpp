/*
 * Sets up listeners with socket calls and keeps their descriptors, with those of the connections
 * that fill silent queues, in one list that the destructor closes. A separate count of the
 * process's sockets is read from /proc/self/fd, so a test can compare before and after.
 */
#include "loopback_hosts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <stdexcept>

namespace quorvel::testing {

LoopbackHosts::LoopbackHosts(const std::vector<std::string>& Addresses, int Port, Kind What) {
  // A constructor that throws gets no destructor call, so the sockets opened so far are closed
  // here.
  auto fail = [this](const std::string& what) {
    for (const int fd : descriptors_) close(fd);
    throw std::runtime_error(what);
  };
  auto open_socket = [&](const std::string& address) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail("no socket for " + address);
    // Listed before bind or connect can fail, so fail closes this one too.
    descriptors_.push_back(fd);
    return fd;
  };
  // A silent address takes two descriptors, an accepting one takes one: 8 silent and 2 accepting
  // hosts hold 18.
  for (const std::string& address : Addresses) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(Port));
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) fail("not an IPv4 address: " + address);
    const auto* where = reinterpret_cast<const sockaddr*>(&at);
    const int listener = open_socket(address);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (bind(listener, where, sizeof at) != 0 || listen(listener, What == Kind::Silent ? 0 : 64) != 0)
      fail("cannot listen on " + address);
    // The one handshake the queue holds, made at once on loopback: after it nothing is answered.
    if (What == Kind::Silent && connect(open_socket(address), where, sizeof at) != 0)
      fail("cannot fill the queue of " + address);
  }
}

LoopbackHosts::~LoopbackHosts() {
  for (const int fd : descriptors_) close(fd);
}

size_t OpenSockets() {
  size_t count = 0;
  std::error_code gone;  // the descriptor that lists the folder is closed by the time it is read
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    if (std::filesystem::read_symlink(entry.path(), gone).string().starts_with("socket:")) ++count;
  }
  return count;
}

}  // namespace quorvel::testing
