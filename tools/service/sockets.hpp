// The few socket calls of the connection loop whose form differs between the systems (posix/, win32/).
// httplib.h brings each system's own socket headers and its socket_t.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

namespace quorvel::service::sockets {

// Waits up to ms milliseconds (again after a signal cut the wait short): 1 when the socket can be read
// (writable: written, without an error or a hang-up), 0 when the time is up, -1 when it failed.
int Wait(socket_t sock, bool writable, int ms);
inline int WaitReadable(socket_t sock, int ms) {
  return Wait(sock, false, ms);
}
inline int WaitWritable(socket_t sock, int ms) {
  return Wait(sock, true, ms);
}

// recv and send, again when a signal cut them short; send never raises SIGPIPE.
long Receive(socket_t sock, char* buffer, std::size_t size);
long Send(socket_t sock, const char* data, std::size_t size);

// Ends the sending side (the peer reads the end of the stream), or both, then closes.
void ShutdownWrite(socket_t sock);
void Close(socket_t sock);

// The last socket call's failure, in words.
std::string LastError();

}  // namespace quorvel::service::sockets
