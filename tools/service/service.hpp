// quorvel-service's HTTP side: the routes, the checks every request passes, and the listener.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::service {

struct Options {
  std::string Address = "127.0.0.1";
  int Port = 8723;                   // 0: a free one, read back with Service::Port()
  std::vector<std::string> Origins;  // browser origins answered across origins
  std::string Token;
  std::size_t MaxBody = 8u << 20;
  // A request (line, headers, body) must have arrived this long after its first byte.
  std::chrono::milliseconds RequestTime{10000};
  // One silence while a request arrives.
  std::chrono::milliseconds ReadSilence{5000};
  std::size_t QueueLimit = 32;
  std::size_t Connections = 128;
  std::chrono::seconds RetryAfter{5};
};

class Service {
 public:
  // command: Quorvel_Command (request in, answer out), called from any thread.
  Service(std::function<std::string(const std::string&)> command, Options options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the address; throws std::runtime_error when it cannot.
  void Bind();
  int Port() const;
  // Serves until Stop; returns on the thread that called it.
  void Serve();
  // Refuses what waits, lets the running operation answer (giving up its wait after `grace`), then
  // ends Serve.
  void Stop(std::chrono::milliseconds grace);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The origins a setting lists: separated by blanks or commas; a trailing slash is not part of one.
std::vector<std::string> ParseOrigins(const std::string& text);

}  // namespace quorvel::service
