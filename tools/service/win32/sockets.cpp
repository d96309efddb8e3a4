// Winsock: WSAPoll for poll, closesocket, the failure from WSAGetLastError; no signals to retry after.
#include "sockets.hpp"

#include <climits>

namespace quorvel::service::sockets {
namespace {

int Length(std::size_t size) {
  // Winsock takes an int length. A larger size is cut to INT_MAX instead of turning negative, so
  // one call may cover only part of the buffer.
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

}  // namespace

int Wait(socket_t sock, bool writable, int ms) {
  const short events = writable ? POLLOUT : POLLRDNORM;
  WSAPOLLFD p{sock, events, 0};
  const int ready = WSAPoll(&p, 1, ms);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  // For reading, an error or hang-up also counts as ready: the next Receive then returns at once
  // and tells which.
  return writable && (p.revents & (POLLERR | POLLHUP)) != 0 ? -1 : 1;
}

long Receive(socket_t sock, char* buffer, std::size_t size) {
  return ::recv(sock, buffer, Length(size), 0);
}

long Send(socket_t sock, const char* data, std::size_t size) {
  return ::send(sock, data, Length(size), 0);
}

void ShutdownWrite(socket_t sock) {
  ::shutdown(sock, SD_SEND);
}

void Close(socket_t sock) {
  ::shutdown(sock, SD_BOTH);
  ::closesocket(sock);
}

// Ask before the next socket call on this thread, which may replace the code.
std::string LastError() {
  return "Windows socket error " + std::to_string(WSAGetLastError());
}

}  // namespace quorvel::service::sockets
