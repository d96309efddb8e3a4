/*
 * Thin wrappers over the POSIX socket calls that repeat a call interrupted by a signal.
 */
#include "sockets.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorvel::service::sockets {

// Gives 1 when ready, 0 on timeout and -1 on failure. An interrupted poll starts again with the
// full `ms`.
int Wait(socket_t sock, bool writable, int ms) {
  const short events = writable ? POLLOUT : POLLIN;
  pollfd p{sock, events, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, ms);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  // For reading, a hang-up still counts as ready: Receive then delivers what is left, or the end.
  return writable && (p.revents & (POLLERR | POLLHUP)) != 0 ? -1 : 1;
}

long Receive(socket_t sock, char* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = ::recv(sock, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

// May send less than `size`; the result says how much.
long Send(socket_t sock, const char* data, std::size_t size) {
  ssize_t sent;
  do {
    sent = ::send(sock, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return static_cast<long>(sent);
}

void ShutdownWrite(socket_t sock) {
  ::shutdown(sock, SHUT_WR);
}

void Close(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

std::string LastError() {
  return std::strerror(errno);
}

}  // namespace quorvel::service::sockets
